// The host interface of libry: everything a host may call, C and C++.
//
//   ry.h               the published C interface (extension modules)
//   ry/array.h         the array header ryArray_tag and its host members
//   ry/array_ptr.h     releasing references, matrix::unique_ryarray_ptr
//   ry/module.h        start-up and mode, interface versions, error mode,
//                      the last-error record
//   ry/colon.h         colon ranges and colon objects
//   ry/contexts.h      the array-list and alloc-list call contexts, the
//                      collection set
//   ry/operations.h    class names, scopes, equality, moves between headers
//   ry/shape.h         permute and resize
//   ry/engine.h        header offsets and masks for generated code
//   ry/opaque.h        opaque subsystems, their arrays, the class registry
//   ry/function_handle.h  function-handle kinds and constructor hooks
//   ry/guard.h         owning-pointer bridge, protected arrays, the
//                      extension-call guard
//
// Link with -lry (pkg-config ry, or find_package(ry) and ry::ry).
#pragma once

#include "ry.h"
#include "ry/array.h"
#include "ry/array_ptr.h"
#include "ry/colon.h"
#include "ry/contexts.h"
#include "ry/engine.h"
#include "ry/function_handle.h"
#include "ry/guard.h"
#include "ry/module.h"
#include "ry/opaque.h"
#include "ry/operations.h"
#include "ry/shape.h"
