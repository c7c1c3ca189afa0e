// math.h - the few functions of the DOS C library's mathematics, on the x87.
#pragma once

extern "C" {
double sin(double x);
double cos(double x);
double fabs(double x);
double sqrt(double x);
double floor(double x);
}
