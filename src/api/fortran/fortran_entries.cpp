// The published Fortran entry points, expanded from the Fortran entry table.
// The two names of a versioned entry are made by .symver, the two names of a
// shared entry by an alias.
#define RY_PUBLISHED_C_ENTRIES
#include "access/accessors.h"
#include "access/published_text.h"
#include "access/setters.h"
#include "api/compat32.h"
#include "api/fortran/fortran.h"
#include "api/guards.h"
#include "data/complex/sc_view.h"
#include "data/complex/storage.h"
#include "data/text/from_text.h"
#include "data/text/to_text.h"
#include "memory/alloc_list.h"
#include "memory/create.h"
#include "memory/destroy.h"

namespace {
namespace api = matrix::detail::noninlined::ry_array_api;
namespace sc = matrix::detail::noninlined::ry_array_compat_sc_api;
namespace c32 = matrix::detail::noninlined::ry_array_compat_32_api;
namespace guard = matrix::detail::api_guard;
}  // namespace
using namespace matrix::published::fortran;

// Drops the parentheses around a body given as a table argument: RY_F_UNPAREN (a; b;) leaves a;
// b;. The parentheses keep commas inside a body from splitting it into several macro arguments.
#define RY_F_UNPAREN(...) __VA_ARGS__
#define RY_F_VERSIONED_3(S, R7, P7, B7, R, P, B73, R8, P8, B8)  \
    extern "C" RY_EXPORT R7 S##700_ P7 { RY_F_UNPAREN B7 }     \
    extern "C" RY_EXPORT R S##730_ P { RY_F_UNPAREN B73 }      \
    extern "C" RY_EXPORT R8 S##800_ P8 { RY_F_UNPAREN B8 }     \
    __asm__(".symver " #S "700_, " #S "_@v7.0");               \
    __asm__(".symver " #S "730_, " #S "_@@v7.3");
// One body under two names; an alias needs its target defined in this same translation unit.
#define RY_F_SHARED(S, R, P, B)                              \
    extern "C" RY_EXPORT R S##_ P { RY_F_UNPAREN B }         \
    extern "C" RY_EXPORT R S##800_ P __attribute__((alias(#S "_")));
// The two bodies differ but share one return type and parameter list.
#define RY_F_SEPARATE(S, R, P, B, B8)                \
    extern "C" RY_EXPORT R S##_ P { RY_F_UNPAREN B } \
    extern "C" RY_EXPORT R S##800_ P { RY_F_UNPAREN B8 }
#define RY_F_800(S, R, P, B) extern "C" RY_EXPORT R S##800_ P { RY_F_UNPAREN B }
#define RY_F_PLAIN(S, R, P, B) extern "C" RY_EXPORT R S##_ P { RY_F_UNPAREN B }
#include "api/fortran/entries.def"
