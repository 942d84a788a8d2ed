// The setters in library mode.
#include "access/setter_cases.h"
