// The identifier catalog, row by row: every identifier class, its generated
// catalog row, its message arguments, its text and the identifier it is
// reported under when raised. The expected table is written out here in full
// so that a slip in the generating table shows up as a mismatch.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "errors/legacy.h"
#include "errors/msgid.h"
#include "errors/raise.h"
#include "i18n/i18n.h"

namespace {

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
std::string text_arg(std::size_t i) { return "text-arg-" + std::to_string(i); }
std::u16string u16_arg(std::size_t i) { return u"utf16-arg-" + std::u16string(1, char16_t(u'0' + i)); }
std::int64_t int_arg(std::size_t i) { return 7000 + static_cast<std::int64_t>(i); }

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

// --- the checks ------------------------------------------------------------------------

std::string own_error_id(const std::string& component, const std::string& id)
{
    // Identifiers of the older interface report themselves in two parts.
    return component == "NUMORA:legacy_two_part" ? "NUMORA:" + id : component + ":" + id;
}

unsigned expected_paths(std::string_view path)
{
    using namespace matrix::errors;
    unsigned p = 0;
    if (path.find("raise") != std::string_view::npos) p |= RY_PATH_RAISE;
    if (path.find("explicit") != std::string_view::npos) p |= RY_PATH_EXPLICIT;
    if (path.find("direct") != std::string_view::npos) p |= RY_PATH_DIRECT;
    if (path.find("warning") != std::string_view::npos) p |= RY_PATH_WARNING;
    if (path.find("catalog text") != std::string_view::npos) p |= RY_PATH_CATALOG;
    return p;
}

const CatalogRow* generated_row(const std::string& component, const std::string& id)
{
    for (std::size_t i = 0; i < matrix::errors::catalog_size; ++i) {
        const CatalogRow& r = matrix::errors::catalog[i];
        if (component == r.component && id == r.id) {
            return &r;
        }
    }
    return nullptr;
}

void expect_raised_as(const Raised& r, const Expected& e, const std::u16string& text, const std::string& reported,
                      const char* how)
{
    SCOPED_TRACE(how);
    ASSERT_TRUE(r.specific) << "not thrown as its own exception type: " << r.other;
    EXPECT_EQ(r.reported, reported);
    EXPECT_EQ(r.carried, e.identifier);
    // The text is always the specific identifier's, whatever it is reported as.
    EXPECT_EQ(r.text, text);
}

void check_generated_row(const Expected& e, const std::string& component, const std::string& idpart)
{
    const CatalogRow* row = generated_row(component, idpart);
    ASSERT_NE(row, nullptr) << "no generated row";
    const std::string_view kinds = e.args;
    EXPECT_EQ(row->kind, e.kind);
    EXPECT_STREQ(row->reported_as, e.reported);
    EXPECT_EQ(row->paths, expected_paths(e.path));
    EXPECT_EQ(row->legacy_code, e.code);
    ASSERT_EQ(row->nargs, kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const auto want = kinds[i] == 'T' ? matrix::errors::TextArg
                          : kinds[i] == 'U' ? matrix::errors::U16Arg : matrix::errors::IntArg;
        EXPECT_EQ(row->args[i], want) << "argument " << i;
    }
}

void check_row(const Expected& e, const Probes& probes)
{
    const std::string ident = e.identifier;
    const std::string component = ident.substr(0, ident.rfind(':'));
    const std::string idpart = ident.substr(ident.rfind(':') + 1);
    const std::string_view kinds = e.args;

    check_generated_row(e, component, idpart);

    // The class: its identifier, its argument slots and its text.
    const std::optional<resource_core::BaseMsgID> id = probes.build(kinds);
    ASSERT_TRUE(id) << "the class has no constructor taking (" << e.args << ")";
    EXPECT_EQ(id->component(), component);
    EXPECT_EQ(id->id(), idpart);
    EXPECT_EQ(id->identifier(), ident);
    ASSERT_EQ(id->argument_count(), kinds.size());
    const std::u16string text = fl::i18n::MessageCatalog::get_message(*id);
    EXPECT_NE(text.rfind(fl::i18n::utf8_to_ustring(ident), 0), 0u) << "no catalog text (the fallback was used)";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const resource_core::MsgArg& a = id->arguments()[i];
        std::u16string shown;
        switch (kinds[i]) {
        case 'T':
            ASSERT_EQ(a.index(), 1u) << "argument " << i;
            EXPECT_EQ(std::get<1>(a), text_arg(i));
            shown = fl::i18n::utf8_to_ustring(text_arg(i));
            break;
        case 'U':
            ASSERT_EQ(a.index(), 2u) << "argument " << i;
            EXPECT_EQ(std::get<2>(a), u16_arg(i));
            shown = u16_arg(i);
            break;
        default:
            ASSERT_EQ(a.index(), 0u) << "argument " << i;
            EXPECT_EQ(std::get<0>(a), int_arg(i));
            shown = fl::i18n::utf8_to_ustring(std::to_string(int_arg(i)));
        }
        EXPECT_NE(text.find(shown), std::u16string::npos) << "argument " << i << " missing from the text";
    }

    // Raise paths and the identifier each reports.
    const std::string_view path = e.path;
    const bool explicit_form = path.find("explicit") != std::string_view::npos;
    const std::string reported = explicit_form ? e.reported : own_error_id(component, idpart);
    if (e.kind == Kind::ERROR && path.find("raise") != std::string_view::npos) {
        expect_raised_as(probes.raise(How::Raise, kinds, explicit_form ? e.reported : "", 0), e, text, reported,
                         explicit_form ? "explicit raise" : "raise");
    }
    if (path.find("direct") != std::string_view::npos) {
        // A direct throw of an identifier with a shared reporting identifier uses it.
        const std::string direct_as = *e.reported != '\0' ? e.reported : reported;
        expect_raised_as(probes.raise(How::Direct, kinds, *e.reported != '\0' ? e.reported : "", 0), e, text,
                         direct_as, "direct throw");
    }
    if (e.code != 0) {
        expect_raised_as(probes.raise(How::Legacy, kinds, "", e.code), e, text, reported, "legacy code");
    }
}

struct Entry {
    Expected expected;
    Probes probes;
};

#define ROW(CLASS, IDENT, KIND, ARGS, REPORTED, PATH, CODE) \
    Entry { Expected{IDENT, KIND, ARGS, REPORTED, PATH, CODE}, Probes{&build<CLASS>, &raise<CLASS, sites(PATH, REPORTED)>} }
constexpr Kind Error = Kind::ERROR;
constexpr Kind Warning = Kind::WARNING;
constexpr Kind Text = Kind::CATALOG_TEXT;

const Entry expected_catalog[] = {
    ROW(NUMORA::AddField::InvalidFieldName, "NUMORA:AddField:InvalidFieldName", Error, "T", "", "raise", 0),
    ROW(NUMORA::array::SizeLimitExceeded, "NUMORA:array:SizeLimitExceeded", Error, "TTT", "", "direct", 0),
    ROW(NUMORA::catenate::cellDimensionMismatch, "NUMORA:catenate:cellDimensionMismatch", Error, "", "NUMORA:catenate:dimensionMismatch", "raise, explicit", 0),
    ROW(NUMORA::catenate::implicitTypeConversionGivesDimensionMismatch, "NUMORA:catenate:implicitTypeConversionGivesDimensionMismatch", Error, "UTUT", "", "raise", 0),
    ROW(NUMORA::catenate::incompatibleType, "NUMORA:catenate:incompatibleType", Error, "", "", "raise", 0),
    ROW(NUMORA::catenate::matrixDimensionMismatch, "NUMORA:catenate:matrixDimensionMismatch", Error, "", "NUMORA:catenate:dimensionMismatch", "direct", 0),
    ROW(NUMORA::catenate::opaqueDimensionMismatch, "NUMORA:catenate:opaqueDimensionMismatch", Error, "", "NUMORA:catenate:dimensionMismatch", "raise, explicit", 0),
    ROW(NUMORA::catenate::resultDimensionMismatch, "NUMORA:catenate:resultDimensionMismatch", Error, "", "NUMORA:catenate:dimensionMismatch", "raise, explicit", 0),
    ROW(NUMORA::catenate::sparseDimensionBad, "NUMORA:catenate:sparseDimensionBad", Error, "", "", "raise", 0),
    ROW(NUMORA::catenate::sparseDimensionMismatch, "NUMORA:catenate:sparseDimensionMismatch", Error, "", "NUMORA:catenate:dimensionMismatch", "raise, explicit", 0),
    ROW(NUMORA::catenate::structFieldBadNames, "NUMORA:catenate:structFieldBadNames", Error, "", "NUMORA:catenate:structFieldBad", "raise, explicit", 0),
    ROW(NUMORA::catenate::structFieldBadNumber, "NUMORA:catenate:structFieldBadNumber", Error, "", "NUMORA:catenate:structFieldBad", "raise, explicit", 0),
    ROW(NUMORA::Cell2Struct::DimensionNumber, "NUMORA:Cell2Struct:DimensionNumber", Error, "", "", "raise", 0),
    ROW(NUMORA::Cell2Struct::InvalidFieldName, "NUMORA:Cell2Struct:InvalidFieldName", Error, "T", "", "raise", 0),
    ROW(NUMORA::Cell2Struct::Non2DCharArray, "NUMORA:Cell2Struct:Non2DCharArray", Error, "", "", "raise", 0),
    ROW(NUMORA::Cell2Struct::NonStringFieldNames, "NUMORA:Cell2Struct:NonStringFieldNames", Error, "", "", "raise", 0),
    ROW(NUMORA::Cell2Struct::NonStringVector, "NUMORA:Cell2Struct:NonStringVector", Error, "", "", "raise", 0),
    ROW(NUMORA::Cell2Struct::NumberOfNamesMismatch, "NUMORA:Cell2Struct:NumberOfNamesMismatch", Error, "", "", "raise", 0),
    ROW(NUMORA::checkDimCommon::complexSize, "NUMORA:checkDimCommon:complexSize", Error, "", "", "raise", 0),
    ROW(NUMORA::checkDimCommon::nonnegativeSize, "NUMORA:checkDimCommon:nonnegativeSize", Error, "", "", "raise", 0),
    ROW(NUMORA::checkDimRow::rowSize, "NUMORA:checkDimRow:rowSize", Error, "", "", "raise", 0),
    ROW(NUMORA::checkDimScalar::scalarSize, "NUMORA:checkDimScalar:scalarSize", Error, "", "", "raise", 0),
    ROW(NUMORA::colon::charOperandsMustBeIntegerValued, "NUMORA:colon:charOperandsMustBeIntegerValued", Error, "", "NUMORA:colon:scalarDoubleMustBeIntegerValued", "raise, explicit", 0),
    ROW(NUMORA::colon::integerOperandsMustBeIntegerValued, "NUMORA:colon:integerOperandsMustBeIntegerValued", Error, "T", "NUMORA:colon:scalarDoubleMustBeIntegerValued", "raise, explicit", 0),
    ROW(NUMORA::colon::mixedCharOperandsFirstAndLast, "NUMORA:colon:mixedCharOperandsFirstAndLast", Error, "", "NUMORA:colon:mixedCharOperands", "raise, explicit", 0),
    ROW(NUMORA::colon::mixedCharOperandsSecond, "NUMORA:colon:mixedCharOperandsSecond", Error, "", "NUMORA:colon:mixedCharOperands", "raise, explicit", 0),
    ROW(NUMORA::colon::mixedNonDoubleOperands, "NUMORA:colon:mixedNonDoubleOperands", Error, "", "", "raise", 0),
    ROW(NUMORA::colon::nonFiniteEndpoint, "NUMORA:colon:nonFiniteEndpoint", Error, "", "", "raise; direct", 0),
    ROW(NUMORA::colon::nonIntegerIndex, "NUMORA:colon:nonIntegerIndex", Warning, "", "", "warning", 0),
    ROW(NUMORA::colon::operandsNotRealScalar, "NUMORA:colon:operandsNotRealScalar", Error, "", "", "raise", 0),
    ROW(NUMORA::colon::OutOfRange, "NUMORA:colon:OutOfRange", Error, "", "", "raise", 0),
    ROW(NUMORA::complex::inputSizeMismatch, "NUMORA:complex:inputSizeMismatch", Error, "", "", "raise", 0),
    ROW(NUMORA::complex::invalidImagPartInput, "NUMORA:complex:invalidImagPartInput", Error, "", "", "raise", 0),
    ROW(NUMORA::complex::invalidRealPartInput, "NUMORA:complex:invalidRealPartInput", Error, "", "", "raise", 0),
    ROW(NUMORA::complex::mixedInputs, "NUMORA:complex:mixedInputs", Error, "", "", "raise", 0),
    ROW(NUMORA::Deserialize::BadVersionOrEndian, "NUMORA:Deserialize:BadVersionOrEndian", Error, "", "", "raise", 0),
    ROW(NUMORA::Deserialize::OutOfMemory, "NUMORA:Deserialize:OutOfMemory", Error, "", "", "raise", 0),
    ROW(NUMORA::getReshapeDims::notDivisible, "NUMORA:getReshapeDims:notDivisible", Error, "II", "", "raise", 0),
    ROW(NUMORA::getReshapeDims::notRealInt, "NUMORA:getReshapeDims:notRealInt", Error, "", "", "raise", 0),
    ROW(NUMORA::getReshapeDims::notSameNumel, "NUMORA:getReshapeDims:notSameNumel", Error, "", "", "raise", 0),
    ROW(NUMORA::getReshapeDims::sizeVector, "NUMORA:getReshapeDims:sizeVector", Error, "", "", "raise", 0),
    ROW(NUMORA::getReshapeDims::unknownDim, "NUMORA:getReshapeDims:unknownDim", Error, "", "", "raise", 0),
    ROW(NUMORA::index::allFalseLogicalDeletion, "NUMORA:index:allFalseLogicalDeletion", Warning, "", "", "warning", 0),
    ROW(NUMORA::legacy_two_part::badargs, "NUMORA:legacy_two_part:badargs", Error, "", "", "raise", 22),
    ROW(NUMORA::legacy_two_part::badfid_ry, "NUMORA:legacy_two_part:badfid_ry", Error, "", "", "raise", 26),
    ROW(NUMORA::legacy_two_part::badformat_ry, "NUMORA:legacy_two_part:badformat_ry", Error, "", "", "raise", 27),
    ROW(NUMORA::legacy_two_part::badmachformat_ry, "NUMORA:legacy_two_part:badmachformat_ry", Error, "", "", "raise", 34),
    ROW(NUMORA::legacy_two_part::badnchar_ry, "NUMORA:legacy_two_part:badnchar_ry", Error, "", "", "raise", 36),
    ROW(NUMORA::legacy_two_part::badnullassign, "NUMORA:legacy_two_part:badnullassign", Error, "", "", "direct", 0),
    ROW(NUMORA::legacy_two_part::badnullindex, "NUMORA:legacy_two_part:badnullindex", Error, "", "", "direct", 0),
    ROW(NUMORA::legacy_two_part::badoffset_ry, "NUMORA:legacy_two_part:badoffset_ry", Error, "", "", "raise", 28),
    ROW(NUMORA::legacy_two_part::badopt, "NUMORA:legacy_two_part:badopt", Error, "", "", "raise", 15),
    ROW(NUMORA::legacy_two_part::badorigin_ry, "NUMORA:legacy_two_part:badorigin_ry", Error, "", "", "raise", 29),
    ROW(NUMORA::legacy_two_part::badstringall_ry, "NUMORA:legacy_two_part:badstringall_ry", Error, "", "", "raise", 30),
    ROW(NUMORA::legacy_two_part::badstringarg1_ry, "NUMORA:legacy_two_part:badstringarg1_ry", Error, "", "", "raise", 31),
    ROW(NUMORA::legacy_two_part::badstringarg2_ry, "NUMORA:legacy_two_part:badstringarg2_ry", Error, "", "", "raise", 32),
    ROW(NUMORA::legacy_two_part::badstringclear_ry, "NUMORA:legacy_two_part:badstringclear_ry", Error, "", "", "raise", 33),
    ROW(NUMORA::legacy_two_part::builtin, "NUMORA:legacy_two_part:builtin", Error, "", "", "raise", 25),
    ROW(NUMORA::legacy_two_part::Deserialize, "NUMORA:legacy_two_part:Deserialize", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::dimagree, "NUMORA:legacy_two_part:dimagree", Error, "", "", "raise", 10),
    ROW(NUMORA::legacy_two_part::DuplicateFieldName, "NUMORA:legacy_two_part:DuplicateFieldName", Error, "T", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::err_function_obsolete, "NUMORA:legacy_two_part:err_function_obsolete", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::err_non_scalar_function_handles, "NUMORA:legacy_two_part:err_non_scalar_function_handles", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::err_sparse_64bit_obsolete, "NUMORA:legacy_two_part:err_sparse_64bit_obsolete", Error, "T", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::ginput, "NUMORA:legacy_two_part:ginput", Error, "", "", "raise", 24),
    ROW(NUMORA::legacy_two_part::innerdim, "NUMORA:legacy_two_part:innerdim", Error, "", "", "raise", 12),
    ROW(NUMORA::legacy_two_part::IntTooBig, "NUMORA:legacy_two_part:IntTooBig", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::IntVal, "NUMORA:legacy_two_part:IntVal", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::invalidConversion, "NUMORA:legacy_two_part:invalidConversion", Error, "TT", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::invalidInput, "NUMORA:legacy_two_part:invalidInput", Error, "T", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::maxlhs, "NUMORA:legacy_two_part:maxlhs", Error, "", "", "raise", 3),
    ROW(NUMORA::legacy_two_part::maxrhs, "NUMORA:legacy_two_part:maxrhs", Error, "", "", "raise", 1),
    ROW(NUMORA::legacy_two_part::mesh, "NUMORA:legacy_two_part:mesh", Error, "", "", "raise", 20),
    ROW(NUMORA::legacy_two_part::minlhs, "NUMORA:legacy_two_part:minlhs", Error, "", "", "raise", 4),
    ROW(NUMORA::legacy_two_part::minrhs, "NUMORA:legacy_two_part:minrhs", Error, "", "", "raise", 2),
    ROW(NUMORA::legacy_two_part::nindexIsZero, "NUMORA:legacy_two_part:nindexIsZero", Error, "", "", "direct", 0),
    ROW(NUMORA::legacy_two_part::nocomplex, "NUMORA:legacy_two_part:nocomplex", Error, "", "", "raise", 14),
    ROW(NUMORA::legacy_two_part::noconverge, "NUMORA:legacy_two_part:noconverge", Error, "", "", "raise", 8),
    ROW(NUMORA::legacy_two_part::noConversionComplexToChar, "NUMORA:legacy_two_part:noConversionComplexToChar", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::noformat_ry, "NUMORA:legacy_two_part:noformat_ry", Error, "", "", "raise", 35),
    ROW(NUMORA::legacy_two_part::nologicalcomplex, "NUMORA:legacy_two_part:nologicalcomplex", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::nologicalnan, "NUMORA:legacy_two_part:nologicalnan", Error, "", "", "raise", 37),
    ROW(NUMORA::legacy_two_part::nomem, "NUMORA:legacy_two_part:nomem", Error, "", "", "direct", 0),
    ROW(NUMORA::legacy_two_part::nonaninf, "NUMORA:legacy_two_part:nonaninf", Error, "", "", "raise", 21),
    ROW(NUMORA::legacy_two_part::NonNumInt, "NUMORA:legacy_two_part:NonNumInt", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::NonScalarInput, "NUMORA:legacy_two_part:NonScalarInput", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::nostring, "NUMORA:legacy_two_part:nostring", Error, "", "", "raise", 9),
    ROW(NUMORA::legacy_two_part::numericArgRequired, "NUMORA:legacy_two_part:numericArgRequired", Error, "", "", "direct", 0),
    ROW(NUMORA::legacy_two_part::obsoleteComplexInput, "NUMORA:legacy_two_part:obsoleteComplexInput", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::outrange, "NUMORA:legacy_two_part:outrange", Error, "", "", "raise", 23),
    ROW(NUMORA::legacy_two_part::overflow, "NUMORA:legacy_two_part:overflow", Error, "", "", "raise", 19),
    ROW(NUMORA::legacy_two_part::p32bitsize, "NUMORA:legacy_two_part:p32bitsize", Error, "", "", "raise", 40),
    ROW(NUMORA::legacy_two_part::p64bitsize, "NUMORA:legacy_two_part:p64bitsize", Error, "", "", "raise; direct", 39),
    ROW(NUMORA::legacy_two_part::pmaxsize, "NUMORA:legacy_two_part:pmaxsize", Error, "", "", "raise; direct", 18),
    ROW(NUMORA::legacy_two_part::posdef, "NUMORA:legacy_two_part:posdef", Error, "", "", "raise", 11),
    ROW(NUMORA::legacy_two_part::samelen, "NUMORA:legacy_two_part:samelen", Error, "", "", "raise", 13),
    ROW(NUMORA::legacy_two_part::Serialize, "NUMORA:legacy_two_part:Serialize", Error, "TT", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::singular, "NUMORA:legacy_two_part:singular", Error, "", "", "raise", 7),
    ROW(NUMORA::legacy_two_part::square, "NUMORA:legacy_two_part:square", Error, "", "", "raise", 6),
    ROW(NUMORA::legacy_two_part::string, "NUMORA:legacy_two_part:string", Error, "", "", "raise", 16),
    ROW(NUMORA::legacy_two_part::subsassigndimmismatch, "NUMORA:legacy_two_part:subsassigndimmismatch", Error, "", "", "raise", 38),
    ROW(NUMORA::legacy_two_part::subsdeldimmismatch, "NUMORA:legacy_two_part:subsdeldimmismatch", Error, "", "", "direct", 0),
    ROW(NUMORA::legacy_two_part::unimplementedSparseType, "NUMORA:legacy_two_part:unimplementedSparseType", Error, "", "", "raise; direct", 0),
    ROW(NUMORA::legacy_two_part::vector, "NUMORA:legacy_two_part:vector", Error, "", "", "raise", 5),
    ROW(NUMORA::NufFile::UnsupportedCharacters, "NUMORA:NufFile:UnsupportedCharacters", Error, "", "", "raise", 0),
    ROW(NUMORA::NufFile::unsupportedSparseDatatype, "NUMORA:NufFile:unsupportedSparseDatatype", Warning, "", "", "warning", 0),
    ROW(NUMORA::matrix::ambiguousArrayGrowth, "NUMORA:matrix:ambiguousArrayGrowth", Error, "", "NUMORA:indexed_matrix_cannot_be_resized", "direct", 0),
    ROW(NUMORA::matrix::arrayScalIntReq, "NUMORA:matrix:arrayScalIntReq", Error, "", "NUMORA:ScalIntReq", "raise, explicit", 0),
    ROW(NUMORA::matrix::badTypeIndices, "NUMORA:matrix:badTypeIndices", Error, "", "NUMORA:badsubscript", "raise, explicit", 0),
    ROW(NUMORA::matrix::badUndocumentedFunctionInput, "NUMORA:matrix:badUndocumentedFunctionInput", Error, "T", "", "raise", 0),
    ROW(NUMORA::matrix::complexScalIntReq, "NUMORA:matrix:complexScalIntReq", Error, "", "NUMORA:ScalIntReq", "raise, explicit", 0),
    ROW(NUMORA::matrix::dimension_separator, "NUMORA:matrix:dimension_separator", Text, "", "", "catalog text", 0),
    ROW(NUMORA::matrix::illegalComplexArray, "NUMORA:matrix:illegalComplexArray", Error, "", "", "raise", 0),
    ROW(NUMORA::matrix::indexExceedsDims, "NUMORA:matrix:indexExceedsDims", Error, "", "NUMORA:badsubscript", "raise, explicit", 0),
    ROW(NUMORA::matrix::invalidUTF8, "NUMORA:matrix:invalidUTF8", Error, "T", "", "raise", 0),
    ROW(NUMORA::matrix::namelengthmaxexceeded, "NUMORA:matrix:namelengthmaxexceeded", Warning, "TIT", "NUMORA:namelengthmaxexceeded", "warning, explicit", 0),
    ROW(NUMORA::matrix::nonIntegerInput, "NUMORA:matrix:nonIntegerInput", Error, "", "NUMORA:NonIntegerInput", "raise, explicit", 0),
    ROW(NUMORA::matrix::nonRealInput, "NUMORA:matrix:nonRealInput", Error, "", "NUMORA:NonIntegerInput", "raise, explicit", 0),
    ROW(NUMORA::matrix::object_wont_fit_down_pipe, "NUMORA:matrix:object_wont_fit_down_pipe", Error, "", "", "raise", 0),
    ROW(NUMORA::matrix::warning_message_prefix, "NUMORA:matrix:warning_message_prefix", Text, "", "", "catalog text", 0),
    ROW(NUMORA::matrix::warning_unexpected_end_of_file, "NUMORA:matrix:warning_unexpected_end_of_file", Warning, "", "", "warning", 0),
    ROW(NUMORA::trelk::constraints::NonConcurrentLibrary, "NUMORA:trelk:constraints:NonConcurrentLibrary", Warning, "T", "", "warning", 0),
    ROW(NUMORA::permute::badIndex, "NUMORA:permute:badIndex", Error, "", "", "raise", 0),
    ROW(NUMORA::permute::badIndexType, "NUMORA:permute:badIndexType", Error, "", "", "raise", 0),
    ROW(NUMORA::permute::complexIndex, "NUMORA:permute:complexIndex", Warning, "", "", "warning", 0),
    ROW(NUMORA::permute::nonIntegerIndex, "NUMORA:permute:nonIntegerIndex", Warning, "", "", "warning", 0),
    ROW(NUMORA::permute::repeatedIndex, "NUMORA:permute:repeatedIndex", Error, "", "", "raise", 0),
    ROW(NUMORA::permute::sparseNDmatrix, "NUMORA:permute:sparseNDmatrix", Error, "", "", "raise", 0),
    ROW(NUMORA::permute::tooFewIndices, "NUMORA:permute:tooFewIndices", Error, "", "", "raise", 0),
    ROW(NUMORA::permute::unsupportedType, "NUMORA:permute:unsupportedType", Error, "", "", "raise", 0),
    ROW(NUMORA::reshape::sparseNDmatrix, "NUMORA:reshape:sparseNDmatrix", Error, "", "", "raise", 0),
    ROW(NUMORA::Serialize::OutOfMemory, "NUMORA:Serialize:OutOfMemory", Error, "TT", "", "raise", 0),
    ROW(NUMORA::transpose::notImplemented, "NUMORA:transpose:notImplemented", Error, "", "", "raise", 0),
    ROW(NUMORA::indices::badPosition, "NUMORA:indices:badPosition", Error, "", "", "raise", 0),
    ROW(NUMORA::indices::notFullDouble, "NUMORA:indices:notFullDouble", Error, "", "", "raise", 0),
    ROW(NUMORA::structs::cellSizeMismatch, "NUMORA:struct:cellSizeMismatch", Error, "", "", "raise", 0),
    ROW(component_NUMORA::catalog_warning::key_InstructionWarningOff, "NUMORA:warning:InstructionWarningOff", Text, "T", "", "catalog text", 0),
    ROW(NUMORA::opaque::missingSlot, "NUMORA:opaque:missingSlot", Error, "TT", "", "raise", 0),
    ROW(NUMORA::function_handle::invalidHandle, "NUMORA:function_handle:invalidHandle", Error, "", "", "raise", 0),
    // subscripted reference, assignment and resizing
    ROW(NUMORA::index::resizeWouldShrink, "NUMORA:index:resizeWouldShrink", Error, "", "", "raise", 0),
    ROW(NUMORA::index::unsupportedIndexing, "NUMORA:index:unsupportedIndexing", Error, "", "", "raise", 0),
    ROW(NUMORA::index::fieldNumberExceeds, "NUMORA:index:fieldNumberExceeds", Error, "", "", "raise", 0),
    ROW(NUMORA::index::structFieldMismatch, "NUMORA:index:structFieldMismatch", Error, "", "", "raise", 0),
    ROW(NUMORA::index::classMismatch, "NUMORA:index:classMismatch", Error, "", "", "raise", 0),
    ROW(NUMORA::index::dimensionsDoNotMatch, "NUMORA:index:dimensionsDoNotMatch", Error, "", "", "raise", 0),
};

TEST(IdentifierCatalog, EveryRowMatchesItsClassTextAndRaisePath)
{
    matrix::detail::ensure_message_catalog();
    ASSERT_TRUE(fl::i18n::MessageCatalog::is_initialized());
    ASSERT_EQ(std::size(expected_catalog), 145u);
    ASSERT_EQ(matrix::errors::catalog_size, 145u);

    std::set<std::string> seen;
    for (const Entry& entry : expected_catalog) {
        SCOPED_TRACE(entry.expected.identifier);
        EXPECT_TRUE(seen.insert(entry.expected.identifier).second) << "listed twice";
        check_row(entry.expected, entry.probes);
    }
    // And nothing generated that the table does not list.
    for (std::size_t i = 0; i < matrix::errors::catalog_size; ++i) {
        const CatalogRow& r = matrix::errors::catalog[i];
        EXPECT_EQ(seen.count(std::string(r.component) + ":" + r.id), 1u) << r.component << ":" << r.id;
    }
}

}  // namespace
