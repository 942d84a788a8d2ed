/*
 * Reports bad subscripts as exceptions and checks whether an assignment's selection fits its
 * right-hand side. A BadSubscriptHandler is initialised with the position and, optionally, the
 * array's dimensions; its throw methods turn these into a text prefix, to which SubscriptError
 * adds the catalog text on request. IndexInfo holds three parallel arrays with one entry per slot,
 * which its user fills in before matching. MatchAndResizeIndicesToRHSDimensions first gives the
 * colon slots their extents and then relies on MatchIndicesToRHSDimensions for the check.
 */
#include "indexing/index_utilities.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "i18n/i18n.h"

namespace Tarnwheel::indexing::utilities {
namespace {

std::atomic<bool> throw_exceeds{true};

const char* const reported_badsubscript = "NUMORA:badsubscript";

std::string position_text(std::size_t position) { return std::to_string(position); }

// The error carries two identifiers: reported_as is the one it is reported under, while component
// and id name the specific text to look up.
[[noreturn]] void raise(const char* reported_as, const char* component, const char* id, std::string prefix)
{
    throw SubscriptError(reported_as, resource_core::BaseMsgID(component, id, 0), std::move(prefix));
}

}  // namespace

SubscriptError::SubscriptError(const std::string& reported_as, const resource_core::BaseMsgID& id,
                               std::string prefix)
    : Exception(reported_as, id), prefix_(std::move(prefix))
{
}

std::u16string SubscriptError::GetUnicodeMessageTxt() const
{
    return fl::i18n::utf8_to_ustring(prefix_) + fl::i18n::MessageCatalog::get_message(GetBaseMsgIDObj());
}

void BadSubscriptHandler::InitializeInvalidIndexHandler(std::size_t subscript_count, std::size_t first_position)
{
    count_ = subscript_count;
    position_ = first_position;
    ndims_ = 0;
    dims_ = nullptr;
}

void BadSubscriptHandler::InitializeIndexExceedsBoundsHandler(std::size_t subscript_count, std::size_t ndims,
                                                              const std::uint64_t* dims, std::size_t first_position)
{
    count_ = subscript_count;
    position_ = first_position;
    // Without a dimension list the count is forced to 0, which makes the exceeds error leave out
    // its "of 2x3" part and never read dims_.
    ndims_ = dims != nullptr ? ndims : 0;
    dims_ = dims;
}

void BadSubscriptHandler::ThrowInvalidIndexError() const
{
    raise(reported_badsubscript, "NUMORA:matrix", "badTypeIndices",
          "Index in position " + position_text(position_) + " is invalid. ");
}

void BadSubscriptHandler::ThrowIndexTooLargeError() const
{
    // Reported under its own (two-part) identifier.
    const resource_core::BaseMsgID id("NUMORA:legacy_two_part", "pmaxsize", 0);
    throw SubscriptError(foundation::core::except::IMsgIDException::get_error_id(id), id,
                         "Index in position " + position_text(position_) + " is too large. ");
}

void BadSubscriptHandler::ThrowIndexExceedsDimensionsError(IndicesType type) const
{
    // For position 2 of a 2x3 array the prefix becomes "Index in position 2 exceeds array bounds
    // of 2x3. ", with a trailing space because the catalog text follows directly.
    std::string prefix = type == IndicesType::Logical ? "Logical index in position " : "Index in position ";
    prefix += position_text(position_);
    prefix += " exceeds array bounds";
    if (ndims_ > 0) {
        prefix += " of ";
        for (std::size_t i = 0; i < ndims_; ++i) {
            if (i > 0) {
                prefix += 'x';
            }
            prefix += std::to_string(dims_[i]);
        }
    }
    prefix += ". ";
    raise(reported_badsubscript, "NUMORA:matrix", "indexExceedsDims", std::move(prefix));
}

void BadSubscriptHandler::ThrowIndexTooLargeOrIndexExceedsDimension(IndicesType type) const
{
    // The choice and both throws are virtual calls, so an override of any of them also takes
    // effect here.
    if (IsThrowIndexExceedsDimension()) {
        ThrowIndexExceedsDimensionsError(type);
    }
    ThrowIndexTooLargeError();
    // An override that returns breaks the contract every caller relies on.
    std::abort();
}

bool BadSubscriptHandler::IsThrowIndexExceedsDimension() const { return throw_exceeds.load(std::memory_order_relaxed); }

namespace test {
void set_throw_index_exceeds_dimension(bool on) { throw_exceeds.store(on, std::memory_order_relaxed); }
}  // namespace test

}  // namespace Tarnwheel::indexing::utilities

namespace Tarnwheel::dko {
namespace {

// Slots of these two kinds take their extent from the right-hand side when matching with resize;
// the second marks an extent of 0.
constexpr std::int32_t kind_colon = -1;
constexpr std::int32_t kind_empty_colon = -2;

[[noreturn]] void raise_mismatch()
{
    const resource_core::BaseMsgID id("NUMORA:legacy_two_part", "subsassigndimmismatch", 0);
    throw foundation::core::except::Exception<resource_core::BaseMsgID>(id);
}

}  // namespace

IndexInfo::IndexInfo(std::size_t n, bool has_field_slot)
    : kinds(inline_kinds_), neededExtents(inline_needed_), counts(inline_counts_), base(has_field_slot ? 1 : 0),
      slots(n)
{
    if (n > inline_slots) {
        // One block for the three arrays: counts and extents first (8-byte
        // aligned), the 4-byte kinds last.
        constexpr std::size_t per_slot = 2 * sizeof(std::size_t) + sizeof(std::int32_t);
        if (n > SIZE_MAX / per_slot) {
            throw std::bad_alloc();
        }
        // calloc supplies the zeroed start that the memsets give the inline arrays. With 8-byte
        // sizes, 12 slots take 240 bytes: counts at offset 0, extents at 96 and kinds at 192.
        heap_ = std::calloc(n, per_slot);
        if (heap_ == nullptr) {
            throw std::bad_alloc();
        }
        counts = static_cast<std::size_t*>(heap_);
        neededExtents = counts + n;
        kinds = reinterpret_cast<std::int32_t*>(neededExtents + n);
    } else {
        std::memset(inline_kinds_, 0, sizeof inline_kinds_);
        std::memset(inline_needed_, 0, sizeof inline_needed_);
        std::memset(inline_counts_, 0, sizeof inline_counts_);
    }
}

IndexInfo::IndexInfo(std::size_t n, const RHSInfo& rhs, bool has_field_slot) : IndexInfo(n, has_field_slot)
{
    rhs_ = &rhs;  // NOLINT(cppcoreguidelines-prefer-member-initializer): the constructor delegates
}

// With inline slots heap_ is null, and freeing null does nothing.
IndexInfo::~IndexInfo() { std::free(heap_); }

bool IndexInfo::MatchAndResizeIndicesToRHSDimensions()
{
    if (rhs_ == nullptr || rhs_->dimsIncomplete) {
        return false;
    }
    std::uint64_t rhs_numel = 1;
    for (std::uint64_t d = 0; d < rhs_->ndims; ++d) {
        rhs_numel *= rhs_->dims[d];
    }
    // A single-element right-hand side fits any selection, so colon slots then keep the counts
    // they already have.
    if (rhs_numel != 1) {
        std::uint64_t next = 0;  // the next right-hand-side dimension to pair
        // Yields the next right-hand-side extent that is not 1, or 1 once none are left. For a
        // 1x3x4 right-hand side, successive calls give 3, 4, 1.
        auto take = [&]() -> std::uint64_t {
            while (next < rhs_->ndims && rhs_->dims[next] == 1) {
                ++next;
            }
            return next < rhs_->ndims ? rhs_->dims[next++] : 1;
        };
        for (std::size_t s = base; s < slots; ++s) {
            if (kinds[s] == kind_colon || kinds[s] == kind_empty_colon) {
                const std::uint64_t e = take();
                counts[s] = e;
                neededExtents[s] = e;
                // The kind follows the new extent in both directions, so an empty colon that
                // receives a non-zero extent becomes an ordinary one.
                kinds[s] = e != 0 ? kind_colon : kind_empty_colon;
            } else if (counts[s] != 1) {
                // An indexed slot uses up a dimension too, so that later colons pair with the
                // right one. Against 2x5, a slot of count 2 followed by a colon gives the colon 5.
                // Slots of count 1 use none, as in the check below.
                take();
            }
        }
    }
    // This must follow the resize, since it compares the counts just written. Its result can be
    // ignored because it either returns true or throws.
    MatchIndicesToRHSDimensions();
    for (std::size_t s = base; s < slots; ++s) {
        // A zero count selects no elements, so there is nothing to copy even when the shapes
        // agree.
        if (counts[s] == 0) {
            return false;
        }
    }
    return true;
}

bool IndexInfo::MatchIndicesToRHSDimensions() const
{
    if (rhs_ == nullptr) {
        return true;
    }
    std::uint64_t rhs_numel = 1;
    std::uint64_t rhs_nonsingleton = 0;
    for (std::uint64_t d = 0; d < rhs_->ndims; ++d) {
        rhs_numel *= rhs_->dims[d];
        rhs_nonsingleton += rhs_->dims[d] != 1 ? 1 : 0;
    }
    if (rhs_numel == 1) {
        return true;
    }
    // The selection's non-singleton counts against the right-hand side's
    // non-singleton dimensions, in order.
    std::uint64_t sel_numel = 1;
    std::uint64_t sel_nonsingleton = 0;
    bool same = true;
    std::uint64_t d = 0;
    // Counts of 1 are skipped on both sides, so a 1x4 selection accepts a 4x1 right-hand side. A
    // count of 0 is not skipped and must meet a dimension of 0.
    for (std::size_t s = base; s < slots; ++s) {
        sel_numel *= counts[s];
        if (counts[s] == 1) {
            continue;
        }
        ++sel_nonsingleton;
        while (d < rhs_->ndims && rhs_->dims[d] == 1) {
            ++d;
        }
        if (d >= rhs_->ndims || rhs_->dims[d] != counts[s]) {
            same = false;
        }
        ++d;
    }
    // Comparing the totals catches right-hand-side dimensions the loop never reached: a selection
    // of 2 against 2x3 leaves same true, but the totals are 1 and 2.
    if (same && sel_nonsingleton == rhs_nonsingleton) {
        return true;
    }
    if (sel_nonsingleton <= 1 && rhs_nonsingleton <= 1 && sel_numel == rhs_numel) {
        return true;
    }
    raise_mismatch();
}

}  // namespace Tarnwheel::dko
