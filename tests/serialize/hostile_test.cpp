// Hostile array items: every case must come back as a clear error (or the
// documented NULL), through ryDeserialize over memory and through a file
// stream's reader, without a crash, a hang, an overflow or an allocation
// beyond a small multiple of the bytes given. Run under ASan/UBSan, where a
// huge allocation request aborts the test.
#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "array_item_support.h"
#include "except/except.h"
#include "stream_test_support.h"

using namespace array_item_test;

namespace {

enum class Want { Error, Null };

struct Case {
    const char* what;
    Bytes item;     // the array item (8-byte tags) or, with wide, a whole stream
    Want want = Want::Error;
    bool wide = false;  // item already holds a 16-byte-tag stream with its header
};

std::string outcomeOfDeserialize(const Bytes& bytes)
{
    try {
        Owned a(api::ryDeserialize(bytes.data(), bytes.size()));
        return a ? "array" : "null";
    } catch (const foundation::core::except::IMsgIDException& e) {
        return e.GetBaseMsgIDObj().identifier();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

// depth cells, each holding the next, around an empty double; written
// front to back (each level's size is known from the levels inside it).
Bytes nestedCells(int depth)
{
    const Bytes leaf = arrayItem(cat({head(6, {0, 0}), sub(9, {})}));
    const Bytes cell_head = head(1, {1, 1});
    Bytes out;
    out.reserve(static_cast<std::size_t>(depth) * (8 + cell_head.size()) + leaf.size());
    for (int k = 0; k < depth; ++k) {
        const std::uint64_t inner_levels = static_cast<std::uint64_t>(depth - k - 1);
        const std::uint64_t body = cell_head.size() + inner_levels * (8 + cell_head.size()) + leaf.size();
        u32(out, 14);
        u32(out, static_cast<std::uint32_t>(body));
        out.insert(out.end(), cell_head.begin(), cell_head.end());
    }
    out.insert(out.end(), leaf.begin(), leaf.end());
    return out;
}

Bytes wideStream(std::uint64_t claimed, std::size_t junk)
{
    Bytes out = {0x00, 0x01, 0x4F, 0x51, 1, 0, 0, 0};
    u32(out, 14), u32(out, 0), u64(out, claimed);
    out.resize(out.size() + junk, 0x41);
    return out;
}

std::vector<Case> cases()
{
    const Bytes one = raw<double>({1.0});
    const Bytes empty_item = arrayItem({});
    return {
        {"utf8 longer than the array", arrayItem(cat({head(4, {1, 2}), sub(16, {'a', 'b', 'c', 'd', 'e', 'f', 'g'})}))},
        {"utf8 shorter than the array", arrayItem(cat({head(4, {1, 5}), sub(16, {'a', 'b'})}))},
        {"utf8 of 10^9 characters in 3 bytes", arrayItem(cat({head(4, {1, 1000000000}), sub(16, {'a', 'b', 'c'})}))},
        {"utf8 invalid", arrayItem(cat({head(4, {1, 2}), sub(16, {0xFF, 0xFE})}))},
        {"dimensions overflow", arrayItem(cat({head(6, {0x7fffffff, 0x7fffffff, 0x7fffffff}), sub(9, {})}))},
        {"huge dimensions, no data", arrayItem(cat({head(6, {100000, 100000, 100000}), sub(9, {})}))},
        {"one dimension", arrayItem(cat({sub(6, raw<std::uint32_t>({6, 0})), sub(5, raw<std::int32_t>({1})), sub(1, {}),
                                         sub(9, one)}))},
        {"negative dimension", arrayItem(cat({head(6, {-1, 1}), sub(9, one)}))},
        {"sparse with 3 dimensions", arrayItem(cat({head(0x1005, {1, 1, 1}, 1), sub(5, raw<std::int32_t>({0})),
                                                    sub(5, raw<std::int32_t>({0, 1})), sub(9, one)}))},
        {"jc end beyond the stored count", arrayItem(cat({head(0x1005, {2, 2}, 1), sub(5, raw<std::int32_t>({0})),
                                                          sub(5, raw<std::int32_t>({0, 1, 5})), sub(9, one)}))},
        {"decreasing jc", arrayItem(cat({head(0x1005, {2, 2}, 2), sub(5, raw<std::int32_t>({0, 1})),
                                         sub(5, raw<std::int32_t>({0, 3, 2})), sub(9, raw<double>({1, 2}))}))},
        {"row index at M", arrayItem(cat({head(0x1005, {2, 2}, 2), sub(5, raw<std::int32_t>({0, 2})),
                                          sub(5, raw<std::int32_t>({0, 1, 2})), sub(9, raw<double>({1, 2}))}))},
        {"jc shorter than N+1", arrayItem(cat({head(0x1005, {2, 2}, 1), sub(5, raw<std::int32_t>({0})),
                                               sub(5, raw<std::int32_t>({0, 1})), sub(9, one)}))},
        {"sparse data shorter than nnz", arrayItem(cat({head(0x1005, {2, 2}, 2), sub(5, raw<std::int32_t>({0, 1})),
                                                        sub(5, raw<std::int32_t>({0, 1, 2})), sub(9, one)}))},
        {"sparse huge column count", arrayItem(cat({head(0x1005, {2, 0x7fffffff}, 1), sub(5, raw<std::int32_t>({0})),
                                                    sub(5, raw<std::int32_t>({0, 1})), sub(9, one)}))},
        {"full data shorter", arrayItem(cat({head(6, {1, 3}), sub(9, raw<double>({1, 2}))}))},
        {"full data missing", arrayItem(cat({head(6, {1, 3})}))},
        {"imaginary part shorter", arrayItem(cat({head(0x806, {1, 2}), sub(9, raw<double>({1, 2})), sub(9, one)}))},
        {"int16 data stored as double", arrayItem(cat({head(10, {1, 1}), sub(9, one)}))},
        {"logical data of another type", arrayItem(cat({head(0x209, {1, 1}), sub(9, one)}))},
        {"field name without NUL", arrayItem(cat({head(2, {1, 1}), sub(5, raw<std::int32_t>({1})), sub(1, {'a'}),
                                                  empty_item}))},
        {"slot length 0 with names", arrayItem(cat({head(2, {1, 1}), sub(5, raw<std::int32_t>({0})), sub(1, {'a', 0})}))},
        {"names block not whole slots", arrayItem(cat({head(2, {1, 1}), sub(5, raw<std::int32_t>({3})),
                                                       sub(1, {'a', 0, 0, 'b', 0})}))},
        {"duplicate field names", arrayItem(cat({head(2, {1, 1}), sub(5, raw<std::int32_t>({2})),
                                                 sub(1, {'a', 0, 'a', 0}), empty_item, empty_item}))},
        {"empty field name", arrayItem(cat({head(2, {1, 1}), sub(5, raw<std::int32_t>({2})), sub(1, {0, 0}), empty_item}))},
        {"struct values beyond the item", arrayItem(cat({head(2, {100000, 100000}), sub(5, raw<std::int32_t>({2})),
                                                         sub(1, {'a', 0})}))},
        {"100000-deep cells", nestedCells(100000)},
        {"sub-element past its parent", arrayItemClaiming(48, cat({head(6, {1, 100}), subClaiming(9, 800, one)}))},
        {"nested item past its parent", arrayItemClaiming(48, cat({head(1, {1, 1}), arrayItemClaiming(400, one)}))},
        {"cell claiming many elements", arrayItem(cat({head(1, {1000000000, 1}), empty_item}))},
        {"cell claiming as many elements as a 4 GB item holds",
         arrayItemClaiming(0xFFFFFFF0u, cat({head(1, {1, 0x1FFFFFF0}), empty_item}))},
        {"cell element not an array", arrayItem(cat({head(1, {1, 1}), sub(9, one)}))},
        {"complex char array", arrayItem(cat({head(0x804, {1, 1}), sub(16, {'a'}), sub(16, {'b'})})), Want::Null},
        {"claimed 2^40 in 100 bytes", wideStream(std::uint64_t{1} << 40, 76), Want::Error, true},
        {"first item end wraps", wideStream(~std::uint64_t{0} - 7, 16), Want::Error, true},
        {"60-byte item of 10^12 doubles", arrayItem(cat({head(6, {1000000, 1000000}), subClaiming(9, 0x7FFFFFF8, {})}))},
        {"60-byte item of 10^12 uint8", arrayItem(cat({head(9, {1000000, 1000000}), subClaiming(2, 0x7FFFFFF8, {})}))},
        {"object with empty class name", arrayItem(cat({head(3, {1, 1}), sub(1, {}), sub(5, raw<std::int32_t>({1})),
                                                        sub(1, {})}))},
        {"opaque with empty type system", arrayItem(cat({sub(6, raw<std::uint32_t>({17, 0})), sub(1, {}), sub(1, {}),
                                                         sub(1, {'c'}), empty_item}))},
        {"flags shorter than a word", arrayItem(cat({sub(6, {6, 0}), sub(5, raw<std::int32_t>({1, 1})), sub(1, {})}))},
        {"class code 0", arrayItem(cat({head(0, {1, 1}), sub(9, one)}))},
        {"class code 19", arrayItem(cat({head(19, {1, 1}), sub(9, one)}))},
        {"sub-element type 8", arrayItem(cat({head(6, {1, 1}), sub(8, one)}))},
        {"item ends inside a tag", arrayItemClaiming(20, cat({head(6, {1, 1})}))},
    };
}

TEST(HostileArrayItems, AreRefusedClearly)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = c.wide ? c.item : stream(c.item);
        const std::string got = outcomeOfDeserialize(bytes);
        EXPECT_EQ(got, c.want == Want::Null ? "null" : "NUMORA:Deserialize:BadVersionOrEndian");
        if (c.wide) {
            continue;
        }
        // The same item through a file stream, where nothing tells the
        // reader how many bytes are left.
        serialize_test::File f = serialize_test::tempFile();
        serialize_test::writeFile(f.get(), c.item);
        auto s = serialize_test::fileStream(f.get(), 0);
        qoItem item{};
        const int rc = api::qoGetCurrentItem(s.get(), &item);
        if (c.want == Want::Null) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(item.data, nullptr);
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_NE(rc, 1) << "no large allocation was asked for";
        }
        matrix::destroyArray(static_cast<ryArray_tag*>(item.data));
    }
}

}  // namespace

#include "support/array_check.h"

namespace {
// The fuzz target's checks over its own seed corpus, and over every prefix
// of one seed (the cuts a truncated file makes).
TEST(HostileArrayItems, FuzzChecksOverTheSeeds)
{
    for (const auto& seed : ry_test::array_check::seed_inputs()) {
        SCOPED_TRACE(seed.name);
        EXPECT_EQ(ry_test::array_check::check_input(seed.input), "");
        for (std::size_t cut = 1; cut < seed.input.size(); cut += 3) {
            EXPECT_EQ(ry_test::array_check::check_input(seed.input.data(), cut), "") << cut;
        }
    }
}
}  // namespace

namespace {
// A file stream cannot say how many bytes remain: a data sub-element that
// claims close to 2 GB inside an item that claims as much is read as its
// bytes arrive, and one that claims up to 64 MiB gets its array's block up
// front (it costs nothing until written); either way a 100-byte file fails
// with a short read, not an allocation failure, and nothing is left behind.
TEST(HostileArrayItems, FileStreamClaimsAllocateAsBytesArrive)
{
    for (const std::uint32_t claim : {0x7FFFFFF0u, 0x04000000u, 0x00100000u}) {
        Bytes item = arrayItemClaiming(claim + 0x80, cat({head(9, {1, static_cast<std::int32_t>(claim)}), subClaiming(2, claim, {})}));
        item.resize(item.size() + 40, 7);
        serialize_test::File f = serialize_test::tempFile();
        serialize_test::writeFile(f.get(), item);
        auto s = serialize_test::fileStream(f.get(), 0);
        qoItem got{};
        EXPECT_EQ(api::qoGetCurrentItem(s.get(), &got), 3) << claim;
        EXPECT_EQ(got.data, nullptr);
    }
}
}  // namespace

#include "support/stream_check.h"

namespace {
// The stream checks walk a small-form array item (malformed: an array item
// is never carried in its tag) without writing its bytes back as an array.
TEST(HostileArrayItems, StreamChecksPassSmallFormArrayItems)
{
    Bytes input = {0};
    input.insert(input.end(), header8.begin(), header8.end());
    u32(input, 14 | (4u << 16));
    u32(input, 0x01020304);
    EXPECT_EQ(ry_test::stream_check::check_input(input), "");
}
}  // namespace
