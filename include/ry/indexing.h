// Subscripted reference and assignment as the host calls them: B = A(subs),
// A(subs) = B with growth and fill, structure reference and assignment, the
// scalar expansion of a struct right-hand side and the resize entry point.
// Subscripts are one-based index arrays, logical masks, colon objects or the
// char ':'; errors are raised as the library's exceptions. Also the indexing
// services of the host's execution engine: one subscript to zero-based
// indices, the fit of a two-dimensional indexed assignment's counts to its
// right-hand side, and the two generic subscript errors.
#pragma once
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <type_traits>
#include <utility>

#include "ry.h"
#include "ry/array_ptr.h"
#include "ry/export.h"

namespace matrix {

// One subscript array per dimension position, in dimension order: a view of
// the caller's pointers (they must outlive the call), made from a pointer and
// a count or from any contiguous container of array pointers. A class of its
// own rather than std::span, so that the host interface stays C++17.
class Subscripts {
public:
    constexpr Subscripts() noexcept = default;
    constexpr Subscripts(const ryArray_tag* const* data, std::size_t size) noexcept : data_(data), size_(size) {}
    template <class Container,
              class = std::enable_if_t<std::is_convertible_v<decltype(std::data(std::declval<const Container&>())),
                                                             const ryArray_tag* const*>>>
    constexpr Subscripts(const Container& c) noexcept : data_(std::data(c)), size_(std::size(c))
    {
    }

    constexpr const ryArray_tag* const* data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr const ryArray_tag* const& operator[](std::size_t i) const noexcept { return data_[i]; }
    constexpr const ryArray_tag* const* begin() const noexcept { return data_; }
    constexpr const ryArray_tag* const* end() const noexcept { return data_ + size_; }

private:
    const ryArray_tag* const* data_ = nullptr;
    std::size_t size_ = 0;
};

// Where the elements that growth creates come from: fill takes the left-hand
// side and returns an array of its class whose first element is the value;
// an empty fill means zero. flags' first byte goes to an opaque subsystem.
struct DefaultFillValueGetter {
    std::uint32_t flags = 0;
    std::function<unique_ryarray_ptr(const ryArray_tag&)> fill;
};

// Assign: grow, fill and copy the right-hand side; GrowAndFill: only grow
// and fill (nothing is copied).
enum class SubscriptedAssignmentBehavior : int { GrowAndFill = 0, Assign = 1 };

// The elements of source that subs select, in source's class: one subscript
// indexes linearly, several dimension by dimension. A struct or object source
// gives structureReference(source, subs, 0). source is not changed.
RY_HOST_API unique_ryarray_ptr subscriptedReference(const ryArray_tag& source, Subscripts subs);
// field 0: the selected elements as a struct (object) array; field f >= 1:
// field f of each selected element as a cell array (a column for one
// subscript). A field number above the field count raises.
RY_HOST_API unique_ryarray_ptr structureReference(const ryArray_tag& source, Subscripts subs, std::size_t field);

}  // namespace matrix

namespace matrix::detail::noninlined::ry_array_api {

// The references above over (count, pointer) subscripts; the result has
// temporary scope.
RY_HOST_API ryArray_tag* rySubscriptedReference(const ryArray_tag* source, std::size_t n,
                                                const ryArray_tag* const* subs);
RY_HOST_API ryArray_tag* ryStructureReference(const ryArray_tag* source, std::size_t n,
                                              const ryArray_tag* const* subs, std::size_t field);

// lhs(subs) = rhs in place (lhs keeps its header address), growing lhs first
// where a subscript reaches past it; {changed, fill array an opaque lhs
// still has to spread}. On an error lhs is as it was, except that a failed
// element store leaves it grown.
RY_HOST_API std::pair<bool, unique_ryarray_ptr> rySubscriptedAssignmentWithFiller(
    ryArray_tag& lhs, const matrix::Subscripts& subs, const ryArray_tag& rhs,
    const matrix::DefaultFillValueGetter& getter, matrix::SubscriptedAssignmentBehavior behavior);
// The same with zero fill.
RY_HOST_API void rySubscriptedAssignment(ryArray_tag& lhs, const matrix::Subscripts& subs, const ryArray_tag& rhs);
RY_HOST_API void rySubscriptedAssignment(ryArray_tag* lhs, std::size_t n, const ryArray_tag* const* subs,
                                         const ryArray_tag* rhs);

// lhs(subs) = rhs for a struct or object lhs (or an empty placeholder), or
// lhs(subs).(field fieldNumber) = rhs for fieldNumber >= 1; field values are
// shared, never deep-copied. True when lhs grew or was replaced.
RY_HOST_API bool ryStructureAssignment(ryArray_tag& lhs, const matrix::Subscripts& subs, const ryArray_tag& rhs,
                                       std::size_t fieldNumber);
// The one-element struct s expanded to the shape that subs select in target:
// s itself for one element, else a new struct in temporary scope whose
// elements share s's values.
RY_HOST_API ryArray_tag* ryScalarExpan(ryArray_tag* s, ryArray_tag* target, ryArray_tag** subs, std::size_t n);

// a(subs) = [] in place: one subscript other than ':' names what goes, along
// its dimension (one subscript: linearly). Element pointers of cells,
// structs and opaque arrays move (survivors keep their identity); deleted
// elements are released. Refusals come before any element moves.
RY_HOST_API void rySubscriptedDelete(ryArray_tag* a, std::size_t n, const ryArray_tag* const* subs);

// Gives a the n listed dimensions, every element keeping its subscripts (a
// vector target keeps the linear order) and new elements zero; an equal
// element count only changes the dimensions. A shrink raises.
RY_HOST_API void ryResizeArray(ryArray_tag* a, std::size_t n, const std::size_t* dims);

// The number of indices that subscript s at one-based position k of n stands
// for in a; false (count 0) for a subscript class that cannot index.
RY_HOST_API bool rySubsCount(const ryArray_tag* a, const ryArray_tag* s, std::uint64_t k, std::uint64_t n,
                             std::uint64_t* count);
// The zero-based slot of the element one value per subscript addresses
// (field fieldNumber of it when not 0): false with *linear set, or true with
// the first subscript that exceeds its extent in *badPosition. The
// ForAssignment form reports only invalid values, not bounds.
RY_HOST_API bool ryScalarRefConst(std::uint64_t* linear, std::uint64_t* badPosition, const ryArray_tag* a,
                                  std::uint64_t n, const ryArray_tag* const* subs, std::uint64_t fieldNumber);
RY_HOST_API bool ryScalarRefConst(std::uint64_t* linear, const ryArray_tag* a, std::uint64_t n,
                                  const ryArray_tag* const* subs, std::uint64_t fieldNumber);
RY_HOST_API bool ryScalarRefForAssignment(std::uint64_t* linear, std::uint64_t* badPosition, const ryArray_tag* a,
                                          std::uint64_t n, const ryArray_tag* const* subs, std::uint64_t fieldNumber);
// The slot for an assignment into a cell (or a struct field, fieldNumber >=
// 1), growing a first when a subscript reaches past it (*grew); an empty
// array of another class becomes a cell. New slots are NULL. Other arrays
// are refused before anything changes.
RY_HOST_API std::uint64_t ryScalarRef(ryArray_tag* a, std::uint64_t n, const ryArray_tag* const* subs,
                                      std::uint64_t fieldNumber, bool keepElements, bool* grew);

// Growth in place for appending (new positions zero, nothing shrinks; the
// caller's m, n must be the array's own, else "NUMORA:index:dimensionsDoNotMatch").
// The matrix form grows a double array to at least requiredM x requiredN;
// the vector forms grow a vector to at least required elements and give
// false, unchanged, for a non-vector (and, numeric form, a class other than
// char or numeric). makeComplex makes the array complex first (never char).
RY_HOST_API void ryResizeDoubleMatrix(ryArray_tag* a, std::uint64_t m, std::uint64_t n, std::uint64_t requiredM,
                                      std::uint64_t requiredN, bool makeComplex);
RY_HOST_API bool ryResizeDoubleVector(ryArray_tag* a, std::uint64_t m, std::uint64_t n, std::uint64_t required,
                                      bool makeComplex);
RY_HOST_API bool ryResizeNumericVector(ryArray_tag* a, std::uint64_t m, std::uint64_t n, std::uint64_t required,
                                       bool makeComplex);

// a(subs) = value at n zero-based subscripts, growing a with zero fill where
// a subscript lies past it. The overload must match a's class (bool:
// logical, char16_t: char, the integer types by width and signedness,
// float: single, double: double, the complex types: single or double), else
// "NUMORA:index:classMismatch" before anything changes. A complex value with
// a nonzero (or NaN) imaginary part makes a complex; all-zero imaginary parts
// make it real again.
#define RY_DECLARE_SCALAR_ASSIGNMENT(T) \
    RY_HOST_API void ryScalarSubscriptedAssignment(ryArray_tag* a, const std::size_t* subs, std::size_t n, T value);
RY_DECLARE_SCALAR_ASSIGNMENT(bool)
RY_DECLARE_SCALAR_ASSIGNMENT(char16_t)
RY_DECLARE_SCALAR_ASSIGNMENT(signed char)
RY_DECLARE_SCALAR_ASSIGNMENT(unsigned char)
RY_DECLARE_SCALAR_ASSIGNMENT(short)
RY_DECLARE_SCALAR_ASSIGNMENT(unsigned short)
RY_DECLARE_SCALAR_ASSIGNMENT(int)
RY_DECLARE_SCALAR_ASSIGNMENT(unsigned int)
RY_DECLARE_SCALAR_ASSIGNMENT(long)
RY_DECLARE_SCALAR_ASSIGNMENT(unsigned long)
RY_DECLARE_SCALAR_ASSIGNMENT(float)
RY_DECLARE_SCALAR_ASSIGNMENT(double)
RY_DECLARE_SCALAR_ASSIGNMENT(const std::complex<float>&)
RY_DECLARE_SCALAR_ASSIGNMENT(const std::complex<double>&)
#undef RY_DECLARE_SCALAR_ASSIGNMENT

}  // namespace matrix::detail::noninlined::ry_array_api

// What ryHandleSubscriptError raises.
enum rySubscriptErrorCode : std::int32_t {
    ryIndexExceedsDimsError = 0,
    ryBadTypeIndicesError = 1,
};

namespace matrix::detail::noninlined::ry_array_api {
// Converts *subscript (one-based positions, logical masks or ':') for an
// extent: -1 for ':' (count = needed extent = extent), 0 for explicit
// positions (*indices: a new vector of *count zero-based positions, freed
// with ryFreeEx), 1 for an empty selection (*indices NULL). The extent is not
// enforced: the caller compares *neededExtent. An invalid value raises
// "NUMORA:badsubscript" (position 1 in the text); nothing is handed out then.
RY_HOST_API std::int32_t ryConvertToIndex(const ryArray* const* subscript, std::uint64_t extent,
                                          std::uint64_t* count, std::uint64_t* neededExtent,
                                          std::uint64_t** indices);
// Whether a rhsRows x rhsCols right-hand side fits the selected row and
// column counts; counts flagged open are filled from the right-hand side.
// Never raises.
RY_HOST_API bool ryMatch2DIndicesForIndexedAssignment(std::uint64_t* rowCount, std::uint64_t* colCount,
                                                      std::uint64_t rhsRows, std::uint64_t rhsCols, bool rowOpen,
                                                      bool colOpen);
// Code 1: "NUMORA:matrix:badTypeIndices", any other: "NUMORA:matrix:indexExceedsDims",
// both reported as "NUMORA:badsubscript".
[[noreturn]] RY_HOST_API void ryHandleSubscriptError(rySubscriptErrorCode code);
}  // namespace matrix::detail::noninlined::ry_array_api
