// Our stand-ins for the environment's indexing utilities and execution
// engine types that subscripted operations use: the index-error reporter
// BadSubscriptHandler and the per-slot index information IndexInfo with the
// right-hand-side description RHSInfo.
//
// Choices fixed here (the callers rely only on the operations, not on these):
// - An invalid value raises "NUMORA:matrix:badTypeIndices", a value beyond the
//   dimensions "NUMORA:matrix:indexExceedsDims", both reported under the
//   identifier "NUMORA:badsubscript"; a value above 2^48 - 1 raises
//   "NUMORA:legacy_two_part:pmaxsize". The text names the one-based subscript
//   position ("Index in position 2 is invalid. ..."), and for the exceeds
//   error the indexed array's dimensions ("... exceeds array bounds of 2x3. ...")
//   when the handler was given them. The catalog text follows the prefix; it
//   is looked up only when the text is asked for.
// - ThrowIndexTooLargeOrIndexExceedsDimension raises the exceeds error when
//   IsThrowIndexExceedsDimension answers true, the too-large error otherwise;
//   IsThrowIndexExceedsDimension answers true unless a test switched it off
//   (test::set_throw_index_exceeds_dimension, process-wide).
// - Matching: the non-singleton counts of the selection must equal the
//   right-hand side's non-singleton dimensions in order; a scalar right-hand
//   side always fits; a vector fits any vector selection of equal count;
//   anything else raises "NUMORA:legacy_two_part:subsassigndimmismatch". For
//   an open shape the whole-dimension slots (Colon, EmptyColon) first take the
//   right-hand side's non-singleton extents in order (1 once they run out).
// - Ten slots live inline in IndexInfo; more take one heap block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "except/except.h"
#include "resource_core/base_msg_id.h"

namespace Tarnwheel::indexing::utilities {

// Which kind of subscript an exceeds error is about.
enum class IndicesType : int { Numeric = 0, Logical = 1 };

// The exception every handler throw raises: the carried identifier is the
// specific one (badTypeIndices, indexExceedsDims, pmaxsize), GetID() the one
// it is reported under; the text is the position prefix plus the catalog text.
class SubscriptError : public foundation::core::except::Exception<resource_core::BaseMsgID> {
public:
    SubscriptError(const std::string& reported_as, const resource_core::BaseMsgID& id, std::string prefix);
    foundation::core::except::IException* clone() const override { return new SubscriptError(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }
    std::u16string GetUnicodeMessageTxt() const override;
    const std::string& prefix() const { return prefix_; }

private:
    std::string prefix_;
};

// The throws are virtual so that a test can record what a converter reports.
class BadSubscriptHandler {
public:
    BadSubscriptHandler() = default;
    virtual ~BadSubscriptHandler() = default;
    // Value errors only; first_position is the one-based position reported
    // for the first subscript.
    void InitializeInvalidIndexHandler(std::size_t subscript_count, std::size_t first_position);
    // Also describes the indexed array's dimensions in exceeds errors. The
    // dimension list must stay valid while the handler is in use.
    void InitializeIndexExceedsBoundsHandler(std::size_t subscript_count, std::size_t ndims,
                                             const std::uint64_t* dims, std::size_t first_position);
    void IncrementSubscript() { ++position_; }

    [[noreturn]] virtual void ThrowInvalidIndexError() const;
    [[noreturn]] virtual void ThrowIndexTooLargeError() const;
    [[noreturn]] virtual void ThrowIndexExceedsDimensionsError(IndicesType type) const;
    [[noreturn]] virtual void ThrowIndexTooLargeOrIndexExceedsDimension(IndicesType type) const;
    virtual bool IsThrowIndexExceedsDimension() const;

    std::size_t position() const { return position_; }
    std::size_t subscript_count() const { return count_; }

private:
    std::size_t count_ = 0;
    std::size_t position_ = 1;
    std::size_t ndims_ = 0;
    const std::uint64_t* dims_ = nullptr;
};

namespace test {
// What IsThrowIndexExceedsDimension answers for every handler (true at start).
void set_throw_index_exceeds_dimension(bool on);
}  // namespace test

}  // namespace Tarnwheel::indexing::utilities

namespace Tarnwheel::dko {

struct RHSInfo {
    const std::uint64_t* dims = nullptr;
    std::uint64_t ndims = 0;
    bool dimsIncomplete = false;
};

class IndexInfo {
public:
    static constexpr std::size_t inline_slots = 10;
    // Room for n slots (inline up to ten); base is 1 with a field slot.
    // Throws std::bad_alloc when more than ten slots cannot be had. The
    // arrays start zeroed.
    IndexInfo(std::size_t n, bool has_field_slot);
    // The same, matching against rhs (which must outlive this object).
    IndexInfo(std::size_t n, const RHSInfo& rhs, bool has_field_slot);
    ~IndexInfo();
    IndexInfo(const IndexInfo&) = delete;
    IndexInfo& operator=(const IndexInfo&) = delete;

    // Open shape: whole-dimension slots take the right-hand side's extents,
    // then the selection is matched as below. False when nothing is to be
    // copied (a count of 0, or dimensions still incomplete). Raises the
    // mismatch error.
    bool MatchAndResizeIndicesToRHSDimensions();
    // Raises "NUMORA:legacy_two_part:subsassigndimmismatch" when the
    // selection does not fit the right-hand side.
    bool MatchIndicesToRHSDimensions() const;

    std::int32_t* kinds;
    std::size_t* neededExtents;
    std::size_t* counts;
    std::size_t base;
    std::size_t slots;

private:
    const RHSInfo* rhs_ = nullptr;
    void* heap_ = nullptr;
    std::int32_t inline_kinds_[inline_slots];
    std::size_t inline_needed_[inline_slots];
    std::size_t inline_counts_[inline_slots];
};

}  // namespace Tarnwheel::dko
