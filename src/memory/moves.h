// Moving one array's contents onto another header that keeps its identity
// (address, scope, reference counts), and claiming a reusable array's data:
// declared with the host's operations in ry/operations.h.
#pragma once
#include "core/array.h"
#include "ry/operations.h"
