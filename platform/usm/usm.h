// Per-instance store: values of one host instance, keyed by a type
// identifier. One thread uses an instance at a time, so lookups take no lock.
#pragma once
#include <atomic>
#include <cstddef>
#include <stdexcept>

namespace foundation::usm {

// The lookup was refused (no instance reachable from this thread).
struct TypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// findOrThrow found no entry for the identifier.
struct DoesNotExistTypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace scope {
struct Wyn;
}

using Deleter = void (*)(void*);

namespace detail {
struct Entry {
    void* value = nullptr;
    Deleter deleter = nullptr;
};
// The table as lookups read it, republished by the store whenever it grows
// (empty until the first entry is stored), so that a lookup is a few
// inline loads: the array list looks its context up on every temporary.
extern std::atomic<bool> refused;
extern Entry* table;
extern std::size_t table_size;
[[noreturn]] void throw_refused();
}  // namespace detail

template <class Scope>
struct Detail {
    // A new process-wide type identifier (small integers from 1).
    static std::size_t getNextID();
    // The entry, or NULL when there is none. Throws TypeError when refused.
    static void* find(std::size_t id)
    {
        if (detail::refused.load(std::memory_order_relaxed)) [[unlikely]] {
            detail::throw_refused();
        }
        return id < detail::table_size ? detail::table[id].value : nullptr;
    }
    // The entry; throws DoesNotExistTypeError when missing, TypeError when refused.
    static void* findOrThrow(std::size_t id);
    // The entry, or the result of make() stored with its deleter. make returns
    // the new value; if it throws, nothing is stored.
    template <class Make>
    static void* findOrInsert(std::size_t id, Make&& make, Deleter deleter)
    {
        if (void* p = find(id)) {
            return p;
        }
        void* p = make();
        try {
            insert(id, p, deleter);
        } catch (...) {
            // Not stored, so nobody else would ever release it.
            if (p != nullptr && deleter != nullptr) {
                deleter(p);
            }
            throw;
        }
        return p;
    }
    // Stores value under id (replacing and destroying a previous entry).
    static void insert(std::size_t id, void* value, Deleter deleter);
    static bool isRequiredContextActive();
};

extern template struct Detail<scope::Wyn>;

namespace test {
// Makes every lookup throw TypeError while on.
void refuse_lookups(bool on);
// Sets what isRequiredContextActive answers (true by default).
void set_context_active(bool on);
// Ends the current instance: every entry is destroyed with its deleter.
void end_instance();
}  // namespace test

}  // namespace foundation::usm
