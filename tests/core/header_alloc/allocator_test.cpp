// The header allocator is chosen once at load, so each choice is checked in
// a fresh copy of this program started with the settings under test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/array.h"
#include "core/header_alloc.h"

namespace {

// Returns what the child wrote to both output streams. env holds assignments such as NAME=value.
// If the child cannot be started the result lacks the expected lines, so each caller also looks
// for a text that must be present.
std::string run_child(const std::string& env)
{
    char self[4096];
    // readlink adds no terminating zero, so one byte is held back for it.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return "";
    }
    self[n] = '\0';
    // Both variables are unset first, so settings of the parent run cannot leak in. The child test
    // is disabled to keep it out of ordinary runs and needs the extra flag here.
    std::string cmd = "env -u NUMORA_MATRIX_DIAG -u FL_MEM_SETTINGS " + env + " '" + self +
                      "' --gtest_also_run_disabled_tests --gtest_filter=AllocatorChild.DISABLED_Report 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p) != nullptr) {
            out += buf;
        }
        ::pclose(p);
    }
    return out;
}

TEST(AllocatorChild, DISABLED_Report)
{
    std::printf("scalable=%d\n", matrix::detail::header_allocator_is_scalable() ? 1 : 0);
    // Headers, control blocks and node storage all go through the pair.
    const std::uint64_t dims[2] = {2, 2};
    delete new ryArray_tag(ryDOUBLE_CLASS, 0, true, dims, 2);
    matrix::detail::control_block_delete(static_cast<SharedDataControlBlock*>(matrix::detail::control_block_new()));
    matrix::detail::storage_release(matrix::detail::storage_allocate_n(4, 16));
    // 2 to the 63rd times 4 wraps to 0 in 64 bits; the request must fail and not return a tiny
    // block.
    EXPECT_EQ(matrix::detail::storage_allocate_n(std::size_t{1} << 63, 4), nullptr);
}

TEST(Allocator, SystemAllocatorByDefault)
{
    std::string out = run_child("NUMORA_MATRIX_DIAG=1");
    EXPECT_NE(out.find("ryArray SYSTEM allocator (nopooling).\n"), std::string::npos) << out;
    EXPECT_NE(out.find("scalable=0"), std::string::npos) << out;
    // Shows that the child also got through its allocations and releases after printing.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(Allocator, ScalableAllocatorWithSettingFour)
{
    std::string out = run_child("NUMORA_MATRIX_DIAG=yes FL_MEM_SETTINGS=4");
    EXPECT_NE(out.find("ryArray TBB allocator.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("scalable=1"), std::string::npos) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(Allocator, SilentWithoutTheDiagnosticVariable)
{
    std::string out = run_child("FL_MEM_SETTINGS=4");
    // The search is case-sensitive, so the test name AllocatorChild in the child's output does not
    // match.
    EXPECT_EQ(out.find("allocator"), std::string::npos) << out;
    EXPECT_NE(out.find("scalable=1"), std::string::npos) << out;
}

TEST(Allocator, RecoverArrayStorageDoesNothing)
{
    EXPECT_EQ(matrix::detail::noninlined::ry_array_api::ryRecoverArrayStorage(), 0);
}

}  // namespace
