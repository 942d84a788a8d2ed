/*
 * Checks names against the field-name rules, cuts names that are too long, and raises an error for
 * a list of field names that holds an invalid or repeated one. The validity checks rest on one
 * scan that counts the leading characters that fit; a name passes when that count equals its
 * length and the length is within the limit.
 */
#include "data/fields/names.h"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <cstring>

#include "core/field_names.h"
#include "errors/msgid.h"
#include "errors/raise.h"
#include "errors/warning.h"
#include "i18n/i18n.h"
#include "i18n/lcctype.h"

namespace api = matrix::detail::noninlined::ry_array_api;

namespace {

// Orders C strings by content; comparing the pointers would not bring equal names from different
// buffers together.
struct LessByBytes {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

}  // namespace

namespace matrix::detail::noninlined::ry_array_api {

bool ryIsValidFirstCharInNufName(char c) { return fl::i18n::lcctype::isalpha_ascii(c); }

bool ryIsValidSubsequentCharInNufName(char c) { return fl::i18n::lcctype::isalnum_ascii(c) || c == '_'; }

std::size_t ryIsValidNufNamePartCount(const char* s, std::size_t n)
{
    if (s == nullptr || n == 0 || !ryIsValidFirstCharInNufName(s[0])) {
        return 0;
    }
    std::size_t i = 1;
    while (i < n && ryIsValidSubsequentCharInNufName(s[i])) {
        ++i;
    }
    return i;
}

std::size_t ryIsValidNufNameCount(const char* s) { return ryIsValidNufNamePartCount(s, s != nullptr ? std::strlen(s) : 0); }

bool ryIsValidNufNamePart(const char* s, std::size_t n)
{
    // The scan of "a1_b-c" stops at '-' and gives 4, not 6, so that name fails.
    return n >= 1 && n <= nuf_name_max_length && ryIsValidNufNamePartCount(s, n) == n;
}

bool ryIsValidNufName(const char* s) { return s != nullptr && ryIsValidNufNamePart(s, std::strlen(s)); }

bool ryIsValidNufName(const std::string& s) { return ryIsValidNufNamePart(s.data(), s.size()); }

bool ryIsValidNufName(const std::u16string& s) { return ryIsValidNufName(fl::i18n::ustring_to_utf8(s)); }

bool ryTruncateNufName(char* s)
{
    if (s == nullptr || std::strlen(s) <= nuf_name_max_length) {
        return false;
    }
    // The copy takes the warning first; s itself is cut only once that call has returned.
    std::string name = s;
    matrix::internal::truncate_field_name(name);
    s[nuf_name_max_length] = '\0';
    return true;
}

bool ryTruncateNufName(std::string& s) { return matrix::internal::truncate_field_name(s); }

bool ryTruncateNufName(std::u16string& s) { return matrix::internal::truncate_field_name(s); }

}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix {

void check_field_name_set(const char* const* list, std::size_t count)
{
    const std::span<const char* const> names(list, count);
    for (const char* n : names) {
        if (!api::ryIsValidNufName(n)) {
            ryErrMsgId(NUMORA::Cell2Struct::InvalidFieldName{n != nullptr ? n : ""});
        }
    }
    if (names.size() < 2) {
        return;
    }
    // The first pair is compared directly, so a list of two never needs the sort.
    if (std::strcmp(names[0], names[1]) == 0) {
        ryErrMsgId(NUMORA::legacy_two_part::DuplicateFieldName{names[0]});
    }
    if (names.size() == 2) {
        return;
    }
    // Sorting the pointers puts equal names side by side and leaves list alone: {"b", "a", "b"}
    // becomes a, b, b and "b" is reported. Up to 10 names need no heap block.
    boost::container::small_vector<const char*, 10> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end(), LessByBytes{});
    auto dup = std::adjacent_find(sorted.begin(), sorted.end(),
                                  [](const char* a, const char* b) { return std::strcmp(a, b) == 0; });
    if (dup != sorted.end()) {
        ryErrMsgId(NUMORA::legacy_two_part::DuplicateFieldName{*dup});
    }
}

}  // namespace matrix
