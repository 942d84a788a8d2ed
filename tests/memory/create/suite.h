// The creation suite, compiled into both mode executables.
#pragma once
#include "memory/create/cases.h"

namespace create_test {

class Creation : public ::testing::TestWithParam<CreateCase> {};

// Builds the array of one case, compares header, data and scope with the expected row, then
// destroys it and checks that the count of temporaries is back. A failing ASSERT_ returns from
// this helper and not from the calling test, so the recycled-header test still gets to switch the
// cache off.
inline void check_created(const CreateCase& c)
{
    // Taken before the array is made, so the later checks are relative and arrays already on the
    // list do not disturb them.
    const std::size_t before = temporaries();
    ryArray* a = c.make();
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->class_id_, c.class_id) << c.name;
    // Fatal, because the loop below reads dim(i) up to the expected count and must not run past
    // the array's own dimensions.
    ASSERT_EQ(a->number_of_dims(), c.dims.size()) << c.name;
    for (std::size_t i = 0; i < c.dims.size(); ++i) {
        EXPECT_EQ(a->dim(i), c.dims[i]) << c.name << " dim " << i;
    }
    EXPECT_EQ(creation_flags(a), c.flags) << c.name << std::hex << " flags " << a->flags_;
    // A case with zero_bytes of 0 makes no statement about the data, neither that the pointer is
    // set nor that it is null.
    if (c.zero_bytes != 0) {
        ASSERT_NE(a->pdata_, nullptr) << c.name;
        EXPECT_TRUE(all_zero(a->pdata_, c.zero_bytes)) << c.name;
    }
    EXPECT_EQ(a->refcount_, 1u);
    EXPECT_EQ(a->internal_refs_, 0u);
    EXPECT_EQ(a->cb_, nullptr);
    EXPECT_EQ(a->root_, nullptr);
    // Library mode must register exactly one new temporary. In standalone mode the scope is
    // checked here, and the count after the destroy.
    if (library()) {
        EXPECT_EQ(a->scope_, ryTEMPORARY_SCOPE) << c.name;
        EXPECT_TRUE(on_array_list(a)) << c.name;
        EXPECT_EQ(temporaries(), before + 1) << c.name;
    } else {
        EXPECT_EQ(a->scope_, ryLOCAL_SCOPE) << c.name;
    }
    // The class words are compared for full arrays from logical through uint64. The range test
    // relies on the order of the class enumerators, so a class inserted between them would be
    // checked as well.
    if (!a->is_sparse() && a->class_id_ >= ryLOGICAL_CLASS && a->class_id_ <= ryUINT64_CLASS) {
        EXPECT_EQ(a->word1_, nullptr) << c.name;
        EXPECT_EQ(a->word2_, nullptr) << c.name;
        EXPECT_EQ(a->word3_, nullptr) << c.name;
    }
    // The check is optional and runs while the array still exists, so it may read the header and
    // the data.
    if (c.check) {
        c.check(a);
    }
    // Destroying a temporary must also take it off the array list, otherwise the count below stays
    // one too high in library mode.
    matrix::destroyArray(a);
    EXPECT_EQ(temporaries(), before) << c.name;
}

TEST_P(Creation, HeaderDataAndScope) { check_created(GetParam()); }

// The same results from a header the cache hands out again: its old data and
// class words dirtied before it went back to its bin.
TEST_P(Creation, FromARecycledCacheHeader)
{
    const CreateCase& c = GetParam();
    // Must come before the first make, since the header has to come from the cache in order to go
    // back to a bin.
    matrix::cache::setEnabled(true);
    ryArray* first = c.make();
    ASSERT_NE(first, nullptr) << c.name;
    // The same classes whose words check_created compares. An array that did not come from the
    // cache has no bin in its flags and is left as it is.
    if (first->has_flag(fl::from_cache) && !first->is_sparse() && first->class_id_ >= ryLOGICAL_CLASS &&
        first->class_id_ <= ryUINT64_CLASS) {
        // Fills the whole block of the bin and not just the bytes of this array. The pattern is
        // non-zero, so a block handed out again without clearing fails the all_zero test in
        // check_created.
        std::memset(first->pdata_, 0xa5, matrix::cache::bin_size((first->flags_ & fl::cache_bin_mask) >>
                                                                  fl::cache_bin_shift));
        // A non-null pointer is enough here. The words are not followed, they just have to differ
        // from the null that check_created expects of the next array.
        first->word1_ = first;
        first->word2_ = first;
        first->word3_ = first;
    }
    // The dirtied header has to be back in its bin before check_created calls make again, or the
    // second array would come from somewhere else.
    matrix::destroyArray(first);
    check_created(c);
    // Leaves the cache off and empty, so the blocks of this case do not reach the next test.
    matrix::cache::setEnabled(false);
    matrix::cache::clear();
}

INSTANTIATE_TEST_SUITE_P(Table, Creation, ::testing::ValuesIn(create_cases()),
                         [](const auto& test) {
                             // GoogleTest accepts letters, digits and underscores in a parameter
                             // name, so other characters become underscores: "2x3 real" turns into
                             // "2x3_real". Two case names that differ just in such characters
                             // would collide, and duplicate names are rejected.
                             std::string n = test.param.name;
                             for (char& ch : n) {
                                 // The cast is needed because isalnum is undefined for a negative
                                 // char.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

class CreationFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(CreationFailure, NullOrIdentifierByMode)
{
    const FailCase& c = GetParam();
    const std::size_t before = temporaries();
    // Runs the creator and gathers both ways of failing in one value: the array pointer and the
    // text of what was thrown. The same checks can then serve both modes.
    const Outcome o = attempt(c.make);
    EXPECT_EQ(o.a, nullptr) << c.name;
    EXPECT_EQ(o.thrown, library() ? c.thrown : "") << c.name;
    // A creation that fails must not leave a half-made array on the list.
    EXPECT_EQ(temporaries(), before) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, CreationFailure, ::testing::ValuesIn(fail_cases()),
                         [](const auto& test) {
                             std::string n = test.param.name;
                             for (char& ch : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

// With a total of 2^30 bytes and a limit of 100 percent, the four requests are each too big by a
// factor of two, counting 8 bytes per double or pointer. The matrix has 2^28 doubles, the sparse
// array 2^28 values, the struct 2^27 elements with 2 fields, and the cell array 2^28 pointers:
// 2^31 bytes each time.
TEST(CreationLimits, SizeLimitPreference)
{
    foundation::core::mem::test::set_ram_total(std::uint64_t{1} << 30);
    auto& limit = matrix::ArraySizeLimit::getInstance();
    limit.setPercent(100);
    limit.setEnabled(true);
    const std::size_t before = temporaries();
    // Static, so the lambdas below can use it without a capture.
    static const char* f[] = {"a", "b"};
    const std::vector<std::function<ryArray*()>> too_big = {
        [] { return api::ryCreateDoubleMatrix(std::uint64_t{1} << 14, std::uint64_t{1} << 14, ryREAL); },
        [] { return api::ryCreateSparse(10, 10, std::uint64_t{1} << 28, ryREAL); },
        [] { return api::ryCreateStructMatrix(std::uint64_t{1} << 27, 1, 2, f); },
        [] { return api::ryCreateCellMatrix(std::uint64_t{1} << 28, 1); },
    };
    for (std::size_t i = 0; i < too_big.size(); ++i) {
        const Outcome o = attempt(too_big[i]);
        EXPECT_EQ(o.a, nullptr) << i;
        EXPECT_EQ(o.thrown, library() ? "NUMORA:array:SizeLimitExceeded" : "") << i;
    }
    EXPECT_EQ(temporaries(), before);
    // Below the limit nothing changes.
    ryArray* small = api::ryCreateDoubleMatrix(10, 10, ryREAL);
    // 10 x 10 doubles take 800 bytes, far below the limit that is still enabled here.
    EXPECT_NE(small, nullptr);
    matrix::destroyArray(small);
    // The limit is a shared instance and the memory total is global too, so both are put back for
    // the tests that follow.
    limit.setEnabled(false);
    foundation::core::mem::test::set_ram_total(0);
}

TEST(CreationLimits, ExhaustedMemoryFollowsTheMode)
{
    static const char* f[] = {"a"};
    const std::vector<std::function<ryArray*()>> creators = {
        [] { return api::ryCreateDoubleMatrix(100, 100, ryREAL); },
        [] { return api::ryCreateSparse(10, 10, 10, ryCOMPLEX); },
        [] { return api::ryCreateStructMatrix(3, 3, 1, f); },
        [] { return api::ryCreateCellMatrix(50, 50); },
        [] { return api::ryCreateUninitNumericMatrix(300, 300, ryINT16_CLASS, 0); },
    };
    for (std::size_t i = 0; i < creators.size(); ++i) {
        // Allocation fails just around the attempt. The checks and their messages need working
        // memory again.
        foundation::core::mem::test::fail_all_allocations(true);
        const Outcome o = attempt(creators[i]);
        foundation::core::mem::test::fail_all_allocations(false);
        EXPECT_EQ(o.a, nullptr) << i;
        EXPECT_EQ(o.thrown, library() ? "bad_alloc" : "") << i;
    }
}

// Covers creators that take several blocks in a row, where a failure in the middle has to release
// the earlier ones.
TEST(CreationLimits, EveryAllocationFailureFreesWhatItTook)
{
    static const char* f[] = {"x", "y"};
    static const std::uint64_t d3[] = {2, 3, 4};
    const std::vector<std::function<ryArray*()>> creators = {
        [] { return api::ryCreateSparse(4, 6, 5, ryCOMPLEX); },
        [] { return api::ryCreateStructArray(3, d3, 2, f); },
        [] { return api::ryCreateNumericArray(3, d3, ryDOUBLE_CLASS, ryCOMPLEX); },
        [] {
            const char* s[] = {"ab", "cde"};
            return api::ryCreateCharMatrixFromStrings(2, s);
        },
        [] { return api::ryColonop(1, 1, 100, ryDOUBLE_CLASS); },
        [] {
            // The source is a 2 x 3 char matrix, from the first two entries of d3. The smart
            // pointer frees it even when the conversion throws, so a leak found here belongs to
            // the code under test.
            matrix::unique_ryarray_ptr c = matrix::detail::do_create_char(std::span<const std::uint64_t>(d3, 2), true);
            return api::ryArrayToByteChars(c.get());
        },
    };
    for (std::size_t i = 0; i < creators.size(); ++i) {
        SCOPED_TRACE("creator " + std::to_string(i));
        // The callback destroys its array before it returns, so nothing of its own is left over,
        // and tells the sweep whether the creation went through.
        const auto r = ry_test::sweep_allocations([&] {
            const Outcome o = attempt(creators[i]);
            matrix::destroyArray(o.a);
            return o.a != nullptr;
        });
        EXPECT_TRUE(r.completed);
    }
}

TEST(CharMatrix, FromUtf8Strings)
{
    const char* two[] = {"ab", ""};
    ryArray* a = api::ryCreateCharMatrixFromStrings(2, two);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->class_id_, ryCHAR_CLASS);
    EXPECT_EQ(a->dim(0), 2u);
    EXPECT_EQ(a->dim(1), 2u);
    const auto* u = static_cast<const char16_t*>(a->pdata_);
    // Two rows with the width of the longest string, stored column by column: first 'a' and the
    // padding of the empty row, then 'b' and padding again. Short rows are filled with zeros, not
    // blanks.
    EXPECT_EQ(std::u16string(u, u + 4), (std::u16string{u'a', 0, u'b', 0}));
    EXPECT_EQ(a->scope_, library() ? ryTEMPORARY_SCOPE : ryLOCAL_SCOPE);
    matrix::destroyArray(a);

    // A code point above 0xFFFF takes two columns.
    const char* wide[] = {"x\xF0\x9F\x98\x80", "\xC3\xA9"};
    a = api::ryCreateCharMatrixFromStrings(2, wide);
    ASSERT_NE(a, nullptr);
    // The width counts UTF-16 units, not bytes. The first string has 5 bytes but gives 'x' plus a
    // surrogate pair, 3 units. The second has 2 bytes and gives 1 unit, padded with two zeros.
    EXPECT_EQ(a->dim(1), 3u);
    u = static_cast<const char16_t*>(a->pdata_);
    EXPECT_EQ(std::u16string(u, u + 6), (std::u16string{u'x', u'\u00e9', 0xD83D, 0, 0xDE00, 0}));
    matrix::destroyArray(a);

    // With a count of 0 the null list is accepted, and the result is an empty array rather than a
    // failure.
    a = api::ryCreateCharMatrixFromStrings(0, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->numel(), 0u);
    matrix::destroyArray(a);
}

// A NULL string is refused in every mode, before anything is made.
TEST(CharMatrix, NullStringIsRefused)
{
    const std::size_t before = temporaries();
    // The null sits between two good strings, so looking at the first entry alone would not find
    // it.
    const char* s[] = {"ab", nullptr, "c"};
    const Outcome o = attempt([&] { return api::ryCreateCharMatrixFromStrings(3, s); });
    EXPECT_EQ(o.a, nullptr);
    EXPECT_EQ(o.thrown, "NUMORA:legacy_two_part:invalidInput");
    EXPECT_EQ(temporaries(), before);
}

// Some literals below are split, as in "\xFF\xFE" "a", because a hex escape would otherwise take
// the following letter as one more hex digit.
TEST(CharMatrix, IllFormedTextStaysInsideItsColumns)
{
    // Truncated and invalid sequences, a lone continuation byte and a
    // surrogate encoded in UTF-8: whatever the decoder makes of them, no
    // row is written past the width (ASan checks the block).
    const char* bad[] = {"\xE2\x82", "\xFF\xFE" "a", "\x80", "\xED\xA0\x80" "b", "\xF0\x9F\x98"};
    ryArray* a = api::ryCreateCharMatrixFromStrings(5, bad);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dim(0), 5u);
    matrix::destroyArray(a);
}

TEST(CharMatrix, ExhaustedMemoryIsTheLegacyErrorInLibraryMode)
{
    const char* s[] = {"abc"};
    foundation::core::mem::test::fail_all_allocations(true);
    const Outcome o = attempt([&] { return api::ryCreateCharMatrixFromStrings(1, s); });
    foundation::core::mem::test::fail_all_allocations(false);
    EXPECT_EQ(o.a, nullptr);
    // This creator reports exhausted memory differently from those in CreationLimits, which are
    // expected to give a plain bad_alloc.
    EXPECT_EQ(o.thrown, library() ? "legacy bad_alloc" : "");
    // A size error passes in every mode.
    foundation::core::mem::test::set_ram_total(std::uint64_t{1} << 20);
    auto& limit = matrix::ArraySizeLimit::getInstance();
    // One percent of 2^20 bytes is about 10485. The row of 20000 characters needs 40000 bytes at
    // two bytes each, so the size check refuses it.
    limit.setPercent(1);
    limit.setEnabled(true);
    const std::string row(20000, 'w');
    const char* wide[] = {row.c_str()};
    const Outcome big = attempt([&] { return api::ryCreateCharMatrixFromStrings(1, wide); });
    // Limit, percentage and memory total are restored before the checks, so they are back whatever
    // the checks find.
    limit.setEnabled(false);
    limit.setPercent(100);
    foundation::core::mem::test::set_ram_total(0);
    EXPECT_EQ(big.a, nullptr);
    // No switch on library() here: standalone mode sees the identifier as well, unlike the
    // creators in SizeLimitPreference, which return null there.
    EXPECT_EQ(big.thrown, "NUMORA:array:SizeLimitExceeded");
}

TEST(CharMatrix, FromUtf16Strings)
{
    // Unlike the UTF-8 creator, this one accepts a null string and gives a row of zeros for it.
    // The width is 2, so the columns are 'a', 'c', 0 and then 'b', 0, 0.
    const char16_t* s[] = {u"ab", u"c", nullptr};
    ryArray* a = api::ryCreateCharMatrixFromStrings_UTF16(3, s);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dim(0), 3u);
    EXPECT_EQ(a->dim(1), 2u);
    const auto* u = static_cast<const char16_t*>(a->pdata_);
    EXPECT_EQ(std::u16string(u, u + 6), (std::u16string{u'a', u'c', 0, u'b', 0, 0}));
    matrix::destroyArray(a);
    a = api::ryCreateCharMatrixFromStrings_UTF16(0, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dim(0), 0u);
    EXPECT_EQ(a->dim(1), 0u);
    matrix::destroyArray(a);
}

TEST(ByteChars, OneRowEveryByteWritten)
{
    const char* rows[] = {"ab", "cd"};
    ryArray* c = api::ryCreateCharMatrixFromStrings(2, rows);
    ryArray* b = api::ryArrayToByteChars(c);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->class_id_, ryUINT8_CLASS);
    EXPECT_EQ(b->dim(0), 1u);
    EXPECT_EQ(b->dim(1), 4u);
    // Column by column, as the char matrix stores it.
    EXPECT_EQ(std::string(static_cast<const char*>(b->pdata_), 4), "acbd");
    matrix::destroyArray(b);
    matrix::destroyArray(c);

    // More than the 1024 bytes of the local buffer.
    std::string longtext(3000, 'q');
    // A different last character shows a result that was cut short or lost its final byte.
    longtext[2999] = 'z';
    const char* one[] = {longtext.c_str()};
    c = api::ryCreateCharMatrixFromStrings(1, one);
    b = api::ryArrayToByteChars(c);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->dim(1), 3000u);
    EXPECT_EQ(std::string(static_cast<const char*>(b->pdata_), 3000), longtext);
    matrix::destroyArray(b);
    matrix::destroyArray(c);

    ryArray* d = api::ryCreateDoubleMatrix(1, 1, ryREAL);
    // Called without attempt, so an exception would fail the test: an array that is not char, or a
    // null one, gives null in both modes.
    EXPECT_EQ(api::ryArrayToByteChars(d), nullptr);
    EXPECT_EQ(api::ryArrayToByteChars(nullptr), nullptr);
    matrix::destroyArray(d);
}

// A row gives one row of L bytes, a column (M x 1) one column of L bytes.
TEST(ByteChars, RowsAndColumnsKeepTheirOrientation)
{
    struct Case {
        std::uint64_t m, n;
        std::uint64_t rows, cols;
    };
    // The last two cases are empty and must keep their shape too: 1 x 0 stays 1 x 0 and 0 x 1
    // stays 0 x 1.
    for (const Case& c : {Case{1, 3, 1, 3}, Case{3, 1, 3, 1}, Case{1, 0, 1, 0}, Case{0, 1, 0, 1}}) {
        const std::uint64_t dims[2] = {c.m, c.n};
        matrix::unique_ryarray_ptr ch = matrix::detail::do_create_char(std::span<const std::uint64_t>(dims, 2), true);
        for (std::uint64_t i = 0; i < c.m * c.n; ++i) {
            static_cast<char16_t*>(ch->pdata_)[i] = static_cast<char16_t>(u'a' + i);
        }
        // The source stays with its smart pointer, so just the result is destroyed by hand.
        ryArray* b = api::ryArrayToByteChars(ch.get());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->dim(0), c.rows) << c.m << "x" << c.n;
        EXPECT_EQ(b->dim(1), c.cols) << c.m << "x" << c.n;
        EXPECT_EQ(std::string(static_cast<const char*>(b->pdata_), c.m * c.n), std::string("abc").substr(0, c.m * c.n));
        matrix::destroyArray(b);
    }
}

TEST(Reuse, TakesOverAFittingBlock)
{
    ryArray* c = api::ryCreateDoubleMatrix(2, 3, ryREAL);
    api::rySetReusable(c, true);
    ASSERT_TRUE(api::ryIsReusable(c));
    void* block = c->pdata_;
    ryArray* cands[] = {c};
    // Both shapes need 6 doubles, 48 bytes, so the block fits although rows and columns are
    // swapped.
    ryArray* r = api::ryCreateNumericMatrixWithReuse(3, 2, ryDOUBLE_CLASS, ryREAL, 1, cands);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->pdata_, block);
    // The candidate loses its mark once its block is taken, so the same block is not offered a
    // second time.
    EXPECT_FALSE(api::ryIsReusable(c));
    EXPECT_TRUE(r->has_flag(fl::attached_to_cb));
    EXPECT_TRUE(r->is_data_shared_impl());
    EXPECT_EQ(r->scope_, library() ? ryTEMPORARY_SCOPE : ryLOCAL_SCOPE);
    // Both headers now refer to one shared block, and each still has to be destroyed.
    matrix::destroyArray(c);
    matrix::destroyArray(r);
}

TEST(Reuse, ACachedCandidateInEitherDestructionOrder)
{
    matrix::cache::setEnabled(true);
    // Order 0 destroys the candidate first, order 1 the result. The block belongs to a cached
    // header, yet it must outlive whichever goes first and be released once.
    for (int order = 0; order < 2; ++order) {
        ryArray* c = api::ryCreateDoubleMatrix(2, 2, ryREAL);
        ASSERT_TRUE(c->has_flag(fl::from_cache));
        static_cast<double*>(c->pdata_)[3] = 9;
        api::rySetReusable(c, true);
        ryArray* cands[] = {c};
        ryArray* r = api::ryCreateNumericMatrixWithReuse(4, 1, ryDOUBLE_CLASS, ryREAL, 1, cands);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->pdata_, c->pdata_);
        EXPECT_FALSE(r->has_flag(fl::from_cache));
        // A reused block is not cleared: the 9 written through the candidate is still in the last
        // element of the 4 x 1 result.
        EXPECT_EQ(static_cast<double*>(r->pdata_)[3], 9);
        matrix::destroyArray(order == 0 ? c : r);
        matrix::destroyArray(order == 0 ? r : c);
        // What the cache hands out next is whole and zeroed.
        ryArray* next = api::ryCreateDoubleMatrix(2, 2, ryREAL);
        ASSERT_NE(next->pdata_, nullptr);
        EXPECT_TRUE(all_zero(next->pdata_, 32));
        matrix::destroyArray(next);
    }
    matrix::cache::setEnabled(false);
    matrix::cache::clear();
}

// The request is for 6 doubles, 48 bytes. The null entry is passed over, small has 40 bytes, bytes
// has the wrong element size, and unmarked would fit exactly but was not marked reusable.
TEST(Reuse, CandidatesThatDoNotFit)
{
    ryArray* small = api::ryCreateDoubleMatrix(1, 5, ryREAL);
    ryArray* bytes = api::ryCreateNumericMatrix(1, 6, ryINT8_CLASS, ryREAL);  // 6 bytes, element size 1
    ryArray* unmarked = api::ryCreateDoubleMatrix(2, 3, ryREAL);
    api::rySetReusable(small, true);
    api::rySetReusable(bytes, true);
    ryArray* cands[] = {nullptr, small, bytes, unmarked};
    ryArray* r = api::ryCreateNumericMatrixWithReuse(2, 3, ryDOUBLE_CLASS, ryREAL, 4, cands);
    ASSERT_NE(r, nullptr);
    for (ryArray* x : {small, bytes, unmarked}) {
        EXPECT_NE(r->pdata_, x->pdata_);
    }
    // A candidate that was looked at and turned down keeps its mark and can be offered again.
    EXPECT_TRUE(api::ryIsReusable(small));
    EXPECT_FALSE(r->has_flag(fl::from_cache));
    for (ryArray* x : {small, bytes, unmarked, r}) {
        matrix::destroyArray(x);
    }
    // A negative count means no candidates.
    r = api::ryCreateUninitNumericMatrix(2, 2, ryDOUBLE_CLASS, 0, -3, cands);
    ASSERT_NE(r, nullptr);
    matrix::destroyArray(r);
}

TEST(Reuse, GrowableCandidateWithTheSameCapacity)
{
    // A 1x512 block shown as 1x300 and growable: capacity 512 serves 400.
    ryArray* c = api::ryCreateDoubleMatrix(1, 512, ryREAL);
    const std::uint64_t d300[] = {1, 300};
    c->set_dimensions(d300, 2);
    c->set_flag(fl::growable);
    api::rySetReusable(c, true);
    ryArray* cands[] = {c};
    const std::uint64_t d400[] = {1, 400};
    ryArray* r = api::ryCreateNumericArrayWithReuse(2, d400, ryDOUBLE_CLASS, ryREAL, 1, cands);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->pdata_, c->pdata_);
    // The result takes over the growable flag along with the block.
    EXPECT_TRUE(r->has_flag(fl::growable));
    matrix::destroyArray(r);
    // 513 elements need another capacity.
    ryArray* c2 = api::ryCreateDoubleMatrix(1, 512, ryREAL);
    c2->set_dimensions(d300, 2);
    c2->set_flag(fl::growable);
    api::rySetReusable(c2, true);
    ryArray* cands2[] = {c2};
    const std::uint64_t d513[] = {1, 513};
    r = api::ryCreateNumericArrayWithReuse(2, d513, ryDOUBLE_CLASS, ryREAL, 1, cands2);
    ASSERT_NE(r, nullptr);
    // 513 doubles need 4104 bytes, while the block of 512 holds 4096, so a new one has to be made.
    EXPECT_NE(r->pdata_, c2->pdata_);
    matrix::destroyArray(r);
    matrix::destroyArray(c);
    matrix::destroyArray(c2);
}

TEST(Reuse, ReusableFlagRules)
{
    ryArray* plain = api::ryCreateDoubleMatrix(2, 2, ryREAL);
    api::rySetReusable(plain, true);
    EXPECT_TRUE(api::ryIsReusable(plain));
    api::rySetReusable(plain, false);
    EXPECT_FALSE(api::ryIsReusable(plain));

    ryArray* sparse = api::ryCreateSparse(3, 3, 2, ryREAL);
    ryArray* global = api::ryCreateDoubleMatrix(2, 2, ryREAL);
    api::rySetArrayScope(global, ryGLOBAL_SCOPE);
    ryArray* twice = api::ryCreateDoubleMatrix(2, 2, ryREAL);
    twice->refcount_ = 2;
    ryArray* empty = api::ryCreateDoubleMatrix(0, 3, ryREAL);
    ryArray* ws = api::ryCreateDoubleMatrix(2, 2, ryREAL);
    ws->set_flag(fl::from_global_workspace);
    ryArray* internal = api::ryCreateDoubleMatrix(2, 2, ryREAL);
    internal->internal_refs_ = 1;
    internal->refcount_ = 0;
    // Each of these breaks one condition: sparse storage, global scope, a second reference, no
    // data, the global workspace flag, or an internal reference. The request to mark them is
    // ignored without an error and leaves the flags word as it was.
    for (ryArray* x : {sparse, global, twice, empty, ws, internal}) {
        const std::uint32_t flags = x->flags_;
        api::rySetReusable(x, true);
        EXPECT_EQ(x->flags_, flags);
    }
    // The counts were changed by hand, without real owners behind them. They and the global scope
    // must be set back before the destroy loop, so that it meets arrays with a single owner.
    twice->refcount_ = 1;
    internal->internal_refs_ = 0;
    internal->refcount_ = 1;
    api::rySetArrayScope(global, ryLOCAL_SCOPE);
    for (ryArray* x : {plain, sparse, global, twice, empty, ws, internal}) {
        matrix::destroyArray(x);
    }
}

TEST(Cache, BinsOfCreatedArrays)
{
    matrix::cache::setEnabled(true);
    struct BinCase {
        std::uint64_t m, n;
        int cls;
        ryComplexity cx;
        int bin;  // -1: not from the cache
    };
    // The upper edge lies at 16384 bytes: 2048 doubles still come from the last bin listed here,
    // 17, and 2049 do not. 8 and 16 bytes share bin 0, 40 bytes fall in bin 1 and 120 bytes in bin
    // 3. Arrays without elements bypass the cache, whatever their other dimension.
    const BinCase cases[] = {
        {1, 1, ryDOUBLE_CLASS, ryREAL, 0},      {1, 5, ryDOUBLE_CLASS, ryREAL, 1},
        {1, 2048, ryDOUBLE_CLASS, ryREAL, 17},  {1, 2049, ryDOUBLE_CLASS, ryREAL, -1},
        {1, 1, ryDOUBLE_CLASS, ryCOMPLEX, 0},   {1, 1, ryCELL_CLASS, ryREAL, 0},
        {0, 5, ryDOUBLE_CLASS, ryREAL, -1},     {16385, 0, ryDOUBLE_CLASS, ryREAL, -1},
        {12, 10, ryINT8_CLASS, ryREAL, 3},
    };
    for (const BinCase& c : cases) {
        ryArray* a = c.cls == ryCELL_CLASS ? api::ryCreateCellMatrix(c.m, c.n)
                                           : api::ryCreateNumericMatrix(c.m, c.n, static_cast<ryClassID>(c.cls), c.cx);
        ASSERT_NE(a, nullptr);
        if (c.bin < 0) {
            EXPECT_FALSE(a->has_flag(fl::from_cache)) << c.m << "x" << c.n;
        } else {
            EXPECT_TRUE(a->has_flag(fl::from_cache)) << c.m << "x" << c.n;
            EXPECT_EQ((a->flags_ & fl::cache_bin_mask) >> fl::cache_bin_shift, static_cast<unsigned>(c.bin));
        }
        if (c.m * c.n == 0) {
            EXPECT_EQ(a->pdata_, nullptr);
        }
        matrix::destroyArray(a);
    }
    // A recycled block is zeroed again.
    ryArray* a = api::ryCreateDoubleMatrix(1, 4, ryREAL);
    void* block = a->pdata_;
    static_cast<double*>(a->pdata_)[2] = 42;
    matrix::destroyArray(a);
    // 1 x 4 and 2 x 2 doubles both take 32 bytes and so share a bin. The block just given back is
    // the next one handed out, with the 42 cleared.
    a = api::ryCreateDoubleMatrix(2, 2, ryREAL);
    EXPECT_EQ(a->pdata_, block);
    EXPECT_TRUE(all_zero(a->pdata_, 32));
    matrix::destroyArray(a);
    matrix::cache::setEnabled(false);
    matrix::cache::clear();
}

TEST(LocalResults, FastZerosAndEmptyUnknown)
{
    const std::size_t before = temporaries();
    // A negative dimension gives null in both modes, with no exception even in library mode.
    EXPECT_EQ(api::ryFastZeros(0, -1, 2), nullptr);
    ryArray* z = api::ryFastZeros(1, 3, 2);
    ASSERT_NE(z, nullptr);
    EXPECT_TRUE(z->is_complex());
    EXPECT_EQ(z->scope_, ryLOCAL_SCOPE);
    // 3 x 2 complex elements of 16 bytes each, 96 bytes in total.
    EXPECT_TRUE(all_zero(z->pdata_, 6 * 16));
    ryArray* e = api::ryCreateEmptyUnknownArrayNotOnArrayList();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->class_id_, ryUNKNOWN_CLASS);
    EXPECT_EQ(e->scope_, ryLOCAL_SCOPE);
    EXPECT_EQ(e->dim(0), 0u);
    EXPECT_EQ(e->pdata_, nullptr);
    // Checked while both arrays still exist: neither creator may put its result on the temporaries
    // list, not even in library mode.
    EXPECT_EQ(temporaries(), before);
    matrix::destroyArray(z);
    matrix::destroyArray(e);
}

}  // namespace create_test
