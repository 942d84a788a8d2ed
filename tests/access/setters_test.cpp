// The setters in a standalone program.
#include "access/setter_cases.h"
