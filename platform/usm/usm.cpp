#include "usm/usm.h"

#include <atomic>
#include <vector>

namespace foundation::usm {
namespace detail {
std::atomic<bool> refused{false};
Entry* table = nullptr;
std::size_t table_size = 0;

void throw_refused() { throw TypeError("per-instance store: lookup refused"); }
}  // namespace detail

namespace {
using detail::Entry;
std::atomic<std::size_t> next_id{1};
std::atomic<bool> context_active{true};

// Never destroyed: entries that live until the process ends stay reachable
// (and usable by other static destructors) instead of being cut loose when
// the table's storage goes away at exit.
std::vector<Entry>& entries()
{
    static std::vector<Entry>& e = *new std::vector<Entry>(64);
    return e;
}

void check_refused()
{
    if (detail::refused.load(std::memory_order_relaxed)) {
        detail::throw_refused();
    }
}

void publish(std::vector<Entry>& e)
{
    detail::table = e.data();
    detail::table_size = e.size();
}
}  // namespace

template <class Scope>
std::size_t Detail<Scope>::getNextID()
{
    return next_id.fetch_add(1);
}

template <class Scope>
void* Detail<Scope>::findOrThrow(std::size_t id)
{
    void* p = find(id);
    if (p == nullptr) {
        throw DoesNotExistTypeError("per-instance store: no entry");
    }
    return p;
}

template <class Scope>
void Detail<Scope>::insert(std::size_t id, void* value, Deleter deleter)
{
    check_refused();
    auto& e = entries();
    if (id >= e.size()) {
        e.resize(id + 16);
    }
    publish(e);
    Entry old = e[id];
    e[id] = {value, deleter};
    if (old.value != nullptr && old.deleter != nullptr && old.value != value) {
        old.deleter(old.value);
    }
}

template <class Scope>
bool Detail<Scope>::isRequiredContextActive()
{
    return context_active.load(std::memory_order_relaxed);
}

template struct Detail<scope::Wyn>;

namespace test {
void refuse_lookups(bool on) { detail::refused.store(on); }
void set_context_active(bool on) { context_active.store(on); }
void end_instance()
{
    auto& e = entries();
    // Deleters may look values up again (a context destroying arrays that
    // touch the last-error record): take each entry out before deleting it.
    for (std::size_t i = 0; i < e.size(); ++i) {
        Entry old = e[i];
        e[i] = {};
        if (old.value != nullptr && old.deleter != nullptr) {
            old.deleter(old.value);
        }
    }
}
}  // namespace test
}  // namespace foundation::usm
