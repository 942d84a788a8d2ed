// The serialization stream checks shared by the fuzz target and the
// regression suite (see stream_check.cpp for what an input holds).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ry_test::stream_check {

using Bytes = std::vector<std::uint8_t>;

// Reads one input every way its first byte selects, walks every item, and
// writes the plain items back and reads them again. Returns "" when all
// was consistent, else what did not read back. Failures of the library
// other than its statuses and its own exceptions escape.
std::string check_input(const std::uint8_t* data, std::size_t size);
inline std::string check_input(const Bytes& input) { return check_input(input.data(), input.size()); }

struct Seed {
    std::string name;
    Bytes input;  // mode byte first
};
// The starting corpus: streams made by this library's own writer in every
// form the checks read.
std::vector<Seed> seed_inputs();

}  // namespace ry_test::stream_check
