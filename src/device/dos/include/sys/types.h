// sys/types.h - the types of the file calls.
#pragma once
#include <stddef.h>

typedef long off_t;
typedef long ssize_t;
typedef unsigned mode_t;
