// Sharers on different threads: the share count decides, without a lock,
// which header frees the shared block. Run under ThreadSanitizer as well
// (scripts/build tsan): every round races the two sides on purpose.
#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <thread>
#include <vector>

#include "support/sharing_support.h"

namespace {
using namespace ry_test;
using namespace sharing_test;
namespace flags = matrix::flags;

constexpr int kRounds = 10000;

// Two threads that run one action each per round, released together by a
// barrier so the two sides overlap as closely as the scheduler allows.
class Pair {
public:
    Pair() : start_(3), end_(3)
    {
        for (int i = 0; i < 2; ++i) {
            threads_[i] = std::thread([this, i] {
                for (;;) {
                    start_.arrive_and_wait();
                    if (stop_) {
                        return;
                    }
                    actions_[i]();
                    end_.arrive_and_wait();
                }
            });
        }
    }
    ~Pair()
    {
        stop_ = true;
        start_.arrive_and_wait();
        for (auto& t : threads_) {
            t.join();
        }
    }
    void run(std::function<void()> first, std::function<void()> second)
    {
        actions_[0] = std::move(first);
        actions_[1] = std::move(second);
        start_.arrive_and_wait();
        end_.arrive_and_wait();
    }

private:
    std::barrier<> start_;
    std::barrier<> end_;
    std::function<void()> actions_[2];
    std::thread threads_[2];
    bool stop_ = false;
};

class SharingThreads : public HeapBalanced {};

ryArray_tag* make_with_deleter()
{
    ryArray_tag* a = make_doubles(1, 16);
    a->setCustomDeleter(&counting_deleter);
    return a;
}

TEST_F(SharingThreads, TwoSharersDestroyedAtOnceCallTheDeleterOnce)
{
    Pair pair;
    for (int round = 1; round <= kRounds; ++round) {
        ryArray_tag* a = make_with_deleter();
        ryArray_tag* b = shared_copy(a);
        pair.run([a] { matrix::destroyArray(a); }, [b] { matrix::destroyArray(b); });
        ASSERT_EQ(deleter_calls.load(), round) << "round " << round;
    }
}

TEST_F(SharingThreads, UnshareRacingTheOtherSharersDestruction)
{
    Pair pair;
    for (int round = 1; round <= kRounds; ++round) {
        ryArray_tag* a = make_with_deleter();
        ryArray_tag* b = shared_copy(a);
        bool ok = false;
        pair.run([a, &ok] { ok = a->unshare(); }, [b] { matrix::destroyArray(b); });
        ASSERT_TRUE(ok);
        // Whichever side won, a now holds data of its own with the values.
        ASSERT_FALSE(a->has_flag(flags::attached_to_cb));
        ASSERT_EQ(share_count(a) <= 1, true);
        for (int i = 0; i < 16; ++i) {
            ASSERT_DOUBLE_EQ(doubles(a)[i], 1.0 + i);
        }
        matrix::destroyArray(a);
        ASSERT_EQ(deleter_calls.load(), round) << "round " << round;
    }
}

TEST_F(SharingThreads, SpinLockSerialisesTheSharerList)
{
    ryArray_tag* a = make_doubles(1, 1);
    a->set_data_sharing_single_threaded(true);
    a->setCustomDeleter(&counting_deleter);
    SharedDataControlBlock* cb = a->cb_;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 10000;
    long counter = 0;  // guarded by the block's lock only
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                SharedDataControlBlock::Guard guard(cb);
                ++counter;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, long{kThreads} * kPerThread);
    EXPECT_FALSE(cb->is_locked());
    matrix::destroyArray(a);
}

// The first shared copy of one array made on many threads at once: one
// control block wins, every copy and the source hold it, the count is right
// and nothing is leaked (the fixture checks the heap).
TEST_F(SharingThreads, FirstSharedCopiesFromManyThreadsAttachToOneBlock)
{
    constexpr int kThreads = 8;
    constexpr int kManyRounds = 200;
    ryArray_tag* source = nullptr;
    ryArray_tag* copies[kThreads] = {};
    bool stop = false;
    std::barrier<> start(kThreads + 1);
    std::barrier<> end(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (;;) {
                start.arrive_and_wait();
                if (stop) {
                    return;
                }
                copies[t] = shared_copy(source);
                end.arrive_and_wait();
            }
        });
    }
    for (int round = 0; round < kManyRounds; ++round) {
        source = make_with_deleter();
        start.arrive_and_wait();
        end.arrive_and_wait();
        ASSERT_TRUE(source->has_flag(flags::attached_to_cb));
        ASSERT_EQ(share_count(source), std::uint32_t{kThreads + 1}) << "round " << round;
        for (ryArray_tag* c : copies) {
            ASSERT_EQ(c->cb_, source->cb_) << "round " << round;
            ASSERT_DOUBLE_EQ(doubles(c)[15], 16.0);
        }
        matrix::destroyArray(source);
        for (ryArray_tag*& c : copies) {
            matrix::destroyArray(c);
            c = nullptr;
        }
        ASSERT_EQ(deleter_calls.load(), round + 1) << "round " << round;
    }
    stop = true;
    start.arrive_and_wait();
    for (std::thread& t : threads) {
        t.join();
    }
}

}  // namespace
