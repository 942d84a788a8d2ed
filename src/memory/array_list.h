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

#include "diag/diag.h"
#include "log/log.h"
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

    void add(ryArray_tag* a);
    // Takes a off the list. The current context is searched first; on a
    // miss the enclosing contexts are, so that an outer temporary that leaves
    // temporary scope here is not destroyed later as an orphan.
    void remove(ryArray_tag* a);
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
    bool find_and_hole(ryArray_tag* a);
    void report_orphans(std::size_t n, std::size_t mark);
    bool stacks_on() const { return m_stackLogger.severity() != 0; }

    boost::container::small_vector<ryArray_tag*, 16> m_data;
    boost::container::small_vector<std::uint64_t, 32> m_contexts;
    bool m_hasCurrentContext = false;
    std::size_t m_hint = 0;
    bool m_hintValid = false;
    std::unordered_map<ryArray_tag*, DebugRecord> m_arrayDebug;
    foundation::log::basic_diagnostic_logger m_reportLogger;
    foundation::log::basic_diagnostic_logger m_stackLogger;
};

void enableArrayList();
bool isArrayListEnabled();
// Records a in the current context (creating the library context when the
// instance has none). True when the list is on and the context exists.
bool addToArrayList(ryArray_tag* a);
// Takes a off the list. True when the list is on and the context exists,
// whether or not a was found.
bool removeFromArrayList(ryArray_tag* a);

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
