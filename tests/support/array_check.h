// The checks of the array item reader that the fuzz target
// fuzz_serialize_array runs on every input, and its seed corpus (streams
// made by the library's own writer); the regression suite runs the same
// checks over the seeds.
//
// The first byte of an input picks how the rest is read:
//   mode 0  ryDeserialize over the bytes
//   mode 1  a file stream over the bytes: qoGetItem at 0, then header-only
//           reads (qoGetMatrixHeader with recursion, qoGetBasicHeaderInfo)
//   mode 2  the same with 16-byte tags
// An array that reads back must survive rySerialize / ryDeserialize
// unchanged (ryIsIdentical). Any failure must be a status or one of the
// library's message-identifier exceptions; anything else escapes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "access/accessors.h"
#include "access/setters.h"
#include "data/text/from_text.h"
#include "except/except.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "ry/operations.h"
#include "ry/serialize.h"
#include "serialize/item.h"
#include "serialize/stream.h"

namespace ry_test::array_check {

namespace api = matrix::detail::noninlined::ry_array_api;
using Bytes = std::vector<std::uint8_t>;

struct Owned {
    ryArray_tag* a;
    explicit Owned(ryArray_tag* p) : a(p) {}
    ~Owned() { matrix::destroyArray(a); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

inline int growAny(qoStreamRec_tag* s, std::uint64_t* offset, bool at_current, std::uint64_t* size)
{
    if (size != nullptr) {
        if (at_current) {
            *offset = api::qoGetStreamOffset(s);
        }
        *size = *offset + *size;
    }
    return 0;
}

// "" when consistent, else what went wrong.
inline std::string roundTrip(const ryArray_tag* a)
{
    if (a == nullptr) {
        return "";
    }
    try {
        Owned bytes(api::rySerialize(a));
        if (bytes.a == nullptr) {
            return "";
        }
        Owned back(api::ryDeserialize(bytes.a->pdata_, bytes.a->numel()));
        if (!api::ryIsIdentical(a, back.a)) {
            return "an array read back differs after a round trip";
        }
    } catch (const foundation::core::except::IMsgIDException&) {
        // An array the reader accepted may still be refused by the writer
        // (a class system that is not installed).
    }
    return "";
}

inline std::string check_input(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return "";
    }
    const int mode = data[0] % 3;
    const std::uint8_t* body = data + 1;
    const std::size_t n = size - 1;
    if (mode == 0) {
        try {
            Owned a(api::ryDeserialize(body, n));
            return roundTrip(a.a);
        } catch (const foundation::core::except::IMsgIDException&) {
            return "";
        }
    }
    std::vector<std::uint8_t> copy(body, body + n);
    FILE* f = copy.empty() ? nullptr : fmemopen(copy.data(), copy.size(), "rb");
    if (f == nullptr) {
        return "";
    }
    std::string result;
    qoStreamRec_tag* s = api::qoCreateFileStream(f, 0, 0, &growAny, nullptr, &std::fread, &std::fwrite, &api::qoFseek64,
                                                 &api::qoFtell64, mode == 2 ? 0x20 : 0, nullptr);
    if (s != nullptr) {
        try {
            qoItem item{};
            char name[2049];
            item.nameBuffer = name;
            if (api::qoGetItem(s, &item, 0) == 0) {
                Owned a(static_cast<ryArray_tag*>(item.data));
                result = roundTrip(a.a);
            }
            qoItem header{};
            if (api::qoGetMatrixHeader(s, &header, 0, 1) == 0) {
                Owned h(static_cast<ryArray_tag*>(header.data));
            }
            BasicVariableInfo info;
            std::uint64_t at = 0;
            (void)qoGetBasicHeaderInfo(s, info, &at);
        } catch (const foundation::core::except::IMsgIDException&) {
        }
        api::qoDisposeFileStream(s);
    }
    std::fclose(f);
    return result;
}

inline std::string check_input(const Bytes& input) { return check_input(input.data(), input.size()); }

struct Seed {
    std::string name;
    Bytes input;  // mode byte first
};

// One seed per class and form, in every mode.
inline std::vector<Seed> seed_inputs()
{
    std::vector<std::pair<std::string, ryArray_tag*>> arrays;
    arrays.emplace_back("double", api::ryCreateDoubleScalar(1.5));
    ryArray_tag* ints = api::ryCreateDoubleMatrix(2, 3, ryCOMPLEX);
    for (int i = 0; i < 12; ++i) {
        static_cast<double*>(ints->pdata_)[i] = i - 4;
    }
    arrays.emplace_back("complex", ints);
    const std::uint64_t dims[3] = {2, 2, 2};
    arrays.emplace_back("int16nd", api::ryCreateNumericArray(3, dims, ryINT16_CLASS, ryREAL));
    arrays.emplace_back("logical", api::ryCreateLogicalMatrix(1, 4));
    arrays.emplace_back("char", api::ryCreateString("seed text"));
    ryArray_tag* sp = api::ryCreateSparse(3, 3, 2, ryREAL);
    static_cast<std::uint64_t*>(sp->word1_)[0] = 2;
    static_cast<std::uint64_t*>(sp->word2_)[1] = 1;
    static_cast<std::uint64_t*>(sp->word2_)[2] = 1;
    static_cast<std::uint64_t*>(sp->word2_)[3] = 1;
    static_cast<double*>(sp->pdata_)[0] = 4;
    arrays.emplace_back("sparse", sp);
    arrays.emplace_back("sparselogical", api::ryCreateSparseLogicalMatrix(2, 2, 1));
    ryArray_tag* cell = api::ryCreateCellMatrix(1, 3);
    api::rySetCell(cell, 0, api::ryCreateString("in"));
    api::rySetCell(cell, 2, api::ryCreateDoubleScalar(7));
    arrays.emplace_back("cell", cell);
    const char* names[] = {"a", "bb"};
    ryArray_tag* st = api::ryCreateStructMatrix(1, 2, 2, names);
    api::rySetFieldByNumber(st, 1, 0, api::ryCreateDoubleScalar(3));
    arrays.emplace_back("struct", st);
    ryArray_tag* obj = api::ryCreateStructMatrix(1, 1, 1, names);
    api::rySetClassName(obj, "seed.Class");
    arrays.emplace_back("object", obj);

    std::vector<Seed> seeds;
    for (auto& [name, a] : arrays) {
        for (std::uint16_t flags : {std::uint16_t{0}, std::uint16_t{0x20}}) {
            Owned bytes(api::rySerializeEx(a, flags));
            const auto* p = static_cast<const std::uint8_t*>(bytes.a->pdata_);
            const std::size_t len = bytes.a->numel();
            Seed buffer{name + (flags ? "-wide" : "") + "-buffer", {0}};
            buffer.input.insert(buffer.input.end(), p, p + len);
            seeds.push_back(buffer);
            // The file form is the item without the stream header.
            Seed file{name + (flags ? "-wide" : "") + "-file", {static_cast<std::uint8_t>(flags ? 2 : 1)}};
            file.input.insert(file.input.end(), p + 8, p + len);
            seeds.push_back(file);
        }
        matrix::destroyArray(a);
    }
    return seeds;
}

}  // namespace ry_test::array_check
