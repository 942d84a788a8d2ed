// Where each recorded block sits in the alloc list, so that taking a block
// off costs the same in any order.
//
// Without it a removal searched the list outward from the last removal: fine
// for the newest block and its neighbours, linear for everything else (10^4
// blocks freed in random order took 26 ms, 100 times the heap's own cost).
// The index is an open-addressed table (linear probing, removal by backward
// shift, at most half full) from block address to the position of the
// block's newest entry. One lookup and one store per add and per removal
// costs a few nanoseconds, against the 15-20 ns of the heap call beside it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace matrix::internal {

class PositionIndex {
public:
    static constexpr std::size_t npos = ~std::size_t{0};

    // Position recorded for key, or npos.
    std::size_t find(const void* key) const noexcept
    {
        if (m_count == 0) {
            return npos;
        }
        for (std::size_t s = slot_of(key);; s = (s + 1) & m_mask) {
            if (m_slots[s].key == key) {
                return m_slots[s].pos;
            }
            if (m_slots[s].key == nullptr) {
                return npos;
            }
        }
    }

    // Records pos for key (replacing what was recorded) and returns the old
    // position or npos. Needs room: call reserve first.
    std::size_t assign(const void* key, std::size_t pos) noexcept
    {
        for (std::size_t s = slot_of(key);; s = (s + 1) & m_mask) {
            if (m_slots[s].key == key) {
                const std::size_t old = m_slots[s].pos;
                m_slots[s].pos = pos;
                return old;
            }
            if (m_slots[s].key == nullptr) {
                m_slots[s] = {key, pos};
                ++m_count;
                return npos;
            }
        }
    }

    void erase(const void* key) noexcept
    {
        if (m_count == 0) {
            return;
        }
        std::size_t s = slot_of(key);
        while (m_slots[s].key != key) {
            if (m_slots[s].key == nullptr) {
                return;
            }
            s = (s + 1) & m_mask;
        }
        // Backward shift: later entries of the probe run move into the gap
        // when their home slot does not lie between the gap and them.
        std::size_t gap = s;
        for (std::size_t t = (s + 1) & m_mask; m_slots[t].key != nullptr; t = (t + 1) & m_mask) {
            const std::size_t home = slot_of(m_slots[t].key);
            if (((t - home) & m_mask) >= ((t - gap) & m_mask)) {
                m_slots[gap] = m_slots[t];
                gap = t;
            }
        }
        m_slots[gap] = {};
        --m_count;
    }

    // Makes room for n more keys; throws std::bad_alloc (the index unchanged).
    void reserve(std::size_t n)
    {
        if (2 * (m_count + n) <= m_capacity) {
            return;
        }
        std::size_t cap = m_capacity == 0 ? 16 : m_capacity;
        while (2 * (m_count + n) > cap) {
            cap *= 2;
        }
        rehash(cap);
    }

    void clear() noexcept
    {
        for (std::size_t s = 0; s < m_capacity; ++s) {
            m_slots[s] = {};
        }
        m_count = 0;
    }

    std::size_t size() const noexcept { return m_count; }

private:
    struct Slot {
        const void* key = nullptr;
        std::size_t pos = 0;
    };

    std::size_t slot_of(const void* key) const noexcept
    {
        // Blocks are 16-byte aligned, and blocks made one after another lie
        // one after another: their slots do too, so filling and emptying the
        // list in order walks the table in order (a multiplicative hash made
        // every access a cache miss: 1.4 times the cost). The bits above the
        // table's width are folded in so that blocks a power of two apart do
        // not pile onto a few slots.
        const auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key)) >> 4;
        return static_cast<std::size_t>(a ^ (a >> m_bits)) & m_mask;
    }

    void rehash(std::size_t cap)
    {
        std::unique_ptr<Slot[]> slots(new Slot[cap]);
        std::unique_ptr<Slot[]> old = std::move(m_slots);
        const std::size_t old_cap = m_capacity;
        m_slots = std::move(slots);
        m_capacity = cap;
        m_mask = cap - 1;
        m_bits = static_cast<unsigned>(__builtin_ctzll(cap));
        m_count = 0;
        for (std::size_t s = 0; s < old_cap; ++s) {
            if (old[s].key != nullptr) {
                assign(old[s].key, old[s].pos);
            }
        }
    }

    std::unique_ptr<Slot[]> m_slots;
    std::size_t m_capacity = 0;
    std::size_t m_mask = 0;
    unsigned m_bits = 1;
    std::size_t m_count = 0;
};

}  // namespace matrix::internal
