/*
 * Runs the opaque registry under many threads. In the first test walkers read the list without
 * pause while writers add and remove entries, and the number of lists still alive is bounded at
 * the end. In the second, more walks than the initial hazard nodes are held open at once, so that
 * the node ring has to grow. Threads report through atomics, and the main thread does the
 * checking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "data/opaque/registry.h"
#include "support/opaque_support.h"

namespace api = matrix::detail::noninlined::ry_array_api;
using namespace opaque_test;

// Walkers check that every list they see is whole (each entry's record is
// readable and the walk order holds) while writers register and remove.
TEST(OpaqueRegistryThreads, WalkersAndWritersNeverSeeAHalfList)
{
    static const xxFcnTable table = counting_table();
    constexpr int walkers = 16;
    constexpr int writers = 4;
    // Registrations and removals together: each of the 4 writers does 10000 / 4 / 2 = 1250 pairs.
    constexpr int operations = 10000;
    std::atomic<bool> stop{false};
    std::atomic<long> bad{0};
    std::vector<std::thread> threads;
    const std::size_t lists_before = matrix::detail::opaque::lists_alive();
    for (int w = 0; w < walkers; ++w) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                // Starts above every priority used here and is reset for each walk; within a walk
                // the priority may stay equal or fall, but not rise.
                int last_priority = 1 << 30;
                matrix::detail::opaque::for_each([&](const xxInfo& info) {
                    if (info.fcns == nullptr || info.name == nullptr || info.priority > last_priority) {
                        ++bad;
                    }
                    last_priority = info.priority;
                });
            }
        });
    }
    std::vector<std::thread> writer_threads;
    for (int w = 0; w < writers; ++w) {
        writer_threads.emplace_back([&, w] {
            for (int i = 0; i < operations / writers / 2; ++i) {
                // Writer number and step make the name unique, for example 2_17, so no
                // registration is refused as a duplicate and a null handle counts as an error.
                std::string name = std::to_string(w);
                name += '_';
                name += std::to_string(i);
                void* h = api::rySubclassOpaqueArray(name.c_str(), &table, i % 7);
                if (h == nullptr) {
                    ++bad;
                    continue;
                }
                api::ryRemoveOpaqueSubclass(h);
            }
        });
    }
    // Writers are joined before stop is set, so the walkers keep reading for as long as the list
    // changes.
    for (auto& t : writer_threads) {
        t.join();
    }
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(bad.load(), 0);
    // Old lists are freed in batches: what stays is a few per node.
    const std::size_t nodes = matrix::detail::opaque::hazard_node_count();
    // With 32 nodes, for example, up to 4 * 32 + 1 = 129 lists beyond the starting number are
    // accepted.
    EXPECT_LE(matrix::detail::opaque::lists_alive(), lists_before + 4 * nodes + 1);
}

namespace {
struct Gate {
    std::atomic<int>* inside;
    std::atomic<bool>* release;
};
}  // namespace

TEST(OpaqueRegistryThreads, MoreThanThirtyTwoWalkersGrowTheRingAndTheNodesStay)
{
    static const xxFcnTable table = counting_table();
    const std::string name = fresh_name("Ring");
    // The walk needs at least one entry to visit; on an empty registry no walker would report in
    // and the wait below would not end.
    void* h = api::rySubclassOpaqueArray(name.c_str(), &table, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_GE(matrix::detail::opaque::hazard_node_count(), 32u);
    constexpr int walkers = 40;
    std::atomic<int> inside{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < walkers; ++w) {
        threads.emplace_back([&] {
            Gate gate{&inside, &release};
            // Each walk holds its node until every walker stands in one.
            matrix::detail::opaque::registry_find_if(
                [](const xxInfo&, void* c) {
                    auto* g = static_cast<Gate*>(c);
                    g->inside->fetch_add(1);
                    while (!g->release->load()) {
                        std::this_thread::yield();
                    }
                    // Returning true ends the walk at its first entry, so each walker is counted
                    // once.
                    return true;
                },
                &gate);
        });
    }
    while (inside.load() < walkers) {
        std::this_thread::yield();
    }
    // Taken while all 40 walks are open, then compared after they end, since nodes are kept for
    // reuse.
    const std::size_t grown = matrix::detail::opaque::hazard_node_count();
    release = true;
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_GE(grown, static_cast<std::size_t>(walkers));
    EXPECT_EQ(matrix::detail::opaque::hazard_node_count(), grown);
    api::ryRemoveOpaqueSubclass(h);
}
