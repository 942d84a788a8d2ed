// Module start-up and the library mode.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "ry.h"

struct ryArray_tag;

namespace matrix {

enum Mode : std::int32_t { StandaloneMode = 0, LibraryMode = 1 };

// Starts the module once: fills the class-operations registry (when no
// earlier use did) and stores the mode. In mode 1 it switches on the per-call lists, the
// collection list, the array cache (memory settings permitting) and creates
// the per-instance library context. A repeated call is a fatal diagnostic
// when diagnostics are on, and otherwise runs the start-up again.
RY_EXPORT void initModule(Mode mode);
// The stored mode; 0 before start-up.
RY_EXPORT Mode getMode();
// Whether start-up in mode 1 turned collection tracking on ("MarkSweepGC"
// nonzero, or "GcBeta" 1 or 6).
RY_EXPORT bool isGcFeatureOn();

// Interface version names and tests: 0 is "unknown", up to 0x7000000
// "32-bit", up to 0x7300000 "Separate Complex", up to 0x8000000 (the current
// version) "Interleaved Complex", above it "incompatible".
RY_EXPORT std::u16string get_version_name(std::uint32_t version);
RY_EXPORT std::u16string get_current_version_name();
RY_EXPORT bool is_compatible_version(std::uint32_t version);
RY_EXPORT bool is_current_version(std::uint32_t version);
RY_EXPORT bool is_64bit_version(std::uint32_t version);
RY_EXPORT bool is_interleaved_complex_version(std::uint32_t version);

inline constexpr std::uint32_t version_32bit = 0x7000000;
inline constexpr std::uint32_t version_separate_complex = 0x7300000;
inline constexpr std::uint32_t version_interleaved_complex = 0x8000000;

}  // namespace matrix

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
StartupState& startup_state();

// Inside a catch block: rethrows the exception being handled when the mode is
// 1, else returns so the caller can give its NULL or 0 result. Outside a
// handler it must not be called.
RY_EXPORT void rethrow_if_mode_one();
inline bool library_mode() { return startup_state().mode == 1; }

}  // namespace matrix::detail
