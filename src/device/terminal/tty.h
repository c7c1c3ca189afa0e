// tty.h - a terminal's modes for the displays that read keys from one: keys one at a time
// without echo, and the settings given back as they were, also on a crash and around Ctrl-Z.
#pragma once

bool ttykeep(int fd);            // its settings kept to give back; false: not a terminal
bool ttyraw(int fd, bool keys);  // keys one at a time, no echo (keys false: only no echo and
                                 // not by lines, for reading answers); false when refused
void ttyrestore(int fd);         // the kept settings back, typed-ahead input kept (async-signal-safe)
// On a crash, giveback; on Ctrl-Z, giveback, the process stopped, and takeback when it is
// continued if giveback had something to give back.
void ttyguard(bool (*giveback)(), void (*takeback)());
