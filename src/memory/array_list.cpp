/*
 * Tracks arrays that nobody has claimed yet in a stack of nested contexts laid over one flat
 * vector. m_data holds the arrays of all contexts in order, and m_contexts holds the index at
 * which each context starts, so opening a context records the present end and closing one destroys
 * what lies above its mark. Arrays named in a keep list survive the close by folding into the next
 * outer context. Each listed array also carries its position in list_slot_, and m_arrayDebug
 * records where it was pushed while stack recording is on. The free functions at the end reach the
 * list through the library context and leave it alone while the array list is disabled.
 */
#include "memory/array_list.h"

#include "memory/hole_search.h"

#include <boost/format.hpp>

#include <algorithm>
#include <exception>
#include <sstream>
#include <string>

#include "core/array.h"
#include "memory/destroy.h"
#include "core/init_module.h"
#include "memory/alloc_list.h"
#include "memory/consistency.h"
#include "memory/library_context.h"
#include "usm/usm.h"

namespace matrix::internal {

namespace {
constexpr const char* kFile = "array_list";

// Used when an array's debug record carries a depth other than the current one, both on adding and
// on removing.
constexpr const char* kAnotherContext =
    "Array list consistency error: Array is on array list in another context:\n"
    "Possible call to rySetCell, rySetField, rySetFieldByNumber or ryDestroyArray\non input argument";
// The orphan messages built in report_orphans name this function, the one that is clearing the
// context, instead of the helper.
constexpr const char* kClearFunction = "void matrix::internal::ArrayList::clearContextImpl(bool)";
}  // namespace

ArrayList::ArrayList()
    : m_hasCurrentContext(true), m_reportLogger("matrix::arraylist"), m_stackLogger("matrix::arraylist_stacks")
{
    // The base context starts at index 0, so the depth is 1 from the start and there is a mark to
    // read before any push.
    m_contexts.push_back(0);
}

ArrayList::~ArrayList()
{
    try {
        // During stack unwinding leftover arrays are expected, so they are destroyed without an
        // orphan report.
        const bool quiet = std::uncaught_exceptions() >= 1;
        // Innermost context first: clearing empties m_data down to the last mark, and popping that
        // mark exposes the next outer context.
        while (!m_contexts.empty()) {
            clearContextImpl(quiet);
            m_contexts.pop_back();
        }
    } catch (...) {
        std::terminate();
    }
    // Lowered only after the loop, because clearContextImpl calls getNumItems, which checks this
    // flag.
    m_hasCurrentContext = false;
    constexpr const char* fn = "matrix::internal::ArrayList::~ArrayList()";
    if (!m_data.empty()) {
        consistency_failure("m_data.empty()", kFile, __LINE__, fn);
    }
    if (!m_contexts.empty()) {
        consistency_failure("m_contexts.empty()", kFile, __LINE__, fn);
    }
    if (!m_arrayDebug.empty()) {
        consistency_failure("m_arrayDebug.empty()", kFile, __LINE__, fn);
    }
}

void ArrayList::addArrayDebug(ryArray_tag* a)
{
    constexpr const char* fn = "void matrix::internal::ArrayList::addArrayDebug(ryArray_tag*)";
    if (a == nullptr) {
        consistency_failure("Array list consistency error: Cannot add null to array list", kFile, __LINE__, fn);
        return;
    }
    // The depth is the number of open contexts, 1 for the base. It is stored so that a later
    // removal can tell whether the array was pushed in a different context.
    const std::uint64_t depth = m_contexts.size();
    auto it = m_arrayDebug.find(a);
    if (it != m_arrayDebug.end()) {
        // The old record stays.
        if (it->second.depth == depth) {
            consistency_failure("Array list consistency error: Array is already on array list", kFile, __LINE__, fn);
        } else {
            consistency_failure(kAnotherContext, kFile, __LINE__, fn);
        }
        return;
    }
    DebugRecord r{depth, {}, true};
    r.stack.capture(1);
    m_arrayDebug.emplace(a, std::move(r));
}

void ArrayList::removeArrayDebug(ryArray_tag* a)
{
    constexpr const char* fn = "void matrix::internal::ArrayList::removeArrayDebug(ryArray_tag*)";
    if (a == nullptr) {
        consistency_failure("Array list consistency error: Cannot remove null from array list", kFile, __LINE__, fn);
        return;
    }
    auto it = m_arrayDebug.find(a);
    if (it == m_arrayDebug.end()) {
        consistency_failure("Array list consistency error: Array is not on array list", kFile, __LINE__, fn);
        return;
    }
    // A record from another depth is reported but still erased when the report returns, so no
    // stale entry stays under this address.
    if (it->second.depth != m_contexts.size()) {
        consistency_failure(kAnotherContext, kFile, __LINE__, fn);
    }
    m_arrayDebug.erase(it);
}

void ArrayList::add_checked(ryArray_tag* a)
{
    if (!m_hasCurrentContext) {
        consistency_failure("m_hasCurrentContext", kFile, __LINE__, "void matrix::internal::ArrayList::add(ryArray_tag*)");
    }
    if (stacks_on()) [[unlikely]] {
        addArrayDebug(a);
    }
    // A null is stored too. It gets no slot, and counting and clearing skip it.
    m_data.push_back(a);
    if (a != nullptr) {
        a->list_slot_ = slot_value(m_data.size() - 1);
    }
}

// A slot that names another entry (a duplicate add, an array that was
// listed by another instance, a list beyond 2^32 entries): search.
bool ArrayList::search_and_hole(ryArray_tag* a)
{
    // When the array is not found, neither the list nor the array's slot is changed.
    const std::size_t i = find_entry(m_data, current_mark(), a);
    if (i == no_entry) {
        return false;
    }
    a->list_slot_ = 0;
    hole_at(m_data, current_mark(), i);
    return true;
}

void ArrayList::remove_checked(ryArray_tag* a)
{
    if (!m_hasCurrentContext) {
        consistency_failure("m_hasCurrentContext", kFile, __LINE__,
                            "void matrix::internal::ArrayList::remove(ryArray_tag*)");
    }
    if (stacks_on()) [[unlikely]] {
        removeArrayDebug(a);
    } else if (!m_arrayDebug.empty()) [[unlikely]] {
        // Records made while the channel was on must not outlive their
        // arrays: a new array at the same address would look like a duplicate.
        m_arrayDebug.erase(a);
    }
    // Null is turned away only after the debug step, so that with stacks on removeArrayDebug still
    // reports it.
    if (a == nullptr) {
        return;
    }
    find_and_hole(a);
}

void ArrayList::pushContext()
{
    // With 5 entries listed the new mark is 5: entries 0 to 4 belong to the outer contexts and
    // stay out of reach of a clear until this mark is popped.
    m_contexts.push_back(m_data.size());
    m_hasCurrentContext = true;
}

std::size_t ArrayList::getNumItems() const
{
    if (!m_hasCurrentContext) {
        consistency_failure("m_hasCurrentContext", kFile, __LINE__,
                            "std::size_t matrix::internal::ArrayList::getNumItems() const");
    }
    // Null entries are holes, so the distance from the mark to the end is only an upper bound and
    // the live entries have to be counted.
    std::size_t n = 0;
    for (std::size_t i = current_mark(); i < m_data.size(); ++i) {
        n += m_data[i] != nullptr;
    }
    return n;
}

bool ArrayList::empty() const
{
    if (!m_hasCurrentContext) {
        consistency_failure("m_hasCurrentContext", kFile, __LINE__, "bool matrix::internal::ArrayList::empty() const");
    }
    // Gives the same answer as getNumItems() == 0 but stops at the first live entry.
    for (std::size_t i = current_mark(); i < m_data.size(); ++i) {
        if (m_data[i] != nullptr) {
            return false;
        }
    }
    return true;
}

// Uses one channel at most. The stack channel goes first, with a heading and then one message per
// orphan; the plain report is written only when the stack channel's severity is 0.
void ArrayList::report_orphans(std::size_t n, std::size_t mark)
{
    const std::size_t depth = m_contexts.size();
    auto suffix = [](int line) {
        return std::string("\n( Event generated in ") + kClearFunction + " at line " + std::to_string(line) +
               " from " + kFile + " )";
    };
    foundation::core::diag::stacktrace_base here;
    const int stack_severity = m_stackLogger.severity();
    if (stack_severity != 0) {
        here.capture(1);
        // Kept in a variable so that the message text and the terminate call below cite the same
        // line.
        const int line = __LINE__;
        std::string head = std::to_string(n) + " orphan ryArrays found exiting array list context " +
                           std::to_string(depth) + " from:\n" + here.format() + suffix(line);
        m_stackLogger.log(stack_severity, head);
        std::size_t ordinal = 0;
        // Walks from newest to oldest, the order in which clearContextImpl then destroys the
        // arrays. The ordinal skips holes, so it ends at n.
        for (std::size_t i = m_data.size(); i-- > mark;) {
            ryArray_tag* a = m_data[i];
            if (a == nullptr) {
                continue;
            }
            std::ostringstream rec;
            rec << boost::format("ryArray@%1% (%2% of %3%) orphaned in context %4% at exit. ") %
                       static_cast<const void*>(a) % ++ordinal % n % depth;
            auto it = m_arrayDebug.find(a);
            // An array added while stack recording was off has no record here.
            if (it != m_arrayDebug.end() && it->second.has_stack) {
                rec << "Originally pushed onto array list from:\n" << it->second.stack.format();
            } else {
                rec << "**No record of this array being pushed onto list**";
            }
            m_stackLogger.log(stack_severity, rec.str());
        }
        // Checked after the loop, so every orphan is logged before the program is stopped.
        if (stack_severity == foundation::log::fatal_severity) {
            foundation::log::detail::terminate(head, kFile, line, kClearFunction);
        }
        return;
    }
    const int report_severity = m_reportLogger.severity();
    if (report_severity != 0) {
        here.capture(1);
        const int line = __LINE__;
        std::string text = std::to_string(n) + " orphan ryArrays found exiting array list context " +
                           std::to_string(depth) + " from:\n" + here.format() + "\n" +
                           "====> Re-run with full diagnostics for details" + suffix(line);
        m_reportLogger.log(report_severity, text);
        if (report_severity == foundation::log::fatal_severity) {
            foundation::log::detail::terminate(text, kFile, line, kClearFunction);
        }
    }
}

void ArrayList::clearContextImpl(bool quiet)
{
    const std::size_t mark = current_mark();
    const std::size_t n = getNumItems();
    if (n == 0) {
        // Only holes are left above the mark; cutting them off needs no report and keeps the
        // vector from growing with dead entries.
        if (m_data.size() > mark) {
            m_data.resize(mark);
        }
        return;
    }
    if (!quiet) {
        report_orphans(n, mark);
    }
    // Newest first. Each entry leaves the list before its array is destroyed,
    // so whatever the destruction does to the list (a deleter making and
    // dropping temporaries) meets a consistent list.
    while (m_data.size() > mark) {
        ryArray_tag* a = m_data.back();
        m_data.pop_back();
        if (a == nullptr) {
            continue;
        }
        if (!m_arrayDebug.empty()) {
            m_arrayDebug.erase(a);
        }
        // Whatever references and scope the array had gathered, it goes to destroyArray as a local
        // array with a single reference and no slot, since its entry is already gone.
        a->internal_refs_ = 0;
        a->clear_flag(matrix::flags::reusable);
        a->scope_ = ryLOCAL_SCOPE;
        a->refcount_ = 1;
        a->list_slot_ = 0;
        matrix::destroyArray(a);
    }
}

// Empties the current context but leaves it open, unlike popContext.
void ArrayList::clearContext(bool quiet)
{
    if (!m_hasCurrentContext) {
        consistency_failure("m_hasCurrentContext", kFile, __LINE__,
                            "void matrix::internal::ArrayList::clearContext(bool)");
        return;
    }
    clearContextImpl(quiet);
}

void ArrayList::popContext(std::span<ryArray_tag* const> keep, bool quiet)
{
    constexpr const char* fn =
        "void matrix::internal::ArrayList::popContext(std::span<ryArray_tag* const>, bool)";
    if (!m_hasCurrentContext) {
        consistency_failure("m_hasCurrentContext", kFile, __LINE__, fn);
        return;
    }
    const bool base = m_contexts.size() < 2;
    if (keep.empty()) {
        clearContextImpl(quiet);
    } else {
        if (base) {
            consistency_failure("No prior array list context into which to fold ryArrays", kFile, __LINE__, fn);
        }
        const std::size_t mark = m_contexts.back();
        auto first = m_data.begin() + static_cast<std::ptrdiff_t>(mark);
        // Gathers the kept arrays at the front of the context in their old order, with holes and
        // all other arrays behind them. With mark 3, entries A, null, B, C and keep {C, A}, the
        // context becomes A, C and then the rest, so kept is 2. Pointers in keep that are not in
        // this context have no effect.
        auto kept_end = std::stable_partition(first, m_data.end(), [&](ryArray_tag* a) {
            return a != nullptr && std::find(keep.begin(), keep.end(), a) != keep.end();
        });
        const std::size_t kept = static_cast<std::size_t>(kept_end - first);
        // The kept arrays moved: their slots follow them.
        for (std::size_t i = mark; i < mark + kept; ++i) {
            m_data[i]->list_slot_ = slot_value(i);
        }
        if (!base) {
            // Kept arrays are about to belong to the next outer context, so their records take its
            // depth; otherwise removing them there would be reported as a context mismatch. This
            // runs before the clear, which changes m_data and would invalidate the iterators.
            if (!m_arrayDebug.empty()) {
                for (auto it = first; it != kept_end; ++it) {
                    auto rec = m_arrayDebug.find(*it);
                    if (rec != m_arrayDebug.end()) {
                        rec->second.depth = m_contexts.size() - 1;
                    }
                }
            }
            // Raising the mark shields the kept arrays from the clear: with mark 3 and 2 kept,
            // only entries from 5 on are destroyed. Popping this mark at the end leaves entries 3
            // and 4 above the outer context's mark, which makes them part of it.
            m_contexts.back() = mark + kept;
            clearContextImpl(quiet);
        } else {
            // The base context has nowhere to fold into: the kept arrays stay
            // in it, in front of what is cleared.
            m_contexts.back() = mark + kept;
            clearContextImpl(quiet);
            // Puts the old mark back so that the kept arrays count as entries of the base context
            // again.
            m_contexts.back() = mark;
        }
    }
    // The base context is never closed, so the list always has a current
    // context for the next temporary.
    if (!base) {
        m_contexts.pop_back();
    }
    m_hasCurrentContext = !m_contexts.empty();
}

void enableArrayList() { matrix::detail::startup_state().array_list_enabled = true; }

}  // namespace matrix::internal

namespace matrix {

// Returns the new depth, which the caller hands back to ryExitArrayListContext. The base context
// counts as 1, so an opened context gives at least 2, and 0 means that none was opened.
int ryEnterNewArrayListContext()
{
    if (!internal::isArrayListEnabled()) {
        return 0;
    }
    auto* c = internal::contextForAdding();
    if (c == nullptr) {
        return 0;
    }
    c->arrayList.pushContext();
    return static_cast<int>(c->arrayList.depth());
}

void ryExitArrayListContext(int depth, ryArray_tag** keep, int nkeep, bool quiet)
{
    if (!internal::isArrayListEnabled()) {
        return;
    }
    static constexpr const char* kMessage = "Array list consistency error: Popping incorrect array list context";
    static constexpr const char* kFunction = "void matrix::ryExitArrayListContext(int, ryArray**, int, bool)";
    internal::MatrixLibraryContext* c =
        internal::contextForClosing(depth, kMessage, internal::kFile, __LINE__, kFunction);
    if (c == nullptr) {
        return;
    }
    auto& list = c->arrayList;
    // Contexts must be closed in the reverse order of opening: a context opened as depth 3 can be
    // closed only while the depth is 3. Depth 1 is the base context, which may not be closed.
    if (depth != static_cast<int>(list.depth()) || list.depth() <= 1) {
        internal::consistency_failure(kMessage, internal::kFile, __LINE__, kFunction);
    }
    std::span<ryArray_tag* const> kept;
    // A null keep list or a count of zero or less means that nothing is kept.
    if (keep != nullptr && nkeep > 0) {
        kept = std::span<ryArray_tag* const>(keep, static_cast<std::size_t>(nkeep));
    }
    list.popContext(kept, quiet);
}

// Opens a context without handing back its depth, so the matching popArrayListContext closes
// whichever context is current, with no depth check.
void pushArrayListContext()
{
    if (!internal::isArrayListEnabled()) {
        return;
    }
    if (auto* c = internal::contextForAdding()) {
        c->arrayList.pushContext();
    }
}

void popArrayListContext(ryArray_tag* const* keep_list, std::size_t count, bool quiet)
{
    const std::span<ryArray_tag* const> keep(keep_list, count);
    if (!internal::isArrayListEnabled()) {
        return;
    }
    // Looks only for an existing library context, since without one there is no list to close.
    if (auto* c = internal::contextIfPresent()) {
        c->arrayList.popContext(keep, quiet);
    }
}

void clearArrayListContext(bool quiet)
{
    if (!internal::isArrayListEnabled()) {
        return;
    }
    if (auto* c = internal::contextIfPresent()) {
        c->arrayList.clearContext(quiet);
    }
}

bool isArrayListContextEmpty()
{
    if (!internal::isArrayListEnabled()) {
        return true;
    }
    auto* c = internal::contextIfPresent();
    return c == nullptr || c->arrayList.empty();
}

arraylist_alloclist_errormode_guard::arraylist_alloclist_errormode_guard(ErrorMode mode)
    : previous(default_error_mode)
{
    // Unless both lists are enabled the guard stays inactive, and its destructor then leaves the
    // contexts and the error mode untouched.
    if (!internal::isArrayListEnabled() || !internal::isAllocListEnabled()) {
        return;
    }
    alloc_depth_ = ryEnterNewAllocListContext();
    try {
        array_depth_ = ryEnterNewArrayListContext();
        previous = getErrorMode();
        setErrorMode(mode);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the allocation
        // context opened above has to be closed here.
        ryRestorePreviousAllocListContext(alloc_depth_);
        throw;
    }
    active_ = true;
}

arraylist_alloclist_errormode_guard::~arraylist_alloclist_errormode_guard()
{
    if (!active_) {
        return;
    }
    try {
        // Undone in the reverse order of the constructor, so orphan arrays are destroyed while the
        // allocation context is still open. Arrays in keep move to the outer array context, and
        // orphans go unreported when an exception is in flight.
        setErrorMode(previous);
        ryExitArrayListContext(array_depth_, keep.data(), static_cast<int>(keep.size()),
                               std::uncaught_exceptions() != 0);
        ryRestorePreviousAllocListContext(alloc_depth_);
    } catch (...) {
        // An exception must not leave the destructor, so a failed restore ends the program.
        std::terminate();
    }
}

}  // namespace matrix
