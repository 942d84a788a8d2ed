// The texts exceptions make on first use, asked for by several threads at
// once (ThreadSanitizer checks the cache).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "except/except.h"
#include "errors/msgid.h"

namespace {

// Asks one shared exception for its text from eight threads and checks that all get the same
// pointer. The object must outlive the call, which joins every thread before it compares.
template <class E>
void ask_at_once(const E& e, const std::string& expected)
{
    constexpr int threads = 8;
    std::atomic<int> ready{0};
    std::vector<const char*> seen(threads, nullptr);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            // Spins until all eight have arrived, so that the first calls to what() overlap.
            while (ready.load() < threads) {
            }
            // Each thread writes only its own slot of a vector that is never resized, so no lock
            // is needed.
            seen[static_cast<std::size_t>(t)] = e.what();
        });
    }
    for (auto& th : pool) {
        th.join();
    }
    for (const char* s : seen) {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s, seen[0]) << "every caller gets the one kept text";
        EXPECT_EQ(std::string(s), expected);
    }
}

TEST(ExceptionTextThreads, WhatIsMadeOnceForConcurrentCallers)
{
    for (int round = 0; round < 20; ++round) {
        const Tarnwheel::System::SimpleException simple("x:y", "the message");
        ask_at_once(simple, "the message");
        const Tarnwheel::System::SimpleException copy(simple);  // a copy keeps its own text
        EXPECT_STREQ(copy.what(), "the message");
        EXPECT_NE(copy.what(), simple.what());

        using Id = NUMORA::Deserialize::BadVersionOrEndian;
        const foundation::core::except::Exception<Id> by_id{Id{}};
        const foundation::core::except::Exception<Id> reference(by_id);
        // The expected text comes from the copy, so by_id has not been asked for its own before
        // the threads race to make it.
        ask_at_once(by_id, reference.what());
    }
}

}  // namespace
