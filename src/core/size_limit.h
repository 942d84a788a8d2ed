// Size limits of array creation.
//
// Hard caps: element counts and byte counts stay below 2^48 (otherwise
// "NUMORA:legacy_two_part:pmaxsize"). The soft limit, the size-limit
// preference, refuses arrays larger than a percentage of physical memory
// while the host has it switched on ("NUMORA:array:SizeLimitExceeded",
// logged with a stack trace on "matrix::sizelimit").
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "errors/msgid.h"
#include "except/except.h"
#include "ry.h"
#include "ry/creation.h"

// matrix::ArraySizeLimit, the host's size-limit preference, is declared in
// ry/creation.h.

namespace matrix::internal {

// "NUMORA:array:SizeLimitExceeded" with the dimension text, the requested
// size and the limit (both in GB with one decimal). Constructing one logs the
// refused request with the caller's stack on "matrix::sizelimit".
class SizeLimitExceeded
    : public foundation::core::except::Exception<NUMORA::array::SizeLimitExceeded, std::exception, void> {
public:
    using Base = foundation::core::except::Exception<NUMORA::array::SizeLimitExceeded, std::exception, void>;
    SizeLimitExceeded(std::span<const std::uint64_t> dims, std::uint64_t requested, std::uint64_t limit);
    foundation::core::except::IException* clone() const override;
    [[noreturn]] void rethrow() const override;

    static NUMORA::array::SizeLimitExceeded makeMessage(std::span<const std::uint64_t> dims,
                                                        std::uint64_t requested, std::uint64_t limit);
};

}  // namespace matrix::internal

namespace matrix::detail {

// 2^48: element and byte counts must stay below it.
inline constexpr std::uint64_t max_array_count = std::uint64_t{1} << 48;

// A sparse or struct request examined before anything is allocated.
struct AllocationRequest {
    const std::uint64_t* dims = nullptr;
    std::size_t ndims = 0;
    std::int32_t class_id = 0;
    std::int32_t complexity = 0;  // 1: complex
    bool sparse = false;
    std::uint64_t nzmax = 0;
    const char* const* field_names = nullptr;
    std::uint64_t nfields = 0;
};

// Current limit in bytes, 0 for none. One atomic load; builds the state on
// first use.
std::uint64_t size_limit_bytes();
// Product of the dimensions saturating at 2^64-1; 0 for an empty list.
std::uint64_t saturating_numel(const std::uint64_t* dims, std::size_t ndims);
// The same product; 2^48 or more raises "NUMORA:legacy_two_part:pmaxsize".
std::uint64_t checked_numel(const std::uint64_t* dims, std::size_t ndims);
// Element count after the element cap, the byte cap (count x element_size)
// and the preference; throws the caps' error or SizeLimitExceeded.
std::uint64_t check_creation_size(const std::uint64_t* dims, std::size_t ndims, std::size_t element_size);
// Throws SizeLimitExceeded when the request's bytes exceed the preference.
void check_allocation_request(const AllocationRequest& r);

}  // namespace matrix::detail

// The published checks: they create nothing. The throwing forms return the
// element count; the _nothrow forms return true and store the count through
// out (when not NULL), or false after catching any exception (with the out
// value rule of each).
namespace matrix::detail::noninlined::ry_array_api {
std::uint64_t ryCheckDimForIndexing(const std::uint64_t* dims, std::size_t ndims);
// On failure stores 2^48-1.
bool ryCheckDimForIndexing_nothrow(const std::uint64_t* dims, std::size_t ndims, std::uint64_t* out);
std::uint64_t ryCheckMNForIndexing(std::uint64_t m, std::uint64_t n);
// On failure stores 2^48-1.
bool ryCheckMNForIndexing_nothrow(std::uint64_t m, std::uint64_t n, std::uint64_t* out);
std::uint64_t ryCheckDim(const std::uint64_t* dims, std::size_t ndims, std::size_t element_size);
// On failure leaves out unchanged.
bool ryCheckDim_nothrow(const std::uint64_t* dims, std::size_t ndims, std::size_t element_size,
                                  std::uint64_t* out);
std::uint64_t ryCheckMN(std::uint64_t m, std::uint64_t n, std::size_t element_size);
// On failure stores 2^48-1.
bool ryCheckMN_nothrow(std::uint64_t m, std::uint64_t n, std::size_t element_size, std::uint64_t* out);
// Class forms: element size 0 for struct, else the class's (complex when
// complexity is 1). On failure the _nothrow forms leave out unchanged.
std::uint64_t ryCheckDim(const std::uint64_t* dims, std::size_t ndims, ryClassID c, ryComplexity cx);
bool ryCheckDim_nothrow(const std::uint64_t* dims, std::size_t ndims, ryClassID c, ryComplexity cx,
                                  std::uint64_t* out);
std::uint64_t ryCheckMN(std::uint64_t m, std::uint64_t n, ryClassID c, ryComplexity cx);
bool ryCheckMN_nothrow(std::uint64_t m, std::uint64_t n, ryClassID c, ryComplexity cx, std::uint64_t* out);
}  // namespace matrix::detail::noninlined::ry_array_api
