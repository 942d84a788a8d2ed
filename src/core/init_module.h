// Module start-up and the library mode.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "ry.h"
#include "ry/module.h"

struct ryArray_tag;

namespace matrix::detail {

// Switches set by start-up and read everywhere without synchronisation
// (start-up runs before other threads use the library).
struct StartupState {
    std::uint8_t initialised = 0;
    std::int32_t mode = 0;
    bool collection_on = false;
    bool gc_diagnostics_supported = false;
    bool alloc_list_enabled = false;
    bool array_list_enabled = false;
    bool gc_list_enabled = false;
    bool array_cache_enabled = false;
};
// Constant-initialised, so it is readable from any static initialiser; an
// inline load because every creation and destruction reads a switch.
extern constinit StartupState startup_state_storage;
inline StartupState& startup_state() { return startup_state_storage; }

// Inside a catch block: rethrows the exception being handled when the mode is
// 1, else returns so the caller can give its NULL or 0 result. Outside a
// handler it must not be called.
void rethrow_if_mode_one();
inline bool library_mode() { return startup_state().mode == 1; }

}  // namespace matrix::detail
