// Creation in standalone mode: failures give NULL, results stay local.
#include "memory/create/suite.h"
