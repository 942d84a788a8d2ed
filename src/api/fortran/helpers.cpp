/*
 * Carries out the work behind the Fortran entries that is more than a plain forward: block copies,
 * field-name lists, character matrices and text, subscripts and class names. Fortran conventions
 * (blank padding, explicit lengths, 1-based indices) are turned into those of the C interface,
 * which then does the array operation. The 700 forms raise when a size does not fit an int, while
 * the 730 forms work in 64 bits; both share the same inner helpers where they can. Sizes are
 * checked before memory is allocated or the caller's buffer is written.
 */
#include <cctype>
#include <climits>
#include <memory>

#include <boost/container/small_vector.hpp>

#include "access/accessors.h"
#include "api/compat32.h"
#include "api/fortran/fortran.h"
#include "core/checked_math.h"
#include "data/text/from_text.h"
#include "data/text/to_text.h"
#include "errors/raise.h"
#include "memory/alloc_list.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "ry/operations.h"

namespace matrix::published::fortran {

namespace api = matrix::detail::noninlined::ry_array_api;
namespace c32 = matrix::detail::noninlined::ry_array_compat_32_api;

F4 int_size(std::uint64_t v) { return matrix::detail::to_int_or_raise(v); }

void copy_bytes(void* to, const void* from, std::uint64_t count, std::size_t bytes)
{
    std::uint64_t total = 0;
    // total is meaningful only once the multiplication is known to fit, so this test must come
    // before the copy.
    if (count == 0 || to == nullptr || from == nullptr || matrix::checked::mul_overflows(count, bytes, &total)) {
        return;
    }
    // memmove, because the Fortran buffer and the block may overlap.
    std::memmove(to, from, total);
}

// count is in pairs and pair_bytes covers both parts: 3 pairs of 16 bytes move 48 bytes. A byte
// count that overflows also gives 0 with nothing copied.
int copy_interleaved(void* to, const void* from, const U8* count, std::size_t pair_bytes)
{
    if (to == nullptr || from == nullptr || count == nullptr || *count == 0) {
        return 0;
    }
    std::uint64_t total = 0;
    if (matrix::checked::mul_overflows(*count, pair_bytes, &total)) {
        return 0;
    }
    std::memmove(to, from, total);
    return 1;
}

// One block holds all the names in slots of len + 1 bytes. With count 2 and len 5, "ab   cd   "
// gives "ab" at byte 0 and "cd" at byte 6.
FieldNames::FieldNames(int count, const char* chars, FLen len) : count_(count)
{
    if (count <= 0) {
        return;
    }
    const std::size_t l = length(len), f = static_cast<std::size_t>(count);
    std::uint64_t bytes = 0;
    // Returning here leaves names_ NULL with a positive count, which is how ok() reports the
    // failure.
    if (matrix::checked::mul_overflows(f, l + 1, &bytes)) {
        return;
    }
    names_ = static_cast<const char**>(api::ryCalloc(f, sizeof(char*)));
    block_ = static_cast<char*>(api::ryCalloc(bytes == 0 ? 1 : bytes, 1));
    // ok() looks at names_ alone, so a failure of either allocation has to clear both.
    if (names_ == nullptr || block_ == nullptr) {
        api::ryFree(static_cast<void*>(names_));
        api::ryFree(block_);
        names_ = nullptr;
        block_ = nullptr;
        return;
    }
    for (std::size_t r = 0; r < f; ++r) {
        char* name = block_ + r * (l + 1);
        const char* element = chars + r * l;
        // No terminator is written: the zeroed slot supplies it, and its extra byte covers a name
        // that fills the whole element.
        for (std::size_t j = 0; j < l && element[j] != ' '; ++j) {
            name[j] = element[j];
        }
        names_[r] = name;
    }
}

// The pointers from get() end here, so the object must outlive the creator call that reads them.
FieldNames::~FieldNames()
{
    api::ryFree(static_cast<void*>(names_));
    api::ryFree(block_);
}

namespace {
struct Destroy {
    void operator()(ryArray* a) const { matrix::destroyArray(a); }
};

// Row r of the matrix is string r: character j of string r (index r x L + j
// of the temporary row) goes to element r + j x m. What the conversion did
// not produce (multi-byte input gives fewer characters) is blank.
void fill_char_matrix(ryArray* matrix, const ryArray* row, std::uint64_t m, std::uint64_t l)
{
    // For m = 2, l = 3 and "abcdef", the b (r = 0, j = 1) is read at 1 and stored at 2, and the f
    // (r = 1, j = 2) is read at 5 and stored at 1 + 2 x 2 = 5.
    const std::uint64_t have = api::ryGetNumberOfElements(row);
    const ryChar* from = api::ryGetChars(row);
    ryChar* to = api::ryGetChars(matrix);
    for (std::uint64_t r = 0; r < m; ++r) {
        for (std::uint64_t j = 0; j < l; ++j) {
            const std::uint64_t at = r * l + j;
            to[r + j * m] = at < have ? from[at] : ryChar(' ');
        }
    }
}

// The callbacks let the 700 and 730 forms create through their own interfaces. The temporary row
// has an owner before the matrix is made, so it is released on every return; NULL from either
// callback gives NULL.
template <class MakeRow, class MakeMatrix>
ryArray* char_matrix(std::uint64_t m, std::uint64_t l, MakeRow&& make_row, MakeMatrix&& make_matrix)
{
    std::unique_ptr<ryArray, Destroy> row(make_row());
    if (row == nullptr) {
        return nullptr;
    }
    ryArray* matrix = make_matrix();
    if (matrix != nullptr) {
        fill_char_matrix(matrix, row.get(), m, l);
    }
    return matrix;
}
}  // namespace

ryArray* char_matrix_700(F4 m, const char* chars, FLen len)
{
    std::uint64_t total = 0;
    // The sign is tested before the cast, which would turn -1 into a huge count. Past this check
    // total fits an int, so the later narrowing loses nothing.
    if (m < 0 || matrix::checked::mul_overflows(static_cast<std::uint64_t>(m), length(len), &total) ||
        total > INT_MAX) {
        matrix::detail::raise_p64bitsize();
    }
    return char_matrix(
        static_cast<std::uint64_t>(m), length(len),
        [&] { return c32::ryCreateStringFromNChars(chars, static_cast<int>(total)); },
        [&] { return c32::ryCreateNumericMatrix(m, len, ryCHAR_CLASS, ryREAL); });
}

ryArray* char_matrix_730(U8 m, const char* chars, FLen len)
{
    std::uint64_t total = 0;
    // m is unsigned here, so only a product beyond 64 bits is refused, with a different error from
    // the 700 form.
    if (matrix::checked::mul_overflows(m, length(len), &total)) {
        ryErrMsgId(NUMORA::legacy_two_part::pmaxsize{});
    }
    return char_matrix(
        m, length(len), [&] { return api::ryCreateStringFromNChars(chars, total); },
        [&] { return api::ryCreateNumericMatrix(m, length(len), ryCHAR_CLASS, ryREAL); });
}

namespace {
// n characters wanted, len bytes of buffer: what fits, the rest blank; 1
// when cut.
F4 read_text(const ryArray* a, char* text, std::size_t len, std::uint64_t n)
{
    if (len < n) {
        api::deprecated::ryGetNChars(a, text, len);
        return 1;
    }
    const int got = api::deprecated::ryGetNChars(a, text, len);
    // got can differ from n, so the padding starts at what was really delivered: 5 characters in a
    // buffer of 8 leave 3 blanks and give 0. A negative got blanks the whole buffer and, as a huge
    // unsigned value, gives 1 below.
    const std::size_t kept = got < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(got), len);
    std::memset(text + kept, ' ', len - kept);
    return static_cast<std::size_t>(got) > len ? 1 : 0;
}
}  // namespace

F4 get_string_700(const ryArray* a, char* text, FLen len)
{
    // Not a char array: the status is 1 and text stays untouched.
    if (a == nullptr || !api::ryIsChar(a)) {
        return 1;
    }
    std::uint64_t n = 0;
    if (matrix::checked::mul_overflows(api::ryGetM(a), api::ryGetN(a), &n) || n > INT_MAX) {
        matrix::detail::raise_p64bitsize();
    }
    return read_text(a, text, length(len), n);
}

F4 get_string_730(const ryArray* a, char* text, FLen8 len)
{
    if (a == nullptr || a->class_id_ != ryCHAR_CLASS) {
        return 1;
    }
    // A negative length counts as an empty buffer, so a non-empty array then reports 1.
    return read_text(a, text, len < 0 ? 0 : static_cast<std::size_t>(len), api::ryGetNumberOfElements(a));
}

F4 calc_single_subscript_700(const ryArray* a, F4 count, const F4* subs)
{
    // A zero-based copy, as the caller's list is const. For a 3 x 4 array, subscripts (2, 3)
    // become (1, 2), offset 1 + 2 x 3 = 7, result 8. A count below 1 gives 1.
    boost::container::small_vector<int, 10> list(count > 0 ? static_cast<std::size_t>(count) : 0);
    for (std::size_t d = 0; d < list.size(); ++d) {
        list[d] = subs[d] - 1;
    }
    return c32::ryCalcSingleSubscript(a, count, list.empty() ? nullptr : list.data()) + 1;
}

U8 calc_single_subscript_730(const ryArray* a, U8 count, const U8* subs)
{
    // Subscripts beyond the array's dimensions are ignored, which also keeps a huge count from
    // sizing the list.
    const std::size_t n = count < 1 ? 0 : std::min<U8>(count, api::ryGetNumberOfDimensions(a));
    boost::container::small_vector<ztIndex, 10> list(n);
    for (std::size_t d = 0; d < n; ++d) {
        list[d] = subs[d] - 1;
    }
    return api::ryCalcSingleSubscript(a, n, list.data()) + 1;
}

ryArray* create_string(const char* text, FLen len)
{
    std::size_t n = length(len);
    // Only trailing blanks go: "ab c  " keeps 4 characters, and all-blank text gives length 0.
    while (n > 0 && text[n - 1] == ' ') {
        --n;
    }
    return api::ryCreateStringFromNChars(text, n);
}

void field_name_by_number(char* result, FLen rlen, const ryArray* a, F4 k)
{
    const char* name = nullptr;
    // k is 1-based; outside the range, name stays NULL and is passed on as such.
    if (k >= 1 && k <= api::ryGetNumberOfFields(a)) {
        name = api::ryGetFieldNameByNumber(a, k - 1);
    }
    utC2fstr(name, result, length(rlen));
}

F4 class_id_from_class_name(const char* name, FLen len)
{
    // Lower-casing works on the local copy, never the caller's text. The unsigned char cast is
    // needed because tolower is undefined for negative values.
    Name n(name, len);
    for (char* c = n.text; *c != 0; ++c) {
        *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    return api::ryClassIDFromClassName(n);
}

void create_full() { ryErrMsgId(NUMORA::legacy_two_part::err_function_obsolete{}); }

}  // namespace matrix::published::fortran
