// The class tables and lookups, and the texts of the class and shape rejections.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "core/array.h"
#include "support/header_fixture.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;

struct ClassRow {
    int id;
    const char* name;
    std::size_t real_bytes;
    std::size_t complex_bytes;
    bool numeric;
    bool container;
};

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
        EXPECT_EQ(matrix::detail::class_name_table[r.id].length, std::strlen(r.name));
        EXPECT_EQ(api::ryGetElementSizeofClassID(id, false), r.real_bytes);
        EXPECT_EQ(api::ryGetElementSizeofClassID(id, true), r.complex_bytes);
        EXPECT_EQ(api::ryIsNumericArrayType(r.id), r.numeric);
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
    for (int code = 48; code < 56; ++code) {
        EXPECT_FALSE(api::ryIsNumericArrayType(code)) << code;
    }
    EXPECT_FALSE(api::ryIsNumericArrayType(-1));
    EXPECT_FALSE(api::ryIsNumericArrayType(56));
    EXPECT_STREQ(api::ryArrayClassIDName(static_cast<ryClassID>(-1)), "");
    EXPECT_STREQ(api::ryArrayClassIDName(static_cast<ryClassID>(32)), "");
}

TEST(ClassTables, ClassIdFromNameNeedsTheExactText)
{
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
    EXPECT_EQ(rejection_text([] { matrix::detail::rejectInvalidClassId(19); }),
              "Unknown or invalid ryClassID:  (19)");
    EXPECT_EQ(rejection_text([] { matrix::detail::rejectInvalidClassId(-3); }), "Unknown or invalid ryClassID:  (-3)");
    EXPECT_EQ(rejection_text([] {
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
    EXPECT_NE(text.find("Inner does not accept ryClassID double"), std::string::npos) << text;
    (void)sizeof(Local);
}

TEST(Numel, SaturatesAndCountsZeros)
{
    const std::uint64_t big = std::uint64_t{1} << 40;
    const std::uint64_t dims[] = {big, big, 0};
    EXPECT_EQ(matrix::detail::saturating_product(dims, 3), 0u);
    EXPECT_EQ(matrix::detail::saturating_product(dims, 2), ~std::uint64_t{0});
    EXPECT_EQ(matrix::detail::saturating_product(dims, 0), 1u);
    auto h = ry_test::make_header(ryDOUBLE_CLASS, std::size_t{0}, false, dims, std::size_t{2});
    EXPECT_EQ(h->numel(), ~std::uint64_t{0});
}

}  // namespace
