// The last-error record of a host instance: the identifier, the message and
// an array of the last error the host stored, kept in the per-instance store
// and destroyed with the instance. Its host functions are in ry/module.h.
#pragma once
#include <string>
#include <string_view>
#include <tuple>

#include "ry.h"
#include "ry/module.h"

struct ryArray_tag;
