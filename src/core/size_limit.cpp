/*
 * Refuses arrays that are too large, by element count or by an optional byte limit taken as a
 * percentage of physical memory. The preference is one process-wide object, built on first use;
 * its setters work under a mutex and publish the limit in an atomic word, where 0 means no limit.
 * check_creation_size judges a request from its dimensions and returns the element count, while
 * check_allocation_request weighs the storage of a described array, sparse ones included. The
 * ryCheck functions wrap the first kind of check, and their _nothrow forms turn an exception into
 * false.
 */
#include "core/size_limit.h"

#include <atomic>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "core/array.h"
#include "core/checked_math.h"
#include "diag/diag.h"
#include "errors/raise.h"
#include "log/log.h"
#include "mem/mem.h"

namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Requests are sized in full 64-bit counts: whatever passes 2^64 - 1 is
// refused by the limits anyway.
constexpr auto sat_mul = matrix::checked::sat_mul<matrix::checked::count_cap>;
constexpr auto sat_add = matrix::checked::sat_add<matrix::checked::count_cap>;

// A function-local static, so the logger can be used from another file's static initialiser
// whatever the initialisation order.
const foundation::log::basic_diagnostic_logger& sizelimit_logger()
{
    static const foundation::log::basic_diagnostic_logger logger("matrix::sizelimit");
    return logger;
}
// Exists for its initialiser alone, which builds the logger at load instead of at the first
// refusal.
[[maybe_unused]] const auto& sizelimit_logger_at_load = sizelimit_logger();

// The one implementation of the preference. The limit itself is an atomic
// word so that the checks on every creation path read it without the mutex.
class ArraySizeLimitState final : public matrix::ArraySizeLimit {
public:
    std::uint32_t getPercent() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return percent_;
    }

    void setPercent(std::uint32_t percent) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // limit_for may throw, and it runs before percent_ is assigned, so a refused percentage
        // changes nothing. While the limit is disabled the value is stored untested, and a refusal
        // then comes from setEnabled(true).
        if (enabled_) {
            limit_.store(limit_for(percent), std::memory_order_relaxed);
        }
        percent_ = percent;
    }

    void setEnabled(bool on) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The limit is computed before enabled_ changes: if limit_for throws, the preference keeps
        // its earlier state.
        limit_.store(on ? limit_for(percent_) : 0, std::memory_order_relaxed);
        enabled_ = on;
    }

    bool isEnabled() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return enabled_;
    }

    // Relaxed order is enough because the word stands alone: no other data is reached through it.
    // A check running beside a setter sees either the old or the new limit.
    std::uint64_t limit() const { return limit_.load(std::memory_order_relaxed); }

private:
    // percent of physical memory in bytes. 0 bytes would read as "no limit",
    // so a percentage that rounds to nothing is refused; a product beyond
    // 64 bits saturates instead of being converted out of range.
    static std::uint64_t limit_for(std::uint32_t percent)
    {
        // With 8589934592 bytes of memory, 50 percent gives 4294967296. Percentages above 100 are
        // accepted and give a limit beyond physical memory.
        double bytes = percent / 100.0 * static_cast<double>(foundation::core::mem::RamState::current().total_bytes);
        // The constant is 2^64, which a double holds exactly, so whatever passes this test
        // converts to 64 bits in range.
        if (bytes >= 18446744073709551616.0) {
            return u64_max;
        }
        auto limit = static_cast<std::uint64_t>(bytes);
        if (limit == 0) {
            throw std::invalid_argument("Array size limit of " + std::to_string(percent) +
                                        "% of physical memory is less than one byte");
        }
        return limit;
    }

    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::uint32_t percent_ = 100;
    std::atomic<std::uint64_t> limit_{0};
};

// Built once by the first caller (0 not built, 1 being built, 2 ready),
// never destroyed: checks may run from static destructors.
std::atomic<std::uint32_t> state_word{0};
// Raw bytes instead of an object, so no destructor is registered for program exit.
alignas(ArraySizeLimitState) unsigned char state_storage[sizeof(ArraySizeLimitState)];

ArraySizeLimitState& state()
{
    // The acquire load pairs with the release store of 2 below, so a thread that sees 2 also sees
    // the finished object. After the first call this load is the whole cost.
    if (state_word.load(std::memory_order_acquire) != 2) [[unlikely]] {
        std::uint32_t expected = 0;
        if (state_word.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            new (state_storage) ArraySizeLimitState();
            state_word.store(2, std::memory_order_release);
        } else {
            // Threads that lose the race spin until the winner stores 2. The constructor must
            // therefore not call state() itself, or it would wait for its own end.
            while (state_word.load(std::memory_order_acquire) != 2) {
            }
        }
    }
    return *std::launder(reinterpret_cast<ArraySizeLimitState*>(state_storage));
}

std::string gigabytes(std::uint64_t bytes)
{
    char buf[64];
    // The unit is 2^30 bytes: 1610612736 prints as 1.5GB.
    std::snprintf(buf, sizeof buf, "%.1fGB", static_cast<double>(bytes) * (1.0 / 1073741824.0));
    return buf;
}

}  // namespace

namespace matrix {
ArraySizeLimit& ArraySizeLimit::getInstance() { return state(); }
}  // namespace matrix

namespace matrix::internal {

// Builds the base object for the constructor, which needs it complete before its own body runs.
// Dimensions 3 and 4 give the text 3x4, a single dimension 5 gives 5x1, and an empty list gives an
// empty text.
NUMORA::array::SizeLimitExceeded SizeLimitExceeded::makeMessage(std::span<const std::uint64_t> dims,
                                                                std::uint64_t requested, std::uint64_t limit)
{
    std::string text;
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (i != 0) {
            text += 'x';
        }
        text += std::to_string(dims[i]);
    }
    if (dims.size() == 1) {
        text += "x1";
    }
    const auto& logger = sizelimit_logger();
    // The stack trace is captured only when the message will be logged, as it is far dearer than
    // the rest of the refusal.
    if (logger.enabled(512)) {
        foundation::core::diag::stacktrace_base st;
        st.capture();
        logger.log(512, "Attempt to create " + text + " array exceeds size limit at \n" + st.format());
    }
    return NUMORA::array::SizeLimitExceeded(text, gigabytes(requested), gigabytes(limit));
}

SizeLimitExceeded::SizeLimitExceeded(std::span<const std::uint64_t> dims, std::uint64_t requested,
                                     std::uint64_t limit)
    : Base(makeMessage(dims, requested, limit))
{
}

foundation::core::except::IException* SizeLimitExceeded::clone() const { return new SizeLimitExceeded(*this); }

// throw *this goes by static type, so this override is what keeps the exception a
// SizeLimitExceeded when it is thrown again.
void SizeLimitExceeded::rethrow() const { throw *this; }

}  // namespace matrix::internal

namespace matrix::detail {

std::uint64_t size_limit_bytes() { return state().limit(); }

std::uint64_t saturating_numel(const std::uint64_t* dims, std::size_t ndims)
{
    // A NULL list is no dimensions whatever the count, as the creators take it.
    return ndims == 0 || dims == nullptr ? 0 : saturating_product(dims, ndims);
}

std::uint64_t checked_numel(const std::uint64_t* dims, std::size_t ndims)
{
    std::uint64_t n = saturating_numel(dims, ndims);
    // The cap itself is refused; the largest count that passes is max_array_count - 1.
    if (n >= max_array_count) {
        ryErrMsgId(NUMORA::legacy_two_part::pmaxsize{});
    }
    return n;
}

std::uint64_t check_creation_size(const std::uint64_t* dims, std::size_t ndims, std::size_t element_size)
{
    // The usual M x N request: below 2^22 each, the element count and the
    // bytes (elements are at most 16 bytes) stay below the 2^48 caps.
    constexpr std::uint64_t small_dim = std::uint64_t{1} << 22;
    std::uint64_t n;
    std::uint64_t bytes;
    // A NULL list, another number of dimensions or a larger element takes the general path, where
    // the products saturate instead of wrapping. A 1000 x 2000 request of 8-byte elements stays
    // here: n is 2000000 and bytes 16000000.
    if (ndims == 2 && dims != nullptr && dims[0] < small_dim && dims[1] < small_dim && element_size <= 16)
        [[likely]] {
        n = dims[0] * dims[1];
        bytes = n * element_size;
    } else {
        n = checked_numel(dims, ndims);
        bytes = sat_mul(n, element_size);
        if (bytes >= max_array_count) {
            ryErrMsgId(NUMORA::legacy_two_part::pmaxsize{});
        }
    }
    const std::uint64_t limit = size_limit_bytes();
    // A request exactly as large as the limit passes. A NULL or empty list has 0 bytes, so it
    // cannot reach the throw and no span is formed from it.
    if (limit != 0 && limit < bytes) {
        throw matrix::internal::SizeLimitExceeded({dims, ndims}, bytes, limit);
    }
    return n;
}

// Applies the byte limit alone: with no limit set, even a huge request returns quietly here. The
// count cap is the business of checked_numel and check_creation_size.
void check_allocation_request(const AllocationRequest& r)
{
    if (r.ndims == 0 || r.dims == nullptr) {
        return;
    }
    std::uint64_t limit = size_limit_bytes();
    if (limit == 0) {
        return;
    }
    // Computed on demand, after the early returns. A struct element takes 8 bytes for each field;
    // for other classes, adding 32 to the class id selects the complex element size.
    auto elem = [&]() -> std::uint64_t {
        if (r.class_id == rySTRUCT_CLASS) {
            return sat_mul(r.nfields, 8);
        }
        return element_size(r.class_id + (r.complexity == 1 ? 32 : 0));
    };
    std::uint64_t bytes;
    if (r.sparse) {
        std::uint64_t e = elem();
        std::uint64_t n = r.ndims >= 2 ? r.dims[1] : 1;
        // Sparse storage is nzmax elements, nzmax 8-byte indices and n + 1 8-byte column offsets.
        // With nzmax 10, 8-byte elements and 4 columns that is 80 + 80 + 40 = 200 bytes. The row
        // count plays no part.
        bytes = sat_add(sat_add(sat_mul(r.nzmax, e), sat_mul(r.nzmax, 8)), sat_mul(sat_add(n, 1), 8));
    } else {
        if (!has_dimension_sized_data(r.class_id)) {
            return;
        }
        bytes = sat_mul(saturating_product(r.dims, r.ndims), elem());
    }
    if (limit < bytes) {
        throw matrix::internal::SizeLimitExceeded({r.dims, r.ndims}, bytes, limit);
    }
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {
namespace {
// A struct counts as 0 bytes per element, so these checks can refuse it for its element count but
// not for its bytes.
std::size_t class_element_size(ryClassID c, ryComplexity cx)
{
    return c == rySTRUCT_CLASS ? 0 : ryGetElementSizeofClassID(c, cx == ryCOMPLEX);
}
// This is also the largest count checked_numel accepts, so callers must tell failure by the
// returned bool, not by the stored value.
constexpr std::uint64_t failed_count = matrix::detail::max_array_count - 1;

// Runs a check and turns whatever it throws into false. out may be NULL. On failure it receives
// failed_count if store_on_failure is set and otherwise keeps its old value; the wrappers below
// differ in this.
template <class F>
bool nothrow_check(F&& f, std::uint64_t* out, bool store_on_failure)
{
    try {
        std::uint64_t n = f();
        if (out != nullptr) {
            *out = n;
        }
        return true;
    } catch (...) {
        if (store_on_failure && out != nullptr) {
            *out = failed_count;
        }
        return false;
    }
}
}  // namespace

std::uint64_t ryCheckDimForIndexing(const std::uint64_t* dims, std::size_t ndims)
{
    return matrix::detail::checked_numel(dims, ndims);
}

bool ryCheckDimForIndexing_nothrow(const std::uint64_t* dims, std::size_t ndims, std::uint64_t* out)
{
    return nothrow_check([&] { return matrix::detail::checked_numel(dims, ndims); }, out, true);
}

std::uint64_t ryCheckMNForIndexing(std::uint64_t m, std::uint64_t n)
{
    const std::uint64_t d[2] = {m, n};
    return matrix::detail::checked_numel(d, 2);
}

bool ryCheckMNForIndexing_nothrow(std::uint64_t m, std::uint64_t n, std::uint64_t* out)
{
    return nothrow_check([&] { return ryCheckMNForIndexing(m, n); }, out, true);
}

std::uint64_t ryCheckDim(const std::uint64_t* dims, std::size_t ndims, std::size_t element_size)
{
    return matrix::detail::check_creation_size(dims, ndims, element_size);
}

// On failure *out is left as it was, unlike in the indexing forms above.
bool ryCheckDim_nothrow(const std::uint64_t* dims, std::size_t ndims, std::size_t element_size, std::uint64_t* out)
{
    return nothrow_check([&] { return ryCheckDim(dims, ndims, element_size); }, out, false);
}

std::uint64_t ryCheckMN(std::uint64_t m, std::uint64_t n, std::size_t element_size)
{
    const std::uint64_t d[2] = {m, n};
    return matrix::detail::check_creation_size(d, 2, element_size);
}

// This form stores failed_count on failure, while the overload taking a class and complexity
// leaves *out alone.
bool ryCheckMN_nothrow(std::uint64_t m, std::uint64_t n, std::size_t element_size, std::uint64_t* out)
{
    return nothrow_check([&] { return ryCheckMN(m, n, element_size); }, out, true);
}

std::uint64_t ryCheckDim(const std::uint64_t* dims, std::size_t ndims, ryClassID c, ryComplexity cx)
{
    return matrix::detail::check_creation_size(dims, ndims, class_element_size(c, cx));
}

bool ryCheckDim_nothrow(const std::uint64_t* dims, std::size_t ndims, ryClassID c, ryComplexity cx,
                        std::uint64_t* out)
{
    return nothrow_check([&] { return ryCheckDim(dims, ndims, c, cx); }, out, false);
}

std::uint64_t ryCheckMN(std::uint64_t m, std::uint64_t n, ryClassID c, ryComplexity cx)
{
    const std::uint64_t d[2] = {m, n};
    return matrix::detail::check_creation_size(d, 2, class_element_size(c, cx));
}

bool ryCheckMN_nothrow(std::uint64_t m, std::uint64_t n, ryClassID c, ryComplexity cx, std::uint64_t* out)
{
    return nothrow_check([&] { return ryCheckMN(m, n, c, cx); }, out, false);
}

}  // namespace matrix::detail::noninlined::ry_array_api
