// The host interface of libry: everything a host may call, C and C++.
//
//   ry.h               the published C interface (extension modules)
//   ry/array.h         the array header ryArray_tag and its host members
//   ry/array_ptr.h     releasing references, matrix::unique_ryarray_ptr
//   ry/module.h        start-up and mode, interface versions, error mode,
//                      the last-error record
//   ry/creation.h      creators, size checks, the size-limit preference
//   ry/access.h        accessors, setters and predicates of one array
//   ry/errors.h        raising errors, warnings, observers and filters
//   ry/memory.h        tracked allocation, unsharing, the array cache
//   ry/text.h          char arrays and strings, valid names
//   ry/storage.h       separate-complex views, struct to cell
//   ry/indexing.h      subscript conversion for the execution engine
//   ry/colon.h         colon ranges and colon objects
//   ry/contexts.h      the array-list and alloc-list call contexts, the
//                      collection set
//   ry/operations.h    class names, scopes, equality, moves between headers
//   ry/shape.h         permute, resize, transpose
//   ry/stream.h        serialization streams and their items
//   ry/roots.h         root records: the reference graph
//   ry/engine.h        header offsets and masks for generated code
//   ry/opaque.h        opaque subsystems, their arrays, the class registry
//   ry/function_handle.h  function-handle kinds and constructor hooks
//   ry/guard.h         owning-pointer bridge, protected arrays, the
//                      extension-call guard
//
// Each header compiles on its own, as C++17 or later. Link with -lry
// (pkg-config ry, or find_package(ry) and ry::ry).
#pragma once

#include "ry.h"
#include "ry/access.h"
#include "ry/array.h"
#include "ry/array_ptr.h"
#include "ry/colon.h"
#include "ry/contexts.h"
#include "ry/creation.h"
#include "ry/engine.h"
#include "ry/function_handle.h"
#include "ry/guard.h"
#include "ry/errors.h"
#include "ry/indexing.h"
#include "ry/memory.h"
#include "ry/module.h"
#include "ry/opaque.h"
#include "ry/operations.h"
#include "ry/roots.h"
#include "ry/shape.h"
#include "ry/storage.h"
#include "ry/stream.h"
#include "ry/text.h"
