// Creation in library mode: failures are exceptions, results are
// temporaries on the current array-list context.
#include "memory/create/suite.h"
