// Collection lifecycle of the platform: thread checks and whether collection
// diagnostics are supported. Tests steer both.
#pragma once

namespace Tarnwheel::lifecycle_basis::gc {

// Throws std::runtime_error when the calling thread may not create
// collectable arrays (only when a test asks for it).
void VerifyThreadIsGcCompatible();
bool DiagnosticsAreSupported();

namespace test {
void set_diagnostics_supported(bool on);
void set_verify_throws(bool on);
int verify_calls();
}  // namespace test

}  // namespace Tarnwheel::lifecycle_basis::gc
