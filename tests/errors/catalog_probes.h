// What the identifier-catalog check needs of each identifier class: sample
// arguments, a probe that builds the identifier and one that raises it along
// each path its row names. The expected rows are spread over several files
// (catalog_rows_*.cpp) so that the per-class instances compile in parallel.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "errors/legacy.h"
#include "errors/msgid.h"
#include "errors/raise.h"
#include "i18n/i18n.h"

namespace catalog_check {

using foundation::core::except::Exception;
using matrix::errors::CatalogRow;
using matrix::errors::Kind;
namespace api = matrix::detail::noninlined::ry_array_api;

struct Expected {
    const char* identifier;
    Kind kind;
    const char* args;      // one letter per argument: T text, U UTF-16 text, I integer
    const char* reported;  // explicit identifier, "" for none
    const char* path;      // "raise", "raise, explicit", "direct", "raise; direct", "warning", ...
    int code;              // legacy code, 0 for none
};

// Sample value of argument i, distinct per slot so misplaced arguments show.
inline std::string text_arg(std::size_t i) { return "text-arg-" + std::to_string(i); }
inline std::u16string u16_arg(std::size_t i) { return u"utf16-arg-" + std::u16string(1, char16_t(u'0' + i)); }
inline std::int64_t int_arg(std::size_t i) { return 7000 + static_cast<std::int64_t>(i); }

// --- per-class probes: only what needs the class itself ---------------------------------

// ID built with sample arguments of the kinds the expected row names; empty
// when the class has no constructor of that signature.
template <class ID>
std::optional<ID> make_id(std::string_view k)
{
    using S = std::string;
    using U = std::u16string;
    using I = std::int64_t;
    if (k.empty()) {
        if constexpr (std::is_default_constructible_v<ID>) return ID{};
    } else if (k == "T") {
        if constexpr (std::is_constructible_v<ID, S>) return ID(text_arg(0));
    } else if (k == "TT") {
        if constexpr (std::is_constructible_v<ID, S, S>) return ID(text_arg(0), text_arg(1));
    } else if (k == "TTT") {
        if constexpr (std::is_constructible_v<ID, S, S, S>) return ID(text_arg(0), text_arg(1), text_arg(2));
    } else if (k == "II") {
        if constexpr (std::is_constructible_v<ID, I, I>) return ID(int_arg(0), int_arg(1));
    } else if (k == "TIT") {
        if constexpr (std::is_constructible_v<ID, S, I, S>) return ID(text_arg(0), int_arg(1), text_arg(2));
    } else if (k == "UTUT") {
        if constexpr (std::is_constructible_v<ID, U, S, U, S>) return ID(u16_arg(0), text_arg(1), u16_arg(2), text_arg(3));
    }
    return std::nullopt;
}

// What came out of one raise.
struct Raised {
    bool specific = false;  // caught as the class's own exception type
    std::string reported;
    std::string carried;
    std::u16string text;
    std::string other;  // what() of any other exception
};

enum class How { Raise, Direct, Legacy };

// The throw sites a row's raise path needs, known when the table is compiled,
// so that each class instantiates only those.
constexpr unsigned plain_site = 1, explicit_site = 2, direct_site = 4, direct_explicit_site = 8;
constexpr bool contains(const char* s, const char* w)
{
    for (; *s != '\0'; ++s) {
        const char* a = s;
        const char* b = w;
        while (*a != '\0' && *a == *b) ++a, ++b;
        if (*b == '\0') return true;
    }
    return false;
}
constexpr unsigned sites(const char* path, const char* reported)
{
    unsigned s = 0;
    if (contains(path, "raise")) s |= contains(path, "explicit") ? explicit_site : plain_site;
    if (contains(path, "direct")) s |= *reported != '\0' ? direct_explicit_site : direct_site;
    return s;
}

template <class ID, unsigned Sites>
Raised raise(How how, std::string_view kinds, const std::string& explicit_id, int code)
{
    Raised r;
    const std::optional<ID> id = make_id<ID>(kinds);
    if (!id) {
        return r;
    }
    try {
        if (how == How::Legacy) {
            api::ryErrMsg(code);
        } else if (how == How::Direct) {
            if constexpr ((Sites & direct_site) != 0) matrix::detail::ry_throw_direct(*id);
            if constexpr ((Sites & direct_explicit_site) != 0) matrix::detail::ry_throw_direct(explicit_id, *id);
        } else {
            if constexpr ((Sites & plain_site) != 0) ryErrMsgId(*id);
            if constexpr ((Sites & explicit_site) != 0) ryErrMsgId(explicit_id, *id);
        }
        r.other = "<nothing thrown>";
    } catch (const Exception<ID, std::exception, void>& e) {
        r.specific = true;
        r.reported = e.GetID();
        r.carried = e.GetBaseMsgIDObj().identifier();
        r.text = e.GetUnicodeMessageTxt();
    } catch (const std::exception& e) {
        r.other = e.what();
    }
    return r;
}

template <class ID>
std::optional<resource_core::BaseMsgID> build(std::string_view kinds)
{
    if (std::optional<ID> id = make_id<ID>(kinds)) {
        return resource_core::BaseMsgID(*id);
    }
    return std::nullopt;
}

struct Probes {
    std::optional<resource_core::BaseMsgID> (*build)(std::string_view kinds);
    Raised (*raise)(How, std::string_view kinds, const std::string& explicit_id, int code);
};

struct Entry {
    Expected expected;
    Probes probes;
};

// One file's share of the expected table.
struct Rows {
    const Entry* begin;
    std::size_t size;
};

#define ROW(CLASS, IDENT, KIND, ARGS, REPORTED, PATH, CODE) \
    Entry { Expected{IDENT, KIND, ARGS, REPORTED, PATH, CODE}, Probes{&build<CLASS>, &raise<CLASS, sites(PATH, REPORTED)>} }
constexpr Kind Error = Kind::ERROR;
constexpr Kind Warning = Kind::WARNING;
constexpr Kind Text = Kind::CATALOG_TEXT;

}  // namespace catalog_check
