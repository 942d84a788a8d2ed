// The published C entry points, expanded from the entry table. Each is a
// single call of its implementation; the two names of a versioned entry are
// made by .symver, the two names of a shared entry by an alias.
// The published C entry points are called (or defined) here.
#define RY_PUBLISHED_C_ENTRIES
#include "access/setters.h"
#include "api/compat32.h"
#include "api/guards.h"
#include "access/accessors.h"
#include "access/predicates.h"
#include "data/complex/sc_view.h"
#include "data/complex/storage.h"
#include "data/text/char_create.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "shape/colon.h"
#include "access/published_text.h"
#include "data/text/from_text.h"
#include "data/text/to_text.h"
#include "memory/alloc_list.h"
#include "memory/copies.h"
#include "ry.h"
#include "serialize/stream.h"

namespace api = matrix::detail::noninlined::ry_array_api;
namespace sc = matrix::detail::noninlined::ry_array_compat_sc_api;
namespace c32 = matrix::detail::noninlined::ry_array_compat_32_api;
namespace guard = matrix::detail::api_guard;

#define RY_ENTRY_VERSIONED_R(S, R7, P7, A7, I7, R, P, A, I73, I8) \
    extern "C" RY_EXPORT R7 S##_700 P7 { return I7 A7; }           \
    extern "C" RY_EXPORT R S##_730 P { return I73 A; }             \
    extern "C" RY_EXPORT R S##_800 P { return I8 A; }              \
    __asm__(".symver " #S "_700, " #S "@v7.0");                    \
    __asm__(".symver " #S "_730, " #S "@@v7.3");
#define RY_ENTRY_VERSIONED(S, R, P7, A7, I7, P, A, I73, I8) RY_ENTRY_VERSIONED_R(S, R, P7, A7, I7, R, P, A, I73, I8)
#define RY_ENTRY_SHARED(S, R, P, A, I)          \
    extern "C" RY_EXPORT R S P { return I A; } \
    extern "C" RY_EXPORT R S##_800 P __attribute__((alias(#S)));
#define RY_ENTRY_SEPARATE(S, R, P, A, I, I8)   \
    extern "C" RY_EXPORT R S P { return I A; } \
    extern "C" RY_EXPORT R S##_800 P { return I8 A; }
#define RY_ENTRY_800(S, R, P, A, I) extern "C" RY_EXPORT R S##_800 P { return I A; }
#define RY_ENTRY_PLAIN(S, R, P, A, I) extern "C" RY_EXPORT R S P { return I A; }
#include "api/entries.def"
