// The array list: every temporary array of the instance, grouped in nested
// call contexts. Closing a context moves the arrays the host keeps to the
// enclosing context and destroys the rest as orphans, with a report on the
// channels "matrix::arraylist" (summary) and "matrix::arraylist_stacks"
// (one record per orphan with the stack that created it).
#pragma once
#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "core/array.h"
#include "core/init_module.h"
#include "diag/diag.h"
#include "log/log.h"
#include "memory/hole_search.h"
#include "ry.h"
#include "ry/contexts.h"
#include "ry/module.h"

struct ryArray_tag;

namespace matrix::internal {

class ArrayList {
public:
    struct DebugRecord {
        std::uint64_t depth;
        foundation::core::diag::stacktrace_base stack;
        bool has_stack;
    };

    ArrayList();
    // Closes every open context, destroying what is left (quiet while an
    // exception is in flight).
    ~ArrayList();
    ArrayList(const ArrayList&) = delete;
    ArrayList& operator=(const ArrayList&) = delete;

    // Records a in the current context. Inline, because every published
    // creation in library mode comes here: the common case is one append and
    // the header's list slot; checks, debug records and NULL go out of line.
    void add(ryArray_tag* a)
    {
        if (!m_hasCurrentContext || a == nullptr || foundation::log::any_channel_configured()) [[unlikely]] {
            add_checked(a);
            return;
        }
        m_data.push_back(a);
        a->list_slot_ = slot_value(m_data.size() - 1);
    }
    // Takes a off the list wherever it is recorded (its newest entry), so
    // that an outer temporary that leaves temporary scope here is not
    // destroyed later as an orphan. The header's list slot names the entry,
    // so no search is made unless the slot is stale.
    void remove(ryArray_tag* a)
    {
        if (!m_hasCurrentContext || a == nullptr || foundation::log::any_channel_configured() ||
            !m_arrayDebug.empty()) [[unlikely]] {
            remove_checked(a);
            return;
        }
        find_and_hole(a);
    }
    void pushContext();
    // Closes the current context: arrays of it named in keep move to the
    // enclosing context (in their order), the rest are destroyed newest first.
    // The base context is cleared but never closed; kept arrays stay in it.
    void popContext(std::span<ryArray_tag* const> keep, bool quiet);
    // Destroys the current context's arrays and keeps it open.
    void clearContext(bool quiet);
    std::size_t getNumItems() const;
    bool empty() const;
    std::size_t depth() const { return m_contexts.size(); }

    // For tests.
    std::size_t entries() const { return m_data.size(); }
    ryArray_tag* entry(std::size_t i) const { return m_data[i]; }
    std::size_t current_mark() const { return m_contexts.empty() ? 0 : m_contexts.back(); }
    const std::unordered_map<ryArray_tag*, DebugRecord>& debug_records() const { return m_arrayDebug; }

private:
    void clearContextImpl(bool quiet);
    void addArrayDebug(ryArray_tag* a);
    void removeArrayDebug(ryArray_tag* a);
    void add_checked(ryArray_tag* a);
    void remove_checked(ryArray_tag* a);
    // Takes a's entry off; false when a is recorded nowhere.
    bool find_and_hole(ryArray_tag* a)
    {
        const std::size_t i = std::size_t{a->list_slot_} - 1;
        if (a->list_slot_ == 0 || i >= m_data.size() || m_data[i] != a) [[unlikely]] {
            return search_and_hole(a);
        }
        a->list_slot_ = 0;
        hole_at(m_data, current_mark(), i);
        return true;
    }
    bool search_and_hole(ryArray_tag* a);
    // The list slot of position i; a position the slot cannot hold is
    // recorded as unknown, which costs a search on removal and nothing else.
    static std::uint32_t slot_value(std::size_t i) { return i < 0xffffffffu ? static_cast<std::uint32_t>(i + 1) : 0; }
    void report_orphans(std::size_t n, std::size_t mark);
    bool stacks_on() const { return foundation::log::any_channel_configured() && m_stackLogger.severity() != 0; }

    boost::container::small_vector<ryArray_tag*, 16> m_data;
    boost::container::small_vector<std::uint64_t, 32> m_contexts;
    bool m_hasCurrentContext = false;
    std::unordered_map<ryArray_tag*, DebugRecord> m_arrayDebug;
    foundation::log::basic_diagnostic_logger m_reportLogger;
    foundation::log::basic_diagnostic_logger m_stackLogger;
};

void enableArrayList();
inline bool isArrayListEnabled() { return matrix::detail::startup_state().array_list_enabled; }
// addToArrayList and removeFromArrayList, which look the context up, are
// with the context (memory/library_context.h).

}  // namespace matrix::internal

namespace matrix {

// Runs library code in a fresh array-list and alloc-list context with its
// own error mode; the arrays appended to keep survive it.
class arraylist_alloclist_errormode_guard {
public:
    explicit arraylist_alloclist_errormode_guard(ErrorMode mode);
    ~arraylist_alloclist_errormode_guard();
    arraylist_alloclist_errormode_guard(const arraylist_alloclist_errormode_guard&) = delete;
    arraylist_alloclist_errormode_guard& operator=(const arraylist_alloclist_errormode_guard&) = delete;

    ErrorMode previous;
    boost::container::small_vector<ryArray_tag*, 3> keep;

private:
    int array_depth_ = 0;
    int alloc_depth_ = 0;
    bool active_ = false;
};

}  // namespace matrix
