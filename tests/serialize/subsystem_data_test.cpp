// Subsystem data of a stream, the package-metadata hooks (with fakes that
// count their calls), the unknown-class handler, and the stream-layer
// faults mended with the array item.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "access/setters.h"
#include "array_item_support.h"
#include "errors/raise.h"
#include "memory/create.h"
#include "memory/temporary.h"
#include "serialize/stream.h"
#include "serialize/subsystem.h"
#include "services/content_history.h"
#include "services/service_registry.h"
#include "stream_test_support.h"
#include "support/error_id.h"
#include "usm/usm.h"

using namespace array_item_test;
namespace ser = matrix::serialize;
namespace pkg = Tarnwheel::NumoraPackages::Serialization;

namespace {

serialize_test::BufferStream newStream(std::uint16_t flags = 0)
{
    return serialize_test::BufferStream(
        api::qoCreateBufferStream(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, flags));
}

TEST(SubsystemData, FieldsSurviveTheSerializedForm)
{
    auto s = newStream();
    EXPECT_EQ(api::qoGetSubsystemData(s.get()), nullptr);
    EXPECT_EQ(ser::setSubsystemField(s.get(), api::ryCreateDoubleScalar(7), "a", 1), 0);
    ryArray_tag* bytes = api::qoGetSubsystemData(s.get());
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->class_id_, ryUINT8_CLASS);
    ryArray_tag* a = api::qoGetSubsystemDataForRead(s.get(), "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(*static_cast<double*>(a->pdata_), 7.0);
    // Setting a field to the array it holds changes nothing.
    EXPECT_EQ(ser::setSubsystemField(s.get(), a, "a", 1), 0);
    EXPECT_EQ(api::qoGetSubsystemDataForRead(s.get(), "a"), a);
    // Another field joins it; replacing one destroys the old value.
    EXPECT_EQ(api::qoSetSubclassDataForPkgMetaData(s.get(), matrix::unique_ryarray_ptr(api::ryCreateDoubleScalar(1)),
                                                   "b"),
              0);
    EXPECT_EQ(ser::setSubsystemField(s.get(), api::ryCreateDoubleScalar(8), "a", 1), 0);
    EXPECT_EQ(*static_cast<double*>(api::qoGetSubsystemDataForRead(s.get(), "a")->pdata_), 8.0);
    EXPECT_NE(api::qoGetSubsystemDataForRead(s.get(), "b"), nullptr);
    EXPECT_EQ(api::qoGetSubsystemDataForRead(s.get(), "c"), nullptr);
}

TEST(SubsystemData, FullSlotGivesUpItsArray)
{
    // Under ASan a leak of the first array fails the run.
    auto s = newStream();
    api::qoSetSubsystemData(s.get(), api::ryCreateDoubleScalar(1));
    api::qoSetSubsystemData(s.get(), api::ryCreateDoubleScalar(2));
    // A stream without slots destroys what it is given.
    serialize_test::File f = serialize_test::tempFile();
    auto seq = serialize_test::FileStream(api::qoCreateSequentialStream(f.get(), 0, 0, &serialize_test::fileGrow,
                                                                        nullptr, &std::fread, &std::fwrite, 0));
    ASSERT_NE(seq, nullptr);
    api::qoSetSubsystemData(seq.get(), api::ryCreateDoubleScalar(3));
    EXPECT_EQ(api::qoGetSubsystemData(seq.get()), nullptr);
    EXPECT_EQ(test_support::raised([&] { ser::getSubsystemField(seq.get(), "a", 1); }),
              "NUMORA:matrix:object_wont_fit_down_pipe");
}

TEST(SubsystemData, NestingStopsAtFifteen)
{
    auto deepest = newStream(0x780);
    EXPECT_EQ(ser::setSubsystemField(deepest.get(), api::ryCreateDoubleScalar(7), "a", 1), 0);
    EXPECT_EQ(api::qoGetSubsystemData(deepest.get()), nullptr);
    // One level up the struct is serialized, and read back one level down.
    auto level14 = newStream(0x700);
    EXPECT_EQ(ser::setSubsystemField(level14.get(), api::ryCreateDoubleScalar(7), "a", 1), 0);
    ASSERT_NE(api::qoGetSubsystemData(level14.get()), nullptr);
    EXPECT_NE(api::qoGetSubsystemDataForRead(level14.get(), "a"), nullptr);
}

// Fakes of the package-metadata services that count their calls.
struct FakeSerializer : pkg::IContentHistoryCollectionSerializer {
    int deserialized = 0;
    int serialized = 0;
    void deserializeCollection(ryArray_tag* collection) override
    {
        ++deserialized;
        matrix::destroyArray(collection);
    }
    ryArray_tag* serializeCollection() override
    {
        ++serialized;
        return api::ryCreateDoubleScalar(99);
    }
};
struct FakeFactory : pkg::IContentHistoryCollectionSerializerFactory {
    std::shared_ptr<FakeSerializer> serializer = std::make_shared<FakeSerializer>();
    int created = 0;
    int looked_up = 0;
    std::shared_ptr<pkg::IContentHistoryCollectionSerializer> createSerializer(const std::u16string&) override
    {
        ++created;
        return serializer;
    }
    std::shared_ptr<pkg::IContentHistoryCollectionSerializer> getSerializer(const std::u16string&) override
    {
        ++looked_up;
        return serializer;
    }
};

TEST(PackageMetadata, HooksRunOnlyWithTheServiceAndTheContext)
{
    Owned a(api::ryCreateDoubleScalar(1));
    // Bytes with a second item: a struct holding the package metadata.
    const char* names[] = {"PKG_METADATA_SUBSYSTEM"};
    Owned sub(api::ryCreateStructMatrix(1, 1, 1, names));
    api::rySetFieldByNumber(sub.get(), 0, 0, api::ryCreateDoubleScalar(5));
    Bytes bytes = serialized(a.get());
    const Bytes second = serialized(sub.get());
    bytes.insert(bytes.end(), second.begin() + 8, second.end());

    auto fake = std::make_shared<FakeFactory>();
    foundation::cppmicroservices::Framework* fw = foundation::cppmicroservices::startFramework();
    fw->getBundleContext().registerService<pkg::IContentHistoryCollectionSerializerFactory>(fake);
    {
        Owned back(api::ryDeserialize(bytes.data(), bytes.size()));
        EXPECT_TRUE(api::ryIsIdentical(back.get(), a.get()));
    }
    EXPECT_EQ(fake->created, 1);
    EXPECT_EQ(fake->looked_up, 1);
    EXPECT_EQ(fake->serializer->deserialized, 1);
    // Plain values have no subsystem data: serialization asks nothing more.
    Owned s(api::rySerialize(a.get()));
    EXPECT_EQ(fake->created, 2);
    EXPECT_EQ(fake->serializer->serialized, 0);

    foundation::usm::test::set_context_active(false);
    Owned back(api::ryDeserialize(bytes.data(), bytes.size()));
    foundation::usm::test::set_context_active(true);
    EXPECT_EQ(fake->created, 2);
    EXPECT_EQ(fake->serializer->deserialized, 1);
    foundation::cppmicroservices::stopFramework();
    Owned back2(api::ryDeserialize(bytes.data(), bytes.size()));
    EXPECT_TRUE(api::ryIsIdentical(back2.get(), a.get()));
}

struct Handler : matrix::detail::UnknownClassSerializationHandler {
    std::string storedClassName(const std::string&) override { return {}; }
    void rewriteClassName(std::string&) override {}
    ryArray_tag* loadUnknown(const ryArray_tag*, ryArray_tag**) override { return nullptr; }
};

TEST(UnknownClassHandler, RegisterAndGet)
{
    EXPECT_EQ(matrix::detail::getUnknownClassSerializationHandler(), nullptr);
    Handler h;
    matrix::detail::registerUnknownClassSerializationHandler(&h);
    EXPECT_EQ(matrix::detail::getUnknownClassSerializationHandler(), &h);
    matrix::detail::registerUnknownClassSerializationHandler(nullptr);
    EXPECT_EQ(matrix::detail::getUnknownClassSerializationHandler(), nullptr);
}

TEST(StreamFaults, BufferStreamRefusesPairsNoReaderAccepts)
{
    EXPECT_EQ(api::qoCreateBufferStream(nullptr, 0x0100, 0x4F51, nullptr, nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(api::qoCreateBufferStream(nullptr, 0x0200, 0, nullptr, nullptr, nullptr, nullptr, 0), nullptr);
    auto ok = serialize_test::BufferStream(
        api::qoCreateBufferStream(nullptr, 0x0001, 0x4F51, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_NE(ok, nullptr);
}

TEST(StreamFaults, SequentialStreamLeavesACompressedItem)
{
    // A compressed item, then a plain one, read through a handle that
    // cannot seek; the first read only for its header.
    Owned big(api::ryCreateDoubleMatrix(1, 5000, ryREAL));
    for (int i = 0; i < 5000; ++i) {
        static_cast<double*>(big->pdata_)[i] = i * 0.5;
    }
    Owned small(api::ryCreateDoubleScalar(3));
    serialize_test::File f = serialize_test::tempFile();
    {
        auto s = serialize_test::fileStream(f.get(), 0x08);
        qoItem item{};
        item.type = 14;
        item.data = big.get();
        ASSERT_EQ(api::qoPutItemAtCurrentOffsetWrapper(s.get(), &item), 0);
        qoItem plain{};
        plain.type = 14;
        plain.data = small.get();
        auto p = serialize_test::fileStream(f.get(), 0);
        ASSERT_EQ(api::qoPutItemAtCurrentOffsetWrapper(p.get(), &plain), 0);
    }
    std::fflush(f.get());
    for (int header_only : {0, 1}) {
        std::fseek(f.get(), 0, SEEK_SET);
        auto seq = serialize_test::FileStream(api::qoCreateSequentialStream(f.get(), 0, 0, &serialize_test::fileGrow,
                                                                            nullptr, &std::fread, &std::fwrite, 0));
        qoItem first{};
        if (header_only) {
            ASSERT_EQ(api::qoGetMatrixHeaderAtCurrentOffset(seq.get(), &first, 0), 0);
        } else {
            ASSERT_EQ(api::qoGetCurrentItem(seq.get(), &first), 0);
        }
        Owned one(static_cast<ryArray_tag*>(first.data));
        qoItem second{};
        ASSERT_EQ(api::qoGetCurrentItem(seq.get(), &second), 0) << header_only;
        Owned two(static_cast<ryArray_tag*>(second.data));
        EXPECT_TRUE(api::ryIsIdentical(two.get(), small.get()));
        if (!header_only) {
            EXPECT_TRUE(api::ryIsIdentical(one.get(), big.get()));
        }
    }
}

TEST(SerializeThreads, OneArrayFromTwoThreads)
{
    // The writer keeps its choices to itself: two threads writing one
    // array to file streams get the same bytes and leave it untouched.
    Owned a(api::ryCreateDoubleMatrix(1, 1000, ryREAL));
    for (int i = 0; i < 1000; ++i) {
        static_cast<double*>(a->pdata_)[i] = i % 200;
    }
    const std::uint32_t flags = a->flags_;
    std::vector<Bytes> out(2);
    auto work = [&](int k) {
        for (int round = 0; round < 50; ++round) {
            serialize_test::File f = serialize_test::tempFile();
            auto s = serialize_test::fileStream(f.get(), 0);
            qoItem item{};
            item.type = 14;
            item.data = a.get();
            EXPECT_EQ(api::qoPutItemAtCurrentOffsetWrapper(s.get(), &item), 0);
            s.reset();
            std::fflush(f.get());
            out[k] = serialize_test::fileBytes(f.get());
        }
    };
    std::thread t1(work, 0), t2(work, 1);
    t1.join();
    t2.join();
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(a->flags_, flags);
}

}  // namespace

namespace {

TEST(FunctionHandles, SavedStructsNeedTheirClassSystem)
{
    EXPECT_EQ(rySavedStructToFunctionHandle(nullptr), nullptr);
    const std::uint64_t dims[2] = {1, 1};
    Owned fh(new ryArray_tag(ryFUNCTION_CLASS, 32, true, dims, 2));
    EXPECT_EQ(ryFunctionHandleToSavedStruct(fh.get()), nullptr);
}

// A stand-in opaque class system: the saved form of a value is a double
// scalar, and saving records the count of saves in the subsystem's field.
struct FakeOpaqueSystem {
    matrix::detail::OpaqueSeams opaque_before = matrix::detail::opaque_seams();
    matrix::detail::ArrayItemSeams seams_before = matrix::detail::array_item_seams();
    static inline int saves = 0;
    static inline int loads = 0;
    FakeOpaqueSystem()
    {
        saves = loads = 0;
        auto& o = matrix::detail::opaque_seams();
        o.subsystem_name = [](const ryArray_tag*) -> const char* { return "fake"; };
        o.class_name = [](const ryArray_tag*) -> const char* { return "fake.Thing"; };
        auto& a = matrix::detail::array_item_seams();
        a.opaque_save = [](ryArray_tag*, ryArray_tag** field, const char16_t*) -> ryArray_tag* {
            ++saves;
            *field = api::ryCreateDoubleScalar(saves);
            matrix::detail::leave_temporary_scope(*field);
            ryArray_tag* saved = api::ryCreateDoubleScalar(42);
            matrix::detail::leave_temporary_scope(saved);
            return saved;
        };
        a.search_class = [](const char* name) -> ryArray_tag* {
            return std::string(name) == "fake.Thing" ? api::ryCreateDoubleScalar(0) : nullptr;
        };
        a.opaque_load = [](ryArray_tag*, const ryArray_tag* saved, ryArray_tag** field, const char16_t*) -> ryArray_tag* {
            ++loads;
            // 100 more when the subsystem's field came with the stream.
            const double bonus = *field != nullptr ? 100 : 0;
            ryArray_tag* v = api::ryCreateDoubleScalar(*static_cast<double*>(saved->pdata_) + 1 + bonus);
            return v;
        };
    }
    ~FakeOpaqueSystem()
    {
        matrix::detail::opaque_seams() = opaque_before;
        matrix::detail::array_item_seams() = seams_before;
    }
};

TEST(OpaqueValues, SavedFormAndSubsystemDataTravel)
{
    FakeOpaqueSystem fake;
    const std::uint64_t dims[2] = {1, 1};
    Owned value(new ryArray_tag(ryOPAQUE_CLASS, 0, true, dims, 2));
    Owned cell(api::ryCreateCellMatrix(1, 1));
    api::rySetCell(cell.get(), 0, value.release());
    const Bytes bytes = serialized(cell.get());
    EXPECT_EQ(FakeOpaqueSystem::saves, 1) << "saved once, for both passes";
    Owned back(api::ryDeserialize(bytes.data(), bytes.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(FakeOpaqueSystem::loads, 1);
    ryArray_tag* loaded = api::ryGetCell(back.get(), 0);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(*static_cast<double*>(loaded->pdata_), 143.0) << "the subsystem's field travels with the stream";
    // A sequential stream has no subsystem data to save into.
    serialize_test::File f = serialize_test::tempFile();
    auto seq = serialize_test::FileStream(api::qoCreateSequentialStream(f.get(), 0, 0, &serialize_test::fileGrow,
                                                                        nullptr, &std::fread, &std::fwrite, 0));
    qoItem item{};
    item.type = 14;
    item.data = cell.get();
    EXPECT_EQ(test_support::raised([&] { api::qoPutItem(seq.get(), &item, nullptr); }),
              "NUMORA:matrix:object_wont_fit_down_pipe");
}

}  // namespace

namespace {

TEST(OpaqueValues, ClassesThatCannotLoadOnThisThreadReadAsEmptyDoubles)
{
    FakeOpaqueSystem fake;
    const std::uint64_t dims[2] = {1, 1};
    Owned cell(api::ryCreateCellMatrix(1, 2));
    api::rySetCell(cell.get(), 0, new ryArray_tag(ryOPAQUE_CLASS, 0, true, dims, 2));
    api::rySetCell(cell.get(), 1, api::ryCreateDoubleScalar(5));
    const Bytes bytes = serialized(cell.get());
    matrix::detail::array_item_seams().search_class = [](const char* name) -> ryArray_tag* {
        ryErrMsgId(NUMORA::trelk::constraints::NonConcurrentLibrary(name));
    };
    Owned back(api::ryDeserialize(bytes.data(), bytes.size()));
    ASSERT_NE(back, nullptr);
    ryArray_tag* e = api::ryGetCell(back.get(), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->class_id_, ryDOUBLE_CLASS);
    EXPECT_EQ(e->numel(), 0u);
    EXPECT_EQ(*static_cast<double*>(api::ryGetCell(back.get(), 1)->pdata_), 5.0);
    EXPECT_EQ(FakeOpaqueSystem::loads, 0);
    // Without a registered class or a placeholder class the value cannot be
    // kept: a clear error.
    matrix::detail::array_item_seams().search_class = [](const char*) -> ryArray_tag* { return nullptr; };
    EXPECT_EQ(test_support::raised([&] { Owned r(api::ryDeserialize(bytes.data(), bytes.size())); }),
              "NUMORA:Deserialize:BadVersionOrEndian");
}

}  // namespace

namespace {

TEST(OpaqueValues, HeaderReadsListTheInstanceOrLoadTheValue)
{
    FakeOpaqueSystem fake;
    const std::uint64_t dims[2] = {1, 1};
    Owned value(new ryArray_tag(ryOPAQUE_CLASS, 0, true, dims, 2));
    serialize_test::File f = serialize_test::tempFile();
    {
        auto s = serialize_test::fileStream(f.get(), 0);
        qoItem item{};
        item.type = 14;
        item.data = value.get();
        item.name = "v";
        ASSERT_EQ(api::qoPutItemAtCurrentOffsetWrapper(s.get(), &item), 0);
    }
    std::fflush(f.get());
    std::fseek(f.get(), 0, SEEK_SET);
    auto s = serialize_test::fileStream(f.get(), 0);
    BasicVariableInfo info;
    ASSERT_EQ(qoGetBasicHeaderInfo(s.get(), info, nullptr), 0);
    EXPECT_EQ(info.name, "v");
    EXPECT_EQ(info.class_name, "fake.Thing");
    for (int recurse : {0, 1}) {
        qoItem item{};
        ASSERT_EQ(api::qoGetMatrixHeader(s.get(), &item, 0, recurse), 0);
        Owned h(static_cast<ryArray_tag*>(item.data));
        ASSERT_NE(h, nullptr);
        // The fake's instance is 0; its loaded value the saved 42 plus 1 (the
        // file's creator keeps no subsystem data here).
        EXPECT_EQ(*static_cast<double*>(h->pdata_), recurse ? 43.0 : 0.0);
    }
}

}  // namespace
