// strings.h - case-blind comparisons, from <string.h>.
#pragma once
#include <string.h>
