// libFuzzer target for the fast element kernels: conversion, UTF-8 text and
// transposes, each held against its plain reference
// (tests/support/kernel_check.h says what an input holds). Any difference
// is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/kernel_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string mismatch = ry_test::kernel_check::check_input(data, size);
    if (!mismatch.empty()) {
        std::fprintf(stderr, "%s\n", mismatch.c_str());
        std::abort();
    }
    return 0;
}
