// Runs a test body in a child process of its own (a death-test child, which
// the suites' main re-executes so that it starts fresh) and passes when none
// of the body's expectations failed; the failures go to stderr, where the
// parent's report shows them.
#pragma once
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace test_support {

[[noreturn]] inline void run_and_exit(void (*body)())
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        body();
    }
    int failed = 0;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& r = results.GetTestPartResult(i);
        if (r.failed()) {
            ++failed;
            std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
        }
    }
    std::exit(failed == 0 ? 0 : 1);
}

// The main of a program whose cases run IN_FRESH_PROCESS: death-test
// children re-execute the program ("threadsafe" style), so each starts with
// a process that has done nothing yet.
inline int run_fresh_process_tests(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}

}  // namespace test_support

#define IN_FRESH_PROCESS(body) \
    EXPECT_EXIT(test_support::run_and_exit([] { body; }), ::testing::ExitedWithCode(0), "")
