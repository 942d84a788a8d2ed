// Starting the library, its mode and interface versions, the per-instance
// error mode and the last-error record of a host instance.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>

#include "ry.h"
#include "ry/array_ptr.h"
#include "ry/export.h"

namespace matrix {

enum Mode : std::int32_t { StandaloneMode = 0, LibraryMode = 1 };

// Starts the module once: fills the class-operations registry (when no
// earlier use did) and stores the mode. In mode 1 it switches on the per-call
// lists, the collection list, the array cache (memory settings permitting)
// and creates the per-instance library context. A repeated call is a fatal diagnostic
// when diagnostics are on, and otherwise runs the start-up again.
RY_HOST_API void initModule(Mode mode);
// The stored mode; 0 before start-up.
RY_HOST_API Mode getMode();
// Whether start-up in mode 1 turned collection tracking on ("MarkSweepGC"
// nonzero, or "GcBeta" 1 or 6).
RY_HOST_API bool isGcFeatureOn();

// Interface version names and tests: 0 is "unknown", up to 0x7000000
// "32-bit", up to 0x7300000 "Separate Complex", up to 0x8000000 (the current
// version) "Interleaved Complex", above it "incompatible".
RY_HOST_API std::u16string get_version_name(std::uint32_t version);
RY_HOST_API std::u16string get_current_version_name();
RY_HOST_API bool is_compatible_version(std::uint32_t version);
RY_HOST_API bool is_current_version(std::uint32_t version);
RY_HOST_API bool is_64bit_version(std::uint32_t version);
RY_HOST_API bool is_interleaved_complex_version(std::uint32_t version);

// An n by 1 struct array with the fields "file", "name" and "line", every
// value empty, in local scope: the record of a stack trace. Creation errors
// pass to the caller.
RY_HOST_API unique_ryarray_ptr createStackStruct(std::uint64_t n);
// The same array handed out in temporary scope; it is released when that
// hand-out fails.
RY_HOST_API ryArray* ryCreateStackStruct(std::uint64_t n);

inline constexpr std::uint32_t version_32bit = 0x7000000;
inline constexpr std::uint32_t version_separate_complex = 0x7300000;
inline constexpr std::uint32_t version_interleaved_complex = 0x8000000;

}  // namespace matrix

namespace matrix {

// Views of the record's identifier, message and array, in that order. They
// belong to the record and stay valid until the next setLastError or
// resetLastError. Empty views and NULL before any error is stored, and when
// the per-instance store refuses the lookup.
RY_HOST_API std::tuple<std::string_view, std::u16string_view, const ryArray*> getLastError();

// Replaces the record's contents: it takes the identifier and the message and
// a deep copy of array (NULL for none, any class); the array it held before
// loses its reference. Throws only what the copy or the record's allocation
// throws, and then the record is unchanged. A refused store lookup changes
// nothing.
RY_HOST_API void setLastError(std::string identifier, std::u16string message, const ryArray* array);

// The same with an empty identifier, an empty message and no array.
RY_HOST_API void resetLastError();

}  // namespace matrix

namespace matrix {
// The instance's error mode, kept for the host and never interpreted here.
enum ErrorMode : std::uint32_t {};
inline constexpr ErrorMode default_error_mode = static_cast<ErrorMode>(1);

// The error mode of the current instance (the context is made when missing;
// a refused lookup reads the default and ignores the store).
RY_HOST_API ErrorMode getErrorMode();
RY_HOST_API void setErrorMode(ErrorMode m);
// Writes the mode as a decimal integer.
RY_HOST_API std::ostream& operator<<(std::ostream& os, ErrorMode m);
}  // namespace matrix
