// The class tables and lookups, and the texts of the class and shape rejections.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/array.h"
#include "indexing/class_rows.h"
#include "indexing/subscript_convert.h"
#include "support/header_fixture.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;

// Expected answers for one class identifier. The sizes are bytes per element without and with the
// complex flag; 0 means the lookup gives no size for that form.
struct ClassRow {
    int id;
    const char* name;
    std::size_t real_bytes;
    std::size_t complex_bytes;
    bool numeric;
    bool container;
};

// Numeric classes have a complex size twice the real one, such as 8 and 16 for double; for the
// others it is 0. Identifier 5 has a row although its name is empty.
const ClassRow class_rows[] = {
    {0, "unknown", 0, 0, false, false},          {1, "cell", 8, 0, false, true},
    {2, "struct", 8, 0, false, true},            {3, "logical", 1, 0, false, false},
    {4, "char", 2, 0, false, false},             {5, "", 0, 0, false, false},
    {6, "double", 8, 16, true, false},           {7, "single", 4, 8, true, false},
    {8, "int8", 1, 2, true, false},              {9, "uint8", 1, 2, true, false},
    {10, "int16", 2, 4, true, false},            {11, "uint16", 2, 4, true, false},
    {12, "int32", 4, 8, true, false},            {13, "uint32", 4, 8, true, false},
    {14, "int64", 8, 16, true, false},           {15, "uint64", 8, 16, true, false},
    {16, "function_handle", 32, 0, false, false}, {17, "opaque", 8, 0, false, false},
    {18, "object", 8, 0, false, true},
};

TEST(ClassTables, EveryClassRow)
{
    for (const ClassRow& r : class_rows) {
        SCOPED_TRACE(r.id);
        const auto id = static_cast<ryClassID>(r.id);
        EXPECT_STREQ(api::ryArrayClassIDName(id), r.name);
        // The stored length leaves out the terminating zero, so cell has 4. Text and length must
        // change together.
        EXPECT_EQ(matrix::detail::class_name_table[r.id].length, std::strlen(r.name));
        EXPECT_EQ(api::ryGetElementSizeofClassID(id, false), r.real_bytes);
        EXPECT_EQ(api::ryGetElementSizeofClassID(id, true), r.complex_bytes);
        EXPECT_EQ(api::ryIsNumericArrayType(r.id), r.numeric);
        // A type code is the class identifier plus 32 when the data is complex. Code 38 is complex
        // double and numeric like 6, while 35 is no more numeric than 3.
        EXPECT_EQ(api::ryIsNumericArrayType(r.id + 32), r.numeric);
        EXPECT_EQ(matrix::detail::is_container_class(r.id), r.container);
    }
    // Identifiers 19 to 31 are named by empty texts and have no elements;
    // type codes 51 to 55 are not numeric.
    for (int id = 19; id < 32; ++id) {
        EXPECT_STREQ(api::ryArrayClassIDName(static_cast<ryClassID>(id)), "") << id;
        EXPECT_EQ(matrix::detail::class_name_table[id].length, 0u) << id;
        EXPECT_EQ(api::ryGetElementSizeofClassID(static_cast<ryClassID>(id), false), 0u) << id;
        EXPECT_EQ(api::ryGetElementSizeofClassID(static_cast<ryClassID>(id), true), 0u) << id;
        EXPECT_FALSE(matrix::detail::is_container_class(id)) << id;
    }
    // Less 32, these codes give 16 to 23, all above the last numeric class, 15.
    for (int code = 48; code < 56; ++code) {
        EXPECT_FALSE(api::ryIsNumericArrayType(code)) << code;
    }
    EXPECT_FALSE(api::ryIsNumericArrayType(-1));
    EXPECT_FALSE(api::ryIsNumericArrayType(56));
    // An identifier outside 0 to 31 gives an empty text. EXPECT_STREQ tells a null pointer from an
    // empty text, so a null result would fail.
    EXPECT_STREQ(api::ryArrayClassIDName(static_cast<ryClassID>(-1)), "");
    EXPECT_STREQ(api::ryArrayClassIDName(static_cast<ryClassID>(32)), "");
}

// The per-class tables that the class list's kind column now generates, as
// they stood when each was written out by hand class by class: the element
// transfer row, whether a subscript of the class is read as index values,
// whether a root record goes when an array becomes the class (no references
// to track), whether a dense request is checked against the size limit,
// whether the array cache takes a header back (identifiers 3 to 15), and the
// numeric and integer sets.
struct HandRow {
    int id;
    const char* transfer;
    bool index_values;
    bool releases_root;
    bool size_checked;
    bool cached;
    bool numeric;
    bool integer;
};

// The columns do not follow from one another. Identifier 0 releases its root record but is not
// cached, 5 is the reverse, and 18 shares the pointers row with 1 and 2 without being
// size-checked.
const HandRow hand_rows[] = {
    {0, "none", false, true, false, false, false, false},
    {1, "pointers", false, false, true, false, false, false},
    {2, "pointers", false, false, true, false, false, false},
    {3, "logical", false, true, true, true, false, false},
    {4, "chars", true, true, true, true, false, false},
    {5, "none", false, false, false, true, false, false},
    {6, "numeric8", true, true, true, true, true, false},
    {7, "numeric4", true, true, true, true, true, false},
    {8, "numeric1", true, true, true, true, true, true},
    {9, "numeric1", true, true, true, true, true, true},
    {10, "numeric2", true, true, true, true, true, true},
    {11, "numeric2", true, true, true, true, true, true},
    {12, "numeric4", true, true, true, true, true, true},
    {13, "numeric4", true, true, true, true, true, true},
    {14, "numeric8", true, true, true, true, true, true},
    {15, "numeric8", true, true, true, true, true, true},
    {16, "function_handle", false, false, false, false, false, false},
    {17, "opaque", false, false, false, false, false, false},
    {18, "pointers", false, false, false, false, false, false},
};

TEST(ClassTables, GeneratedTablesMatchTheHandWrittenOnes)
{
    using namespace matrix::detail;
    // Each field is filled with its own name, so the text found at an identifier shows which kind
    // the class was given.
    constexpr auto transfer = matrix::indexing::rows_by_class<std::string_view>({
        .none = "none",
        .pointers = "pointers",
        .logical = "logical",
        .chars = "chars",
        .numeric1 = "numeric1",
        .numeric2 = "numeric2",
        .numeric4 = "numeric4",
        .numeric8 = "numeric8",
        .function_handle = "function_handle",
        .opaque = "opaque",
    });
    // The loop below indexes transfer by identifier, so a table of another length must end the
    // test here.
    ASSERT_EQ(class_count, std::size(hand_rows));
    ASSERT_EQ(transfer.size(), std::size(hand_rows));
    for (const HandRow& r : hand_rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(transfer[static_cast<std::size_t>(r.id)], r.transfer);
        EXPECT_EQ(matrix::indexing::classHasIndexValues(r.id), r.index_values);
        EXPECT_EQ(holds_no_references(r.id), r.releases_root);
        EXPECT_EQ(has_dimension_sized_data(r.id), r.size_checked);
        EXPECT_EQ(is_flat_or_void_class(r.id), r.cached);
        // Flat data: the cached classes but the empty identifier 5.
        EXPECT_EQ(class_data(r.id) == ClassData::flat, r.cached && r.id != ryVOID_CLASS);
        EXPECT_EQ(is_numeric_class(r.id), r.numeric);
        EXPECT_EQ(is_integer_class(r.id), r.integer);
        EXPECT_EQ(has_class_row(r.id), true);
    }
    // No identifier past the list, nor a type code of a complex class, is in
    // any of the sets.
    for (int id : {-1, 19, 31, 32, 38, 47, 1000}) {
        SCOPED_TRACE(id);
        // These lookups take plain class identifiers. 38 and 47 are double and uint64 with the 32
        // for complex still added, so a caller holding a type code has to take that off first.
        EXPECT_FALSE(has_class_row(id));
        EXPECT_EQ(class_kind(id), ClassKind::unused);
        EXPECT_FALSE(matrix::indexing::classHasIndexValues(id));
        EXPECT_FALSE(holds_no_references(id));
        EXPECT_FALSE(has_dimension_sized_data(id));
        EXPECT_FALSE(is_flat_or_void_class(id));
        EXPECT_FALSE(is_numeric_class(id));
        EXPECT_FALSE(is_integer_class(id));
    }
    // A function-handle element is one payload record.
    EXPECT_EQ(function_handle_payload_size, 32u);
}

// A longer, shorter or differently cased text gives 0, the same answer as the real name unknown,
// so the result alone cannot tell the two apart.
TEST(ClassTables, ClassIdFromNameNeedsTheExactText)
{
    // The empty text is also the stored name of identifier 5, yet it must give 0 and not 5.
    const struct {
        const char* text;
        int id;
    } cases[] = {{"double", 6},  {"function_handle", 16}, {"object", 18},  {"uint8", 9},
                 {"", 0},        {"unknown", 0},          {"Double", 0},   {"doubles", 0},
                 {"doubl", 0},   {"int", 0},              {"cell ", 0},    {"logical", 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(api::ryClassIDFromClassName(c.text), c.id) << '"' << c.text << '"';
    }
    EXPECT_EQ(api::ryClassIDFromClassName(nullptr), 0);
}

struct SomeFunctor {};
template <class T>
struct Shape {};

// Returns the message of the std::invalid_argument that reject throws. The parameter is a plain
// function pointer, so only lambdas without captures fit. An exception of another type passes
// through and fails the test.
std::string rejection_text(void (*reject)())
{
    try {
        reject();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

TEST(Rejections, Texts)
{
    EXPECT_EQ(rejection_text([] { matrix::detail::rejectClassId(typeid(SomeFunctor), ryCELL_CLASS); }),
              "Functor (anonymous namespace)::SomeFunctor does not accept ryClassID cell");
    EXPECT_EQ(rejection_text([] { matrix::detail::rejectInvalidClassId(ryFUNCTION_CLASS); }),
              "Unknown or invalid ryClassID: function_handle (16)");
    // Identifier 19 has an empty name, which leaves two spaces before the number. The number is
    // then all that tells which identifier was refused.
    EXPECT_EQ(rejection_text([] { matrix::detail::rejectInvalidClassId(19); }),
              "Unknown or invalid ryClassID:  (19)");
    EXPECT_EQ(rejection_text([] { matrix::detail::rejectInvalidClassId(-3); }), "Unknown or invalid ryClassID:  (-3)");
    EXPECT_EQ(rejection_text([] {
                  // 2 by 3 by 4 ends in no 1, so the header keeps three dimensions, and the
                  // message gives that count.
                  const std::uint64_t dims[] = {2, 3, 4};
                  auto h = ry_test::make_header(ryDOUBLE_CLASS, std::size_t{0}, false, dims, std::size_t{3});
                  matrix::detail::rejectArrayShape(h.get(), typeid(Shape<int>));
              }),
              "Array with 3 dimensions not compatible with shape of (anonymous namespace)::Shape<int>");
}

TEST(Rejections, StoredTypeNamesLoseTheirLeadingStar)
{
    // Types local to a function carry a '*' before their mangled name.
    struct Local {};
    const std::string text = rejection_text([] {
        struct Inner {};
        matrix::detail::rejectClassId(typeid(Inner), ryDOUBLE_CLASS);
    });
    EXPECT_EQ(text.find('*'), std::string::npos) << text;
    // Only the end of the text is compared, which leaves open how the enclosing function is
    // written out.
    EXPECT_NE(text.find("Inner does not accept ryClassID double"), std::string::npos) << text;
    (void)sizeof(Local);
}

TEST(Numel, SaturatesAndCountsZeros)
{
    const std::uint64_t big = std::uint64_t{1} << 40;
    const std::uint64_t dims[] = {big, big, 0};
    // The first two factors already make 2 to the 80th, too large for 64 bits, but a later zero
    // must still win.
    EXPECT_EQ(matrix::detail::saturating_product(dims, 3), 0u);
    EXPECT_EQ(matrix::detail::saturating_product(dims, 2), ~std::uint64_t{0});
    EXPECT_EQ(matrix::detail::saturating_product(dims, 0), 1u);
    // Wrapping would give 0 here, since 2 to the 80th is a multiple of 2 to the 64th, and a huge
    // array would look empty.
    auto h = ry_test::make_header(ryDOUBLE_CLASS, std::size_t{0}, false, dims, std::size_t{2});
    EXPECT_EQ(h->numel(), ~std::uint64_t{0});
}

}  // namespace
