// ctype.h - character classes of ASCII.
#pragma once

extern "C" {
inline int isdigit(int c) { return c >= '0' && c <= '9'; }
inline int isupper(int c) { return c >= 'A' && c <= 'Z'; }
inline int islower(int c) { return c >= 'a' && c <= 'z'; }
inline int isalpha(int c) { return isupper(c) || islower(c); }
inline int isalnum(int c) { return isalpha(c) || isdigit(c); }
// The range holds codes 9 to 13: tab, newline, vertical tab, form feed and carriage return.
inline int isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline int isprint(int c) { return c >= ' ' && c < 127; }
// Lower case lies 32 above upper: 'a' is 97, 'A' is 65. Other values, EOF included, come back
// unchanged.
inline int toupper(int c) { return islower(c) ? c - 32 : c; }
inline int tolower(int c) { return isupper(c) ? c + 32 : c; }
}
