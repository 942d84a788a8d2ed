// Creation in standalone mode: failures give NULL, results stay local.
#include "core/create/suite.h"
