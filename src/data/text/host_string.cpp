/*
 * Converts between host strings (UTF-8 or other byte text, wide and UTF-16) and char, cell or
 * uint8 arrays, with UTF-16 as the form in the middle. Inward, text becomes UTF-16 units that are
 * laid out as one row, a zero-padded matrix or a cell row; outward, an array is read whole or row
 * by row and then converted. Converter calls run inside a wrapper that rethrows the i18n library's
 * errors as internal exceptions. Overloads without a converter use a UTF-8 one kept per thread, or
 * the shared wide ones. New arrays are returned in owning pointers, so a throw midway releases
 * them.
 */
#include "data/text/host_string.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "memory/scope.h"
#include "memory/create.h"
#include "except/internal_exception.h"

using matrix::unique_ryarray_ptr;

namespace {

// Runs f and returns its result. The dispatcher always leaves by throwing, which is why nothing is
// returned after the catch.
template <class F>
auto converting(F&& f) -> decltype(f())
{
    try {
        return f();
    } catch (...) {
        matrix::detail::char_exception_dispatcher();
    }
}

unique_ryarray_ptr empty_of(ryClassID cls)
{
    const std::uint64_t d[2] = {0, 0};
    return cls == ryCHAR_CLASS ? matrix::detail::do_create_char(d, true)
                               : matrix::detail::do_create_numeric(d, cls, ryREAL);
}

// Each thread builds its own converter on first use, and the reference is good only while that
// thread lives.
const fl::i18n::codecvt_string_to_ustring& utf8_in()
{
    thread_local const fl::i18n::codecvt_string_to_ustring c("UTF-8", true);
    return c;
}
const fl::i18n::codecvt_ustring_to_string& utf8_out()
{
    thread_local const fl::i18n::codecvt_ustring_to_string c("UTF-8", true);
    return c;
}
// Unlike the UTF-8 pair, these two are single objects used by all threads.
const fl::i18n::codecvt_wstring_to_ustring wide_in{};
const fl::i18n::codecvt_ustring_to_wstring wide_out{};

// The inward conversion of one string. UTF-16 input is copied without touching c, so callers may
// pass a null converter for it; for other types c must be valid. Empty text never reaches the
// converter.
template <class S, class C>
std::u16string units(const S& s, const C* c)
{
    if constexpr (std::is_same_v<S, std::u16string>) {
        return s;
    } else {
        return s.empty() ? std::u16string() : converting([&] { return c->convert(s.data(), s.size()); });
    }
}

// A count by maxlen block (char or uint8) with row i holding rows[i].
template <class Unit>
unique_ryarray_ptr matrix_of(const std::vector<std::basic_string<Unit>>& rows, ryClassID cls)
{
    std::size_t width = 0;
    for (const auto& r : rows) {
        width = std::max(width, r.size());
    }
    // Rows that are all empty lose their count: three empty strings give 0 by 0, not 3 by 0.
    if (rows.empty() || width == 0) {
        return empty_of(cls);
    }
    const std::uint64_t m = rows.size();
    const std::uint64_t d[2] = {m, width};
    unique_ryarray_ptr a = cls == ryCHAR_CLASS ? matrix::detail::do_create_char(d, true)
                                               : matrix::detail::do_create_numeric(d, cls, ryREAL);
    auto* out = static_cast<Unit*>(a->pdata_);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < rows[i].size(); ++j) {
            // Column-major: for "ab" and "c", m is 2, so a goes to 0, c to 1 and b to 2, while
            // slot 3 keeps the zero it was created with.
            out[i + j * m] = rows[i][j];
        }
    }
    return a;
}

template <class S, class C>
unique_ryarray_ptr char_matrix(const std::vector<S>& v, const C* c)
{
    std::vector<std::u16string> rows;
    rows.reserve(v.size());
    for (const S& s : v) {
        rows.push_back(units(s, c));
    }
    return matrix_of(rows, ryCHAR_CLASS);
}

// The block is created without zeroing because the copy covers all its units. Empty text gives 0
// by 0, not 1 by 0.
unique_ryarray_ptr row_of(const std::u16string& u)
{
    if (u.empty()) {
        return empty_of(ryCHAR_CLASS);
    }
    const std::uint64_t d[2] = {1, u.size()};
    unique_ryarray_ptr a = matrix::detail::do_create_char(d, false);
    std::memcpy(a->pdata_, u.data(), u.size() * sizeof(char16_t));
    return a;
}

// Gives a 1 by N cell whose elements keep their own lengths, without the padding of char_matrix.
// An empty string becomes a 0 by 0 char element, so positions still match the vector.
template <class S, class C>
unique_ryarray_ptr cell_row(const std::vector<S>& v, const C* c)
{
    const std::uint64_t d[2] = {1, v.size()};
    unique_ryarray_ptr cell = matrix::detail::do_create_cell(d);
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i >= 2147483648u) {
            throw std::overflow_error("create_cell: more than 2^31 - 1 strings");
        }
        // A fresh char row holds no arrays: containment is its member scope.
        unique_ryarray_ptr e = matrix::detail::adoptElementForContainment(row_of(units(v[i], c)));
        // The element is given up only as it enters its slot, so a conversion that throws in a
        // later round leaves no element without an owner.
        static_cast<ryArray_tag**>(cell->pdata_)[i] = e.release();
    }
    return cell;
}

bool is_char(const ryArray* a) { return a != nullptr && a->class_id_ == ryCHAR_CLASS; }

// Copies the units in storage order, whatever the shape: a 2 by 2 array with rows "ab" and "cd"
// reads as "acbd". Embedded zeros are kept. A null, non-char or dataless array reads as empty
// text.
std::u16string whole_text(const ryArray* a)
{
    if (!is_char(a) || a->pdata_ == nullptr) {
        return {};
    }
    const std::uint64_t n = const_cast<ryArray*>(a)->get_number_of_elements();
    return std::u16string(static_cast<const char16_t*>(a->pdata_), n);
}

// The precondition of rows_of, which reads the data pointer unchecked and indexes with two
// dimensions only.
bool is_2d_nonempty(const ryArray* a, ryClassID cls)
{
    return a != nullptr && a->class_id_ == static_cast<int>(cls) && a->number_of_dims() == 2 && a->numel() != 0 &&
           a->pdata_ != nullptr;
}

// Each row has the full n units, padding included: "ab" and "c" stored as a matrix come back as
// "ab" and "c" followed by a zero unit.
template <class Unit>
std::vector<std::basic_string<Unit>> rows_of(const ryArray* a)
{
    const std::uint64_t m = a->get_m();
    const std::uint64_t n = a->get_n();
    const auto* data = static_cast<const Unit*>(a->pdata_);
    std::vector<std::basic_string<Unit>> rows(m, std::basic_string<Unit>(n, Unit{}));
    for (std::uint64_t i = 0; i < m; ++i) {
        for (std::uint64_t j = 0; j < n; ++j) {
            rows[i][j] = data[i + j * m];
        }
    }
    return rows;
}

// A cell gives one string per element in storage order, with an empty one for an element that is
// not char, so indexes stay aligned. A two-dimensional char array gives one string per row.
// Anything else, including an empty char array or one of three dimensions, gives an empty vector.
template <class Out, class Conv>
std::vector<Out> text_array(const ryArray* a, Conv convert)
{
    std::vector<Out> out;
    if (a == nullptr) {
        return out;
    }
    if (a->class_id_ == ryCELL_CLASS) {
        const std::uint64_t n = const_cast<ryArray*>(a)->get_number_of_elements();
        for (std::uint64_t i = 0; i < n; ++i) {
            out.push_back(convert(whole_text(static_cast<ryArray_tag* const*>(a->pdata_)[i])));
        }
    } else if (is_2d_nonempty(a, ryCHAR_CLASS)) {
        for (const auto& r : rows_of<char16_t>(a)) {
            out.push_back(convert(r));
        }
    }
    return out;
}

// The outward counterpart of units: empty text gives an empty result without calling the
// converter.
template <class Out, class C>
Out converted(const std::u16string& u, const C& c)
{
    return u.empty() ? Out() : converting([&] { return c.convert(u.data(), u.size()); });
}

}  // namespace

namespace matrix {

namespace detail {
// Must be called from inside a catch block, since the bare throw picks up the exception being
// handled and would terminate the program without one. Listed i18n errors are rethrown wrapped,
// keeping the original as payload; a type not listed, such as std::bad_alloc, passes through
// unchanged.
void char_exception_dispatcher()
{
    using foundation::core::except::detail::AnonymousInternalException;
    try {
        throw;
    } catch (const foundation::core::except::IInternalException&) {
        // Handlers are tried in order, and this one comes first so that an exception already
        // internal is not wrapped again.
        throw;
    } catch (const fl::i18n::CvtSizeTooLarge& e) {
        throw AnonymousInternalException<fl::i18n::CvtSizeTooLarge>(e);
    } catch (const fl::i18n::CvtInvalidCharacter& e) {
        throw AnonymousInternalException<fl::i18n::CvtInvalidCharacter>(e);
    } catch (const fl::i18n::CvtConversionFailure& e) {
        throw AnonymousInternalException<fl::i18n::CvtConversionFailure>(e);
    } catch (const fl::i18n::CtypeSizeTooLarge& e) {
        throw AnonymousInternalException<fl::i18n::CtypeSizeTooLarge>(e);
    } catch (const foundation::ustring::CtypeInvalidCharacter& e) {
        throw AnonymousInternalException<foundation::ustring::CtypeInvalidCharacter>(e);
    } catch (const fl::i18n::CtypeStrCompFailure& e) {
        throw AnonymousInternalException<fl::i18n::CtypeStrCompFailure>(e);
    }
}
}  // namespace detail

// A null pointer gives 0 by 0 whatever n says, and is never read.
unique_ryarray_ptr create(const char16_t* s, std::size_t n)
{
    return s == nullptr ? empty_of(ryCHAR_CLASS) : row_of(std::u16string(s, n));
}

unique_ryarray_ptr create(const char* s, std::size_t n, const to_ustring_converter& c)
{
    if (s == nullptr || n == 0) {
        return empty_of(ryCHAR_CLASS);
    }
    // Two steps, measure then convert, let the converter write straight into the array with no
    // string in between. Both calls must see the same s, n and converter, as len is also the
    // capacity given to the second.
    const std::size_t len = converting([&] { return c.destination_size(s, n); });
    if (len == 0) {
        return empty_of(ryCHAR_CLASS);
    }
    const std::uint64_t d[2] = {1, len};
    unique_ryarray_ptr a = detail::do_create_char(d, true);
    converting([&] { return c.convert(s, n, static_cast<char16_t*>(a->pdata_), len); });
    return a;
}

unique_ryarray_ptr create(const char* s, std::size_t n) { return create(s, n, utf8_in()); }

unique_ryarray_ptr create(const wchar_t* s, std::size_t n)
{
    if (s == nullptr || n == 0) {
        return empty_of(ryCHAR_CLASS);
    }
    return row_of(converting([&] { return wide_in.convert(s, n); }));
}

unique_ryarray_ptr create(const std::vector<std::u16string>& v)
{
    // No conversion is needed, but the typed null is: it lets the template deduce its converter
    // type.
    return char_matrix(v, static_cast<const to_ustring_converter*>(nullptr));
}
unique_ryarray_ptr create(const std::vector<std::string>& v, const to_ustring_converter& c)
{
    return char_matrix(v, &c);
}
unique_ryarray_ptr create(const std::vector<std::string>& v) { return create(v, utf8_in()); }
unique_ryarray_ptr create(const std::vector<std::wstring>& v) { return char_matrix(v, &wide_in); }

unique_ryarray_ptr create_cell(const std::vector<std::u16string>& v)
{
    return cell_row(v, static_cast<const to_ustring_converter*>(nullptr));
}
unique_ryarray_ptr create_cell(const std::vector<std::string>& v, const to_ustring_converter& c)
{
    return cell_row(v, &c);
}
unique_ryarray_ptr create_cell(const std::vector<std::string>& v) { return create_cell(v, utf8_in()); }
unique_ryarray_ptr create_cell(const std::vector<std::wstring>& v) { return cell_row(v, &wide_in); }

// Char to uint8, row by row. Rows are padded to the longest in bytes, not units: a 2 by 1 array
// holding é and a gives, in UTF-8, the rows C3 A9 and 61 00, so the result is 2 by 2.
unique_ryarray_ptr create(const ryArray* a, const from_ustring_converter& c)
{
    if (!is_2d_nonempty(a, ryCHAR_CLASS)) {
        return empty_of(ryUINT8_CLASS);
    }
    std::vector<std::string> bytes;
    for (const auto& r : rows_of<char16_t>(a)) {
        bytes.push_back(converted<std::string>(r, c));
    }
    return matrix_of(bytes, ryUINT8_CLASS);
}

// The reverse direction, chosen by the converter's type. Padding bytes are decoded like the rest,
// so the UTF-8 rows C3 A9 and 61 00 give é and a with a zero unit, a 2 by 2 array rather than the
// 2 by 1 they may have started as.
unique_ryarray_ptr create(const ryArray* a, const to_ustring_converter& c)
{
    if (!is_2d_nonempty(a, ryUINT8_CLASS)) {
        return empty_of(ryCHAR_CLASS);
    }
    std::vector<std::u16string> rows;
    for (const auto& r : rows_of<char>(a)) {
        rows.push_back(units(r, &c));
    }
    return matrix_of(rows, ryCHAR_CLASS);
}

std::u16string get_ustring(const ryArray* a) { return whole_text(a); }
std::string get_string(const ryArray* a, const from_ustring_converter& c)
{
    return converted<std::string>(whole_text(a), c);
}
std::string get_string(const ryArray* a) { return get_string(a, utf8_out()); }
std::wstring get_wstring(const ryArray* a) { return converted<std::wstring>(whole_text(a), wide_out); }

std::vector<std::u16string> get_ustring_array(const ryArray* a)
{
    return text_array<std::u16string>(a, [](const std::u16string& u) { return u; });
}
std::vector<std::string> get_string_array(const ryArray* a, const from_ustring_converter& c)
{
    // The lambda holds c by reference, which is enough because text_array finishes with it before
    // returning.
    return text_array<std::string>(a, [&](const std::u16string& u) { return converted<std::string>(u, c); });
}
std::vector<std::string> get_string_array(const ryArray* a) { return get_string_array(a, utf8_out()); }
std::vector<std::wstring> get_wstring_array(const ryArray* a)
{
    return text_array<std::wstring>(a, [](const std::u16string& u) { return converted<std::wstring>(u, wide_out); });
}

// Converts nothing: the converter is asked for the size of the whole text in storage order, the
// same text copy_string converts. Text that reads as empty counts 0 without asking it.
std::size_t get_destination_string_size(const ryArray* a, const from_ustring_converter& c)
{
    const std::u16string u = whole_text(a);
    return u.empty() ? 0 : converting([&] { return c.destination_size(u.data(), u.size()); });
}
std::size_t get_destination_string_size(const ryArray* a) { return get_destination_string_size(a, utf8_out()); }
std::size_t get_destination_wstring_size(const ryArray* a)
{
    const std::u16string u = whole_text(a);
    return u.empty() ? 0 : converting([&] { return wide_out.destination_size(u.data(), u.size()); });
}

// Returns the converter's count. For a null buffer, zero capacity or empty text the result is 0
// and the buffer is left as it was, so a caller must not read it then.
std::size_t copy_string(char* buffer, std::size_t capacity, const ryArray* a, const from_ustring_converter& c)
{
    if (buffer == nullptr || capacity == 0) {
        return 0;
    }
    const std::u16string u = whole_text(a);
    return u.empty() ? 0 : converting([&] { return c.convert(u.data(), u.size(), buffer, capacity); });
}
std::size_t copy_string(char* buffer, std::size_t capacity, const ryArray* a)
{
    return copy_string(buffer, capacity, a, utf8_out());
}
std::size_t copy_wstring(wchar_t* buffer, std::size_t capacity, const ryArray* a)
{
    if (buffer == nullptr || capacity == 0) {
        return 0;
    }
    const std::u16string u = whole_text(a);
    return u.empty() ? 0 : converting([&] { return wide_out.convert(u.data(), u.size(), buffer, capacity); });
}

}  // namespace matrix
