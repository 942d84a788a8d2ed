// Creation tests shared by the standalone suite (test_memory_create) and the
// library-mode suite (test_memory_create_library): the same tables, with the
// mode deciding whether a failure is NULL or an exception, and whether a
// result is a temporary on the array list.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "core/array.h"
#include "data/text/from_text.h"
#include "memory/array_cache.h"
#include "memory/create.h"
#include "data/text/char_create.h"
#include "shape/colon_values.h"
#include "memory/destroy.h"
#include "core/init_module.h"
#include "core/size_limit.h"
#include "core/field_names.h"
#include "except/except.h"
#include "mem/mem.h"
#include "memory/library_context.h"
#include "shape/colon.h"
#include "support/sweep.h"

namespace create_test {

namespace api = matrix::detail::noninlined::ry_array_api;
namespace fl = matrix::flags;

inline bool library() { return matrix::getMode() == matrix::LibraryMode; }

// What a call gave: an array, or the identifier of what it threw.
struct Outcome {
    // Null with an empty identifier means that the call reported failure by its return value. A
    // non-null array is handed on as it is; Outcome has no destructor to release it.
    ryArray* a = nullptr;
    std::string thrown;  // "" when nothing was thrown
};

// Runs one call and turns its result into a value that tests can compare in either mode. Exception
// types not listed here pass through to the caller and fail the test.
template <class F>
Outcome attempt(F&& f)
{
    Outcome o;
    try {
        o.a = f();
    } catch (const foundation::core::except::IMsgIDException& e) {
        // The identifier is kept rather than the message text, since it is what the tables of
        // failing requests list.
        o.thrown = e.GetBaseMsgIDObj().identifier();
    } catch (const util::detail::legacy_bad_alloc_impl&) {
        // Handlers are tried from top to bottom. This one has to stay ahead of std::bad_alloc so
        // that the legacy type is reported under its own label even if it also matches the general
        // one.
        o.thrown = "legacy bad_alloc";
    } catch (const std::bad_alloc&) {
        o.thrown = "bad_alloc";
    } catch (const std::invalid_argument&) {
        o.thrown = "invalid_argument";
    }
    return o;
}

// Temporaries of the current array-list context (0 outside library mode).
inline std::size_t temporaries()
{
    // A missing context is a normal state, not an error, and counts as zero temporaries.
    auto* c = matrix::internal::contextIfPresent();
    return c != nullptr ? c->arrayList.getNumItems() : 0;
}

// Looks for the very same pointer, not for an equal array, by a linear scan of the list. Without a
// context the answer is false.
inline bool on_array_list(ryArray* a)
{
    auto* c = matrix::internal::contextIfPresent();
    if (c == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < c->arrayList.entries(); ++i) {
        if (c->arrayList.entry(i) == a) {
            return true;
        }
    }
    return false;
}

// Flags that the creation decides (the cache bits depend on the cache state).
inline std::uint32_t creation_flags(const ryArray* a)
{
    // Whether a block came from the cache depends on what ran before, so these bits are masked out
    // to let the tables list one fixed value.
    return a->flags_ & ~(fl::from_cache | fl::cache_bin_mask);
}

// A length of zero gives true without reading p, so p may be null for results that have no data.
inline bool all_zero(const void* p, std::size_t bytes)
{
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < bytes; ++i) {
        if (b[i] != 0) {
            return false;
        }
    }
    return true;
}

struct CreateCase {
    const char* name;
    std::function<ryArray*()> make;
    int class_id;
    // A trailing dimension of 1 is dropped when stored: a request for 2 by 3 by 1 is listed as {2,
    // 3}, while 2 by 1 by 3 keeps all three.
    std::vector<std::uint64_t> dims;  // stored dimensions
    std::uint32_t flags;              // flags word without the cache bits
    // Zero where there is no data, where check compares the actual values, or where the creator
    // leaves the memory uninitialised and nothing can be said about it.
    std::size_t zero_bytes;           // bytes that must be zero (data or none)
    // Optional, so test it before the call: calling an empty std::function throws.
    std::function<void(ryArray*)> check = nullptr;
};

// Goes with results stored with two dimensions. The rows with three stored dimensions leave it out
// of their expected flags.
constexpr std::uint32_t kInline = fl::dims_inline;
constexpr std::uint32_t kNum = fl::numeric;

inline std::vector<CreateCase> create_cases()
{
    // These arrays are static because the lambdas run after create_cases has returned. Static
    // locals also need no capture.
    static const char* two_fields[] = {"alpha", "beta"};
    static const std::uint64_t d231[] = {2, 3, 1};
    static const std::uint64_t d213[] = {2, 1, 3};
    static const std::uint64_t d15[] = {1, 5};
    static const std::uint64_t d222[] = {2, 2, 2};
    // Expected sizes follow from elements times element size. The complex 3 by 4 double has 12
    // elements of two 8-byte parts, which is 24 * 8. The complexity argument is read in two ways:
    // the ordinary creators treat 7 as real, while the uninitialised ones treat 5 as complex.
    // Asking for complex char data is not an error; the result is simply real.
    return {
        {"double 0x0", [] { return api::ryCreateDoubleMatrix(0, 0, ryREAL); }, ryDOUBLE_CLASS, {0, 0}, kNum | kInline, 0,
         [](ryArray* a) { EXPECT_EQ(a->pdata_, nullptr); }},
        {"double 3x4 complex", [] { return api::ryCreateDoubleMatrix(3, 4, ryCOMPLEX); }, ryDOUBLE_CLASS, {3, 4},
         kNum | fl::complex | kInline, 24 * 8},
        {"double 1x1 scalar", [] { return api::ryCreateDoubleMatrix(1, 1, ryREAL); }, ryDOUBLE_CLASS, {1, 1},
         kNum | kInline | fl::scalar_double, 8},
        {"complexity 7 is real", [] { return api::ryCreateDoubleMatrix(2, 2, static_cast<ryComplexity>(7)); },
         ryDOUBLE_CLASS, {2, 2}, kNum | kInline, 32},
        {"single 1x1 not scalar-double", [] { return api::ryCreateNumericMatrix(1, 1, rySINGLE_CLASS, ryREAL); },
         rySINGLE_CLASS, {1, 1}, kNum | kInline, 4},
        {"int16 2x3x1 inline", [] { return api::ryCreateNumericArray(3, d231, ryINT16_CLASS, ryREAL); }, ryINT16_CLASS,
         {2, 3}, kNum | kInline, 12},
        {"uint8 2x1x3 list", [] { return api::ryCreateNumericArray(3, d213, ryUINT8_CLASS, ryREAL); }, ryUINT8_CLASS,
         {2, 1, 3}, kNum, 6},
        {"no dimensions", [] { return api::ryCreateNumericArray(0, nullptr, ryDOUBLE_CLASS, ryREAL); },
         ryDOUBLE_CLASS, {0, 0}, kNum | kInline, 0},
        {"NULL list", [] { return api::ryCreateNumericArray(4, nullptr, ryINT32_CLASS, ryREAL); }, ryINT32_CLASS,
         {0, 0}, kNum | kInline, 0},
        {"complex char is real", [] { return api::ryCreateNumericMatrix(1, 2, ryCHAR_CLASS, ryCOMPLEX); },
         ryCHAR_CLASS, {1, 2}, kInline, 4},
        {"logical 2x2", [] { return api::ryCreateLogicalMatrix(2, 2); }, ryLOGICAL_CLASS, {2, 2}, kInline, 4},
        {"logical 2x2x2", [] { return api::ryCreateLogicalArray(3, d222); }, ryLOGICAL_CLASS, {2, 2, 2}, 0, 8},
        {"cell 2x3", [] { return api::ryCreateCellMatrix(2, 3); }, ryCELL_CLASS, {2, 3}, kInline, 48},
        {"cell 2x2x2", [] { return api::ryCreateCellArray(3, d222); }, ryCELL_CLASS, {2, 2, 2}, 0, 64},
        {"char 1x5", [] { return api::ryCreateCharArray(2, d15); }, ryCHAR_CLASS, {1, 5}, kInline, 10},
        {"struct 2x1 two fields", [] { return api::ryCreateStructMatrix(2, 1, 2, two_fields); }, rySTRUCT_CLASS,
         {2, 1}, kInline, 32,
         [](ryArray* a) {
             const auto& t = matrix::detail::struct_name_table(a);
             // Stops this check before the table is used, since an array without fields has no
             // table at all, as the next case shows.
             ASSERT_TRUE(t);
             ASSERT_EQ(t->count(), 2);
             EXPECT_STREQ(t->name(0), "alpha");
             EXPECT_STREQ(t->name(1), "beta");
         }},
        {"struct no fields", [] { return api::ryCreateStructArray(3, d231, 0, nullptr); }, rySTRUCT_CLASS, {2, 3},
         kInline, 0, [](ryArray* a) { EXPECT_FALSE(matrix::detail::struct_name_table(a)); }},
        {"sparse 5x5 capacity 0", [] { return api::ryCreateSparse(5, 5, 0, ryREAL); }, ryDOUBLE_CLASS, {5, 5},
         kNum | fl::sparse | kInline, 8,
         [](ryArray* a) {
             // A requested capacity of 0 is raised to 1, so the index and data blocks exist. Five
             // columns need 6 starts of 8 bytes, and the single row index takes another 8.
             EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a->word3_), 1u);
             EXPECT_TRUE(all_zero(a->word2_, 6 * 8));
             EXPECT_TRUE(all_zero(a->word1_, 8));
         }},
        {"sparse logical 3x3", [] { return api::ryCreateSparseLogicalMatrix(3, 3, 4); }, ryLOGICAL_CLASS, {3, 3},
         fl::sparse | kInline, 4},
        {"sparse 1x1 is not scalar-double", [] { return api::ryCreateSparse(1, 1, 1, ryREAL); }, ryDOUBLE_CLASS,
         {1, 1}, kNum | fl::sparse | kInline, 8},
        {"sparse single complex",
         [] { return api::ryCreateSparseNumericMatrix(4, 2, 3, rySINGLE_CLASS, ryCOMPLEX); }, rySINGLE_CLASS,
         {4, 2}, kNum | fl::complex | fl::sparse | kInline, 24},
        {"double scalar", [] { return api::ryCreateDoubleScalar(2.5); }, ryDOUBLE_CLASS, {1, 1},
         kNum | kInline | fl::scalar_double, 0, [](ryArray* a) { EXPECT_EQ(*static_cast<double*>(a->pdata_), 2.5); }},
        {"single scalar", [] { return api::ryCreateSingleScalar(1.5f); }, rySINGLE_CLASS, {1, 1}, kNum | kInline, 0,
         [](ryArray* a) { EXPECT_EQ(*static_cast<float*>(a->pdata_), 1.5f); }},
        {"logical scalar", [] { return api::ryCreateLogicalScalar(true); }, ryLOGICAL_CLASS, {1, 1}, kInline, 0,
         [](ryArray* a) { EXPECT_EQ(*static_cast<std::uint8_t*>(a->pdata_), 1); }},
        {"numeric scalar int32 complex", [] { return api::ryCreateNumericScalar(ryINT32_CLASS, ryCOMPLEX); },
         ryINT32_CLASS, {1, 1}, kNum | fl::complex | kInline, 8},
        {"uninit int8 flag 5 is complex", [] { return api::ryCreateUninitNumericMatrix(2, 2, ryINT8_CLASS, 5); },
         ryINT8_CLASS, {2, 2}, kNum | fl::complex | kInline, 0},
        {"uninit double", [] { return api::ryCreateUninitDoubleMatrix(0, 3, 3); }, ryDOUBLE_CLASS, {3, 3},
         kNum | kInline, 0},
        {"uninit array uint64", [] { return api::ryCreateUninitNumericArray(3, d222, ryUINT64_CLASS, ryREAL); },
         ryUINT64_CLASS, {2, 2, 2}, kNum, 0},
        {"eye 2x3", [] { return api::ryEye(2, 3); }, ryDOUBLE_CLASS, {2, 3}, kNum | kInline, 0,
         [](ryArray* a) {
             // Data is stored column by column: (1,0), (0,1) and (0,0) for the three columns of
             // the 2 by 3 identity.
             const auto* p = static_cast<const double*>(a->pdata_);
             EXPECT_EQ(std::vector<double>(p, p + 6), (std::vector<double>{1, 0, 0, 1, 0, 0}));
         }},
        {"ones real", [] { return api::ryOnes(3, 9, 0, 2, 2); }, ryDOUBLE_CLASS, {2, 2}, kNum | kInline, 0,
         [](ryArray* a) {
             // The third argument is 0, so the result is real and the second value, 9, is ignored.
             const auto* p = static_cast<const double*>(a->pdata_);
             EXPECT_EQ(std::vector<double>(p, p + 4), (std::vector<double>{3, 3, 3, 3}));
         }},
        {"ones complex fills both parts", [] { return api::ryOnes(3, 4, 1, 2, 2); }, ryDOUBLE_CLASS, {2, 2},
         kNum | fl::complex | kInline, 0,
         [](ryArray* a) {
             // Complex data is interleaved, each real part followed directly by its imaginary
             // part, so 4 elements fill 8 doubles.
             const auto* p = static_cast<const double*>(a->pdata_);
             EXPECT_EQ(std::vector<double>(p, p + 8), (std::vector<double>{3, 4, 3, 4, 3, 4, 3, 4}));
         }},
        {"colon index", [] { return api::ryCreateColonIndex(); }, ryCHAR_CLASS, {1, 1}, kInline, 0,
         [](ryArray* a) { EXPECT_EQ(*static_cast<char16_t*>(a->pdata_), u':'); }},
        {"colon object double", [] { return api::ryCreateColonObject(1, 2, 9, ryDOUBLE_CLASS); }, ryDOUBLE_CLASS,
         {1, 3}, kNum | kInline | fl::colon_object, 0,
         [](ryArray* a) {
             // The arguments are start 1, step 2 and stop 9, but the step is stored first. The
             // count of 5 stands for 1, 3, 5, 7, 9, which the object describes without holding
             // them.
             const auto* p = static_cast<const double*>(a->pdata_);
             EXPECT_EQ(std::vector<double>(p, p + 3), (std::vector<double>{2, 1, 9}));
             EXPECT_EQ(api::ryCountColonObj(a), 5u);
         }},
        {"colon obj", [] { return api::ryCreateColonObj(0, 0.5, 2); }, ryDOUBLE_CLASS, {1, 3},
         kNum | kInline | fl::colon_object, 0, [](ryArray* a) { EXPECT_EQ(api::ryCountColonObj(a), 5u); }},
        {"int colon object", [] {
             return api::ryCreateIntColonObject(std::uint64_t{10}, std::uint64_t{3}, std::uint64_t{40}, ryUINT64_CLASS);
         },
         ryUINT64_CLASS, {1, 4}, kNum | kInline | fl::colon_object, 0,
         [](ryArray* a) {
             // The integer form uses four words, with start, stop and step at indices 1, 2 and 3.
             // Code that reads the data directly therefore cannot treat it like the three-value
             // double form.
             const auto* p = static_cast<const std::uint64_t*>(a->pdata_);
             EXPECT_EQ(std::vector<std::uint64_t>(p, p + 4), (std::vector<std::uint64_t>{0, 10, 40, 3}));
         }},
        {"int colon object double step", [] {
             return api::ryCreateIntColonObject(std::int64_t{10}, -1.0, std::int64_t{1}, ryINT64_CLASS);
         },
         ryINT64_CLASS, {1, 3}, kNum | kInline | fl::colon_object, 0,
         [](ryArray* a) {
             // Read back through the accessor rather than from the raw words, the values come in
             // the order start, step, stop. The negative step must survive although it was passed
             // as a double beside integer limits.
             double v[3];
             api::ryGetColonObjValues(a, v);
             EXPECT_EQ(std::vector<double>(v, v + 3), (std::vector<double>{10, -1, 1}));
         }},
    };
}

// Requests that fail: NULL outside library mode, the identifier inside it.
struct FailCase {
    const char* name;
    std::function<ryArray*()> make;
    // Has the same form as Outcome::thrown: a message identifier, or the plain label that attempt
    // gives to exceptions without one.
    std::string thrown;
};

// Requests that must be refused for their size, their struct fields, their class, or a class that
// cannot be stored as asked. Bad classes are expected as a plain invalid_argument, while the size
// and field errors carry an identifier.
inline std::vector<FailCase> fail_cases()
{
    // Each dimension is modest by itself; only the product, 2^48, is too large. The check
    // therefore has to look at the product.
    static const std::uint64_t huge[] = {std::uint64_t{1} << 24, std::uint64_t{1} << 24};
    // The limit applies to bytes as well as elements. 2^45 doubles of 8 bytes and 2^44 complex
    // doubles of 16 bytes both come to 2^48 bytes, although each count alone is below 2^48.
    return {
        {"2^48 elements", [] { return api::ryCreateNumericArray(2, huge, ryINT8_CLASS, ryREAL); },
         "NUMORA:legacy_two_part:pmaxsize"},
        {"2^48 bytes", [] { return api::ryCreateDoubleMatrix(std::uint64_t{1} << 45, 1, ryREAL); },
         "NUMORA:legacy_two_part:pmaxsize"},
        {"complex bytes", [] { return api::ryCreateDoubleMatrix(std::uint64_t{1} << 44, 1, ryCOMPLEX); },
         "NUMORA:legacy_two_part:pmaxsize"},
        {"cell elements", [] { return api::ryCreateCellMatrix(std::uint64_t{1} << 46, 1); },
         "NUMORA:legacy_two_part:pmaxsize"},
        {"struct slots", [] {
             // Eight fields turn 2^43 elements into 2^46 slots, and at 8 bytes each that is 2^49
             // bytes. The field count has to enter the size check, not just the dimensions.
             static const char* f[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
             return api::ryCreateStructMatrix(std::uint64_t{1} << 43, 1, 8, f);
         },
         "NUMORA:legacy_two_part:pmaxsize"},
        {"struct names missing", [] { return api::ryCreateStructMatrix(1, 1, 2, nullptr); },
         "NUMORA:legacy_two_part:invalidInput"},
        {"struct NULL name", [] {
             // The list itself is valid and its second entry is null, so each name has to be
             // checked, not only the pointer to the list.
             static const char* f[] = {"a", nullptr};
             return api::ryCreateStructMatrix(1, 1, 2, f);
         },
         "NUMORA:legacy_two_part:invalidInput"},
        {"struct negative field count", [] {
             // A negative count must be caught as bad input before it is used in a size, where
             // conversion to unsigned would make it enormous.
             static const char* f[] = {"a"};
             return api::ryCreateStructMatrix(1, 1, -1, f);
         },
         "NUMORA:legacy_two_part:invalidInput"},
        {"class id 40", [] { return api::ryCreateNumericMatrix(1, 1, static_cast<ryClassID>(40), ryREAL); },
         "invalid_argument"},
        {"negative class id", [] { return api::ryCreateNumericMatrix(1, 1, static_cast<ryClassID>(-1), ryREAL); },
         "invalid_argument"},
        {"sparse int8", [] { return api::ryCreateSparseNumericMatrix(2, 2, 1, ryINT8_CLASS, ryREAL); },
         "invalid_argument"},
        {"sparse complex logical", [] { return api::ryCreateSparseNumericMatrix(2, 2, 1, ryLOGICAL_CLASS, ryCOMPLEX); },
         "invalid_argument"},
        {"uninit 2^48", [] { return api::ryCreateUninitDoubleMatrix(0, std::uint64_t{1} << 40, 1u << 8); },
         "NUMORA:legacy_two_part:pmaxsize"},
        {"ones 2^48", [] { return api::ryOnes(1, 0, 0, std::uint64_t{1} << 48, 1); }, "NUMORA:legacy_two_part:pmaxsize"},
        {"eye 2^48", [] { return api::ryEye(std::uint64_t{1} << 48, 1); }, "NUMORA:legacy_two_part:pmaxsize"},
        {"uint8 row of 2^48", [] { return api::ryCreateNumericMatrix(1, std::uint64_t{1} << 48, ryUINT8_CLASS, ryREAL); },
         "NUMORA:legacy_two_part:pmaxsize"},
    };
}

}  // namespace create_test
