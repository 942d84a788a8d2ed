// The identifier catalog, row by row: every identifier class, its generated
// catalog row, its message arguments, its text and the identifier it is
// reported under when raised. The expected table is written out here in full
// so that a slip in the generating table shows up as a mismatch.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "errors/legacy.h"
#include "errors/msgid.h"
#include "errors/raise.h"
#include "i18n/i18n.h"
#include "errors/catalog_probes.h"

namespace catalog_check {

// Joins the five shares and compares each expected row with the generated catalog entry, with a
// message object built through the row's probes, and with the exceptions from its raise, direct
// and numbered-code paths. check_row splits the identifier, leaves the table comparison to
// check_generated_row, and passes the looked-up text to expect_raised_as as the text each
// exception must have. The message catalog has to be loaded before the first row, because that
// text comes from it. The set of identifiers seen catches repeats and then serves the reverse
// check against the generated table.
extern const Rows catalog_rows_1;
extern const Rows catalog_rows_2;
extern const Rows catalog_rows_3;
extern const Rows catalog_rows_4;
extern const Rows catalog_rows_5;
// The elements are copies made at start-up, so the objects in the other files must already hold
// their pointer and size by then. Keep those constant-initialised: the order of dynamic
// initialisation between files is not fixed.
const Rows catalog_rows[] = {catalog_rows_1, catalog_rows_2, catalog_rows_3, catalog_rows_4, catalog_rows_5};

namespace {

// --- the checks ------------------------------------------------------------------------

std::string own_error_id(const std::string& component, const std::string& id)
{
    // Identifiers of the older interface report themselves in two parts.
    return component == "NUMORA:legacy_two_part" ? "NUMORA:" + id : component + ":" + id;
}

// Turns the path column into the bit mask of the generated row by searching for words, so
// separators do not matter: "raise; direct" gives RY_PATH_RAISE | RY_PATH_DIRECT. A word not
// listed here adds no bit.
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

// Returns a pointer into the generated table, or null if no row has both parts. The first match
// wins, yet a duplicate row cannot hide: the test wants 145 distinct identifiers, a generated row
// for each, and a table of exactly 145.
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

// Checks one caught exception. What it reports and what it carries may differ: an explicit raise
// of badTypeIndices reports NUMORA:badsubscript and carries NUMORA:matrix:badTypeIndices. A failed
// ASSERT leaves only this function, so check_row goes on to the row's other paths.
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
    // Fatal on a mismatch, because the loop below reads args[i] for each expected argument. "TIT"
    // expects text, integer, text.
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
    // NUMORA:legacy_two_part:badopt splits into NUMORA:legacy_two_part and badopt.
    const std::string component = ident.substr(0, ident.rfind(':'));
    const std::string idpart = ident.substr(ident.rfind(':') + 1);
    const std::string_view kinds = e.args;

    check_generated_row(e, component, idpart);

    // The class: its identifier, its argument slots and its text.
    const std::optional<resource_core::BaseMsgID> id = probes.build(kinds);
    // Must be fatal, since the optional is dereferenced from here on.
    ASSERT_TRUE(id) << "the class has no constructor taking (" << e.args << ")";
    EXPECT_EQ(id->component(), component);
    EXPECT_EQ(id->id(), idpart);
    EXPECT_EQ(id->identifier(), ident);
    ASSERT_EQ(id->argument_count(), kinds.size());
    const std::u16string text = fl::i18n::MessageCatalog::get_message(*id);
    // The fallback text starts with the identifier itself. rfind with position 0 tests only for
    // that prefix and returns 0 when it is there.
    EXPECT_NE(text.rfind(fl::i18n::utf8_to_ustring(ident), 0), 0u) << "no catalog text (the fallback was used)";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const resource_core::MsgArg& a = id->arguments()[i];
        std::u16string shown;
        switch (kinds[i]) {
        case 'T':
            // The index is asserted before std::get, which would throw on the wrong alternative.
            // Integers are alternative 0, text 1 and UTF-16 text 2.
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
    // Only an explicit raise takes the shared identifier here. ambiguousArrayGrowth has one but is
    // marked direct, so it is picked up in the direct branch instead.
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
    // A numbered raise is given no reporting identifier, so overflow through code 19 must come out
    // as NUMORA:overflow.
    if (e.code != 0) {
        expect_raised_as(probes.raise(How::Legacy, kinds, "", e.code), e, text, reported, "legacy code");
    }
}

TEST(IdentifierCatalog, EveryRowMatchesItsClassTextAndRaisePath)
{
    matrix::detail::ensure_message_catalog();
    ASSERT_TRUE(fl::i18n::MessageCatalog::is_initialized());
    std::size_t listed = 0;
    for (const Rows& part : catalog_rows) listed += part.size;
    // Both totals are pinned, so a new identifier needs a generated row, an expected row and a new
    // number here.
    ASSERT_EQ(listed, 145u);
    ASSERT_EQ(matrix::errors::catalog_size, 145u);

    std::set<std::string> seen;
    for (const Rows& part : catalog_rows) {
        for (const Entry& entry : std::span(part.begin, part.size)) {
            SCOPED_TRACE(entry.expected.identifier);
            EXPECT_TRUE(seen.insert(entry.expected.identifier).second) << "listed twice";
            check_row(entry.expected, entry.probes);
        }
    }
    // And nothing generated that the table does not list.
    for (std::size_t i = 0; i < matrix::errors::catalog_size; ++i) {
        // Joining the two parts again gives the same spelling as the expected identifier, so a
        // count of 0 means a generated row without an expected one.
        const CatalogRow& r = matrix::errors::catalog[i];
        EXPECT_EQ(seen.count(std::string(r.component) + ":" + r.id), 1u) << r.component << ":" << r.id;
    }
}

}  // namespace
}  // namespace catalog_check
