// Subsystem data of a stream, the package-metadata hooks (with fakes that
// count their calls), the unknown-class handler, and the stream-layer
// faults mended with the array item.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "access/setters.h"
#include "array_item_support.h"
#include "data/opaque/opaque.h"
#include "support/opaque_support.h"
#include "ry/function_handle.h"
#include "ry/text.h"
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

// Round-trips arrays through the stream layer and checks both the value that comes back and the
// side effects on the way. The usual path is to write an array to a byte buffer or a temporary
// file, read it again, and compare the result along with counters kept by fakes. Several tests
// depend on process-wide registrations: the service framework, the unknown-class handler, the
// function-handle constructors and an opaque subsystem. These have to be in place before the call
// that needs them, and the helper structs put their state back in their destructors. Buffer
// streams can hold subsystem data, while sequential streams have no slot for them, and several
// tests turn on that difference.
serialize_test::BufferStream newStream(std::uint16_t flags = 0)
{
    return serialize_test::BufferStream(
        api::qoCreateBufferStream(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, flags));
}

TEST(SubsystemData, FieldsSurviveTheSerializedForm)
{
    auto s = newStream();
    EXPECT_EQ(api::qoGetSubsystemData(s.get()), nullptr);
    // The scalar is handed over here: the test keeps no owner for it, so the callee must store it
    // or destroy it.
    EXPECT_EQ(ser::setSubsystemField(s.get(), api::ryCreateDoubleScalar(7), "a", 1), 0);
    ryArray_tag* bytes = api::qoGetSubsystemData(s.get());
    ASSERT_NE(bytes, nullptr);
    // What the stream holds is a uint8 array, the serialized form, and not the struct itself.
    // Fields are therefore asked for through the ForRead call.
    EXPECT_EQ(bytes->class_id_, ryUINT8_CLASS);
    ryArray_tag* a = api::qoGetSubsystemDataForRead(s.get(), "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(*static_cast<double*>(a->pdata_), 7.0);
    // Setting a field to the array it holds changes nothing.
    EXPECT_EQ(ser::setSubsystemField(s.get(), a, "a", 1), 0);
    // The same pointer comes back, so setting a field to its own array neither replaced it with a
    // copy nor destroyed it.
    EXPECT_EQ(api::qoGetSubsystemDataForRead(s.get(), "a"), a);
    // Another field joins it; replacing one destroys the old value.
    EXPECT_EQ(api::qoSetSubclassDataForPkgMetaData(s.get(), matrix::unique_ryarray_ptr(api::ryCreateDoubleScalar(1)),
                                                   "b"),
              0);
    EXPECT_EQ(ser::setSubsystemField(s.get(), api::ryCreateDoubleScalar(8), "a", 1), 0);
    EXPECT_EQ(*static_cast<double*>(api::qoGetSubsystemDataForRead(s.get(), "a")->pdata_), 8.0);
    // Replacing "a" must leave the other field in place. A field that was never set reads as null
    // and raises nothing.
    EXPECT_NE(api::qoGetSubsystemDataForRead(s.get(), "b"), nullptr);
    EXPECT_EQ(api::qoGetSubsystemDataForRead(s.get(), "c"), nullptr);
}

TEST(SubsystemData, FullSlotGivesUpItsArray)
{
    // Under ASan a leak of the first array fails the run.
    auto s = newStream();
    api::qoSetSubsystemData(s.get(), api::ryCreateDoubleScalar(1));
    // The slot is already full, so this call has to destroy the scalar 1 before it keeps the
    // scalar 2. The test holds no pointer to either.
    api::qoSetSubsystemData(s.get(), api::ryCreateDoubleScalar(2));
    // A stream without slots destroys what it is given.
    serialize_test::File f = serialize_test::tempFile();
    auto seq = serialize_test::FileStream(api::qoCreateSequentialStream(f.get(), 0, 0, &serialize_test::fileGrow,
                                                                        nullptr, &std::fread, &std::fwrite, 0));
    ASSERT_NE(seq, nullptr);
    api::qoSetSubsystemData(seq.get(), api::ryCreateDoubleScalar(3));
    EXPECT_EQ(api::qoGetSubsystemData(seq.get()), nullptr);
    // The two getters differ on a stream without slots: qoGetSubsystemData answers null, while
    // getSubsystemField raises an error.
    EXPECT_EQ(test_support::raised([&] { ser::getSubsystemField(seq.get(), "a", 1); }),
              "NUMORA:matrix:object_wont_fit_down_pipe");
}

TEST(SubsystemData, NestingStopsAtFifteen)
{
    // The nesting level sits in the flags from bit 7 up: 0x780 is 15 << 7, and the 0x700 used
    // below is 14 << 7.
    auto deepest = newStream(0x780);
    // Even at the limit the call returns 0, so the result does not tell a caller that the field
    // was dropped. Only the null subsystem data on the next line shows it.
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
    // The counters are the fake's whole purpose: the test reads them after each step to see which
    // hooks ran.
    int deserialized = 0;
    int serialized = 0;
    void deserializeCollection(ryArray_tag* collection) override
    {
        ++deserialized;
        // The fake takes ownership of the collection and ends its life here, so the caller must
        // not touch the array after the call.
        matrix::destroyArray(collection);
    }
    ryArray_tag* serializeCollection() override
    {
        ++serialized;
        // The value 99 is a marker that appears nowhere else in the test, which expects this
        // method not to be called at all.
        return api::ryCreateDoubleScalar(99);
    }
};
struct FakeFactory : pkg::IContentHistoryCollectionSerializerFactory {
    // One serializer is shared by both factory methods, so its counts add up across calls and the
    // test can read them through the factory.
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

// Runs the same bytes through three situations: service and context present, context switched off,
// and framework stopped. The array itself must load in each of them; only the hook counts may
// differ.
TEST(PackageMetadata, HooksRunOnlyWithTheServiceAndTheContext)
{
    Owned a(api::ryCreateDoubleScalar(1));
    // Bytes with a second item: a struct holding the package metadata.
    const char* names[] = {"PKG_METADATA_SUBSYSTEM"};
    Owned sub(api::ryCreateStructMatrix(1, 1, 1, names));
    // The struct takes over the scalar, so destroying sub frees it as well.
    api::rySetFieldByNumber(sub.get(), 0, 0, api::ryCreateDoubleScalar(5));
    Bytes bytes = serialized(a.get());
    const Bytes second = serialized(sub.get());
    // The second stream's first 8 bytes are left out, so the joined buffer has one such prefix
    // followed by two items. Appending all of second would put a stream prefix where the reader
    // expects an item.
    bytes.insert(bytes.end(), second.begin() + 8, second.end());

    auto fake = std::make_shared<FakeFactory>();
    foundation::cppmicroservices::Framework* fw = foundation::cppmicroservices::startFramework();
    // The service can be registered only once the framework runs. The test keeps its own shared
    // pointer to the fake, so the counts stay readable after the framework stops.
    fw->getBundleContext().registerService<pkg::IContentHistoryCollectionSerializerFactory>(fake);
    {
        Owned back(api::ryDeserialize(bytes.data(), bytes.size()));
        EXPECT_TRUE(api::ryIsIdentical(back.get(), a.get()));
    }
    // One load asks the factory once for a new serializer and once for the existing one, and hands
    // over the metadata exactly once.
    EXPECT_EQ(fake->created, 1);
    EXPECT_EQ(fake->looked_up, 1);
    EXPECT_EQ(fake->serializer->deserialized, 1);
    // Plain values have no subsystem data: serialization asks nothing more.
    Owned s(api::rySerialize(a.get()));
    // Serializing does create a serializer, taking the count from 1 to 2, but stops there because
    // a plain double has nothing to add.
    EXPECT_EQ(fake->created, 2);
    EXPECT_EQ(fake->serializer->serialized, 0);

    foundation::usm::test::set_context_active(false);
    Owned back(api::ryDeserialize(bytes.data(), bytes.size()));
    // The context is switched on again straight after the load, before the checks, because the
    // flag outlives this test.
    foundation::usm::test::set_context_active(true);
    // The counts still stand at 2 and 1: without the context the second item is passed over and
    // the factory is not even asked.
    EXPECT_EQ(fake->created, 2);
    EXPECT_EQ(fake->serializer->deserialized, 1);
    foundation::cppmicroservices::stopFramework();
    // The context is active again but the service is gone, so this covers the other half of the
    // condition.
    Owned back2(api::ryDeserialize(bytes.data(), bytes.size()));
    EXPECT_TRUE(api::ryIsIdentical(back2.get(), a.get()));
}

// A stub with the smallest possible answers. The test compares only its address and calls none of
// its methods.
struct Handler : matrix::detail::UnknownClassSerializationHandler {
    std::string storedClassName(const std::string&) override { return {}; }
    void rewriteClassName(std::string&) override {}
    ryArray_tag* loadUnknown(const ryArray_tag*, ryArray_tag**) override { return nullptr; }
};

TEST(UnknownClassHandler, RegisterAndGet)
{
    // This holds only while no other test leaves a handler registered, which is why the test
    // clears its own at the end.
    EXPECT_EQ(matrix::detail::getUnknownClassSerializationHandler(), nullptr);
    Handler h;
    matrix::detail::registerUnknownClassSerializationHandler(&h);
    EXPECT_EQ(matrix::detail::getUnknownClassSerializationHandler(), &h);
    // The registry is given a plain pointer to a local object, so it has to be cleared before h
    // goes out of scope. Registering null does that.
    matrix::detail::registerUnknownClassSerializationHandler(nullptr);
    EXPECT_EQ(matrix::detail::getUnknownClassSerializationHandler(), nullptr);
}

TEST(StreamFaults, BufferStreamRefusesPairsNoReaderAccepts)
{
    // A refused pair gives a null stream and no error. The value 0x4F51 is not the cause by
    // itself, since the same value is accepted below together with 0x0001.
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
        // The flag 0x08 makes this stream compress its item. The second stream below writes to the
        // same file without the flag, so the plain item lands right behind the compressed one.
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
    // The first pass reads the big array in full, the second only its header. In both, the next
    // read has to start exactly at the plain item.
    for (int header_only : {0, 1}) {
        // The test rewinds the file itself, since the sequential stream made afterwards cannot
        // seek and starts wherever the file stands.
        std::fseek(f.get(), 0, SEEK_SET);
        auto seq = serialize_test::FileStream(api::qoCreateSequentialStream(f.get(), 0, 0, &serialize_test::fileGrow,
                                                                            nullptr, &std::fread, &std::fwrite, 0));
        qoItem first{};
        if (header_only) {
            // A header read leaves most of the compressed data unread. The stream has to get past
            // that rest before the next item, or the read of second would start in the middle of
            // it.
            ASSERT_EQ(api::qoGetMatrixHeaderAtCurrentOffset(seq.get(), &first, 0), 0);
        } else {
            ASSERT_EQ(api::qoGetCurrentItem(seq.get(), &first), 0);
        }
        // The item's array now belongs to the test, whether it came from a full read or from a
        // header read.
        Owned one(static_cast<ryArray_tag*>(first.data));
        qoItem second{};
        // The pass number is printed on failure, because the same line runs for both kinds of
        // read.
        ASSERT_EQ(api::qoGetCurrentItem(seq.get(), &second), 0) << header_only;
        Owned two(static_cast<ryArray_tag*>(second.data));
        EXPECT_TRUE(api::ryIsIdentical(two.get(), small.get()));
        // After a header read the array does not carry the 5000 values, so only the full read is
        // compared with the source.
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
        // The values are whole numbers from 0 to 199, so each would fit in one byte although the
        // array is double. This gives the writer a choice of storage to make.
        static_cast<double*>(a->pdata_)[i] = i % 200;
    }
    // Taken before the threads start, so that a write to the shared array's flags shows up in the
    // last check.
    const std::uint32_t flags = a->flags_;
    // Each thread writes only its own element, out[0] or out[1], so the vector needs no lock. It
    // must not be resized while they run.
    std::vector<Bytes> out(2);
    auto work = [&](int k) {
        // Fifty rounds give the two writers many chances to overlap. Each round overwrites the
        // last result, so only the final bytes of each thread are compared.
        for (int round = 0; round < 50; ++round) {
            serialize_test::File f = serialize_test::tempFile();
            auto s = serialize_test::fileStream(f.get(), 0);
            qoItem item{};
            item.type = 14;
            item.data = a.get();
            EXPECT_EQ(api::qoPutItemAtCurrentOffsetWrapper(s.get(), &item), 0);
            // The stream is closed before the file is read back, so that everything it still has
            // to write is in the file.
            s.reset();
            std::fflush(f.get());
            out[k] = serialize_test::fileBytes(f.get());
        }
    };
    std::thread t1(work, 0), t2(work, 1);
    t1.join();
    t2.join();
    // Both threads must be joined before this point, since the comparison reads what they wrote.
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
    // Neither direction raises an error when it cannot convert: a null struct and a bare handle
    // array both give null.
    EXPECT_EQ(ryFunctionHandleToSavedStruct(fh.get()), nullptr);
}

// A function-handle kind whose data is a small number: its struct is that
// number as a double, and the from-struct hook reads it back.
void counted_copy(void*, ryArray_tag*) {}
// There is nothing to free, because the data pointer is itself the number and not the address of
// one. The copy hook is empty for the same reason.
void counted_destroy(void*, ryArray_tag*) {}
void counted_invoke(void*, int, ryArray**, int, ryArray**) {}
// Comparing the pointers compares the numbers, so two handles made from 7 are equal.
int counted_compare(void* a, void* b) { return a == b ? 1 : 0; }
std::u16string counted_text(void*) { return u"@counted"; }
ryArray* counted_struct(void* data, bool)
{
    // Turns the pointer back into its number: data made from 7 gives the scalar 7.0. The
    // from-struct hook in CountedHandles does the reverse.
    ryArray* v = api::ryCreateDoubleScalar(static_cast<double>(reinterpret_cast<std::intptr_t>(data)));
    // The result has to outlive this call, so it leaves the temporary scope before it is returned.
    matrix::detail::leave_temporary_scope(v);
    return v;
}

// Keeps the constructors registered for as long as an object of this type lives. Create one before
// handles are saved or loaded, and let it go only after the last load. The seen list is static
// because the hook is registered without any object to write to; each new object clears it.
struct CountedHandles {
    static inline std::vector<std::string> seen;  // field names and texts the hook was given
    CountedHandles()
    {
        // The function table is registered once per process, at the first construction, and stays
        // registered. Only the constructors are set and cleared with each object.
        static const bool registered = [] {
            function_handle_table t{counted_copy, counted_destroy, counted_compare, counted_text, counted_struct};
            return ryFunctionHandleRegistration(&t) == 1;
        }();
        EXPECT_TRUE(registered);
        seen.clear();
        ryRegisterFunctionHandleConstructors(
            {},
            [](ryArray* a, matrix::detail::function_handle_tag* p, ryArray* saved, const char** names) {
                EXPECT_EQ(a->class_id_, ryFUNCTION_CLASS);
                // Reads exactly four names, so the caller must pass an array of at least that
                // many.
                for (int k = 0; k < 4; ++k) {
                    seen.emplace_back(names[k]);
                }
                // The two texts are joined into one entry: "/" and "@" give "/@". Each handle thus
                // adds five entries to the list, four names and this text.
                seen.push_back(api::ryArrayToUTF8StdString(api::ryGetField(saved, 0, "separator")) +
                               api::ryArrayToUTF8StdString(api::ryGetField(saved, 0, "sentinel")));
                const ryArray_tag* v = api::ryGetField(saved, 0, "function_handle");
                p->invoke = reinterpret_cast<void*>(&counted_invoke);
                // The reverse of counted_struct: a stored 5.0 becomes the integer 5 and then the
                // pointer value 5.
                p->data = reinterpret_cast<void*>(static_cast<std::intptr_t>(*static_cast<double*>(v->pdata_)));
                p->copy_hook = counted_copy;
                p->destroy_hook = counted_destroy;
            },
            u"/root");
    }
    // Clears the constructors, so that a later load sees none. The test without constructors
    // relies on this.
    ~CountedHandles() { ryRegisterFunctionHandleConstructors({}, {}, u""); }

    // Builds a 1-by-n handle array directly, one element per number, with no constructor involved.
    // The numbers are stored as pointer values and must not be dereferenced.
    static Owned handles(std::initializer_list<std::intptr_t> data)
    {
        Owned fh(api::ryCreateNumericMatrix(1, data.size(), ryFUNCTION_CLASS, ryREAL));
        matrix::detail::leave_temporary_scope(fh.get());
        auto* p = static_cast<matrix::detail::function_handle_tag*>(fh->pdata_);
        for (std::intptr_t d : data) {
            *p++ = {reinterpret_cast<void*>(&counted_invoke), reinterpret_cast<void*>(d), counted_copy,
                    counted_destroy};
        }
        return fh;
    }
};

TEST(FunctionHandles, RoundTripThroughTheirSavedStructs)
{
    CountedHandles kind;
    Owned fh = CountedHandles::handles({7, 9});
    const Bytes bytes = serialized(fh.get());
    Owned back(api::ryDeserialize(bytes.data(), bytes.size()));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->class_id_, ryFUNCTION_CLASS);
    ASSERT_EQ(back->numel(), 2u);
    const auto* p = static_cast<const matrix::detail::function_handle_tag*>(back->pdata_);
    // Both numbers come back in their places, so the elements are saved and rebuilt one by one and
    // in order.
    EXPECT_EQ(p[0].data, reinterpret_cast<void*>(7));
    EXPECT_EQ(p[1].data, reinterpret_cast<void*>(9));
    EXPECT_EQ(p[1].copy_hook, &counted_copy);
    const std::vector<std::string> per_element = {"numoraroot", "separator", "sentinel", "function_handle", "/@"};
    // Two handles with five entries each make ten. The next check compares only the first five
    // with the expected list.
    ASSERT_EQ(CountedHandles::seen.size(), 2 * per_element.size());
    EXPECT_TRUE(std::equal(per_element.begin(), per_element.end(), CountedHandles::seen.begin()));

    // The host entry points: the saved struct holds the root path and the
    // kind's struct, and makes the handle again.
    Owned one = CountedHandles::handles({5});
    Owned saved(ryFunctionHandleToSavedStruct(one.get()));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(api::ryArrayToUTF8StdString(api::ryGetField(saved.get(), 0, "numoraroot")), "/root");
    EXPECT_EQ(*static_cast<double*>(api::ryGetField(saved.get(), 0, "function_handle")->pdata_), 5.0);
    // Only the saved struct is passed in; the 5 seen below therefore went through the struct as a
    // double and back.
    Owned again(rySavedStructToFunctionHandle(saved.get()));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(static_cast<const matrix::detail::function_handle_tag*>(again->pdata_)->data, reinterpret_cast<void*>(5));
}

TEST(FunctionHandles, WithoutConstructorsAStoredHandleReadsAsNothing)
{
    Bytes bytes;
    {
        // The object dies at the end of this block and takes the constructors with it, while the
        // bytes live on outside. The kind's function table stays registered, so the missing
        // constructors alone make the load fail.
        CountedHandles kind;
        Owned fh = CountedHandles::handles({3});
        bytes = serialized(fh.get());
    }
    Owned back(api::ryDeserialize(bytes.data(), bytes.size()));
    // The load gives null and raises no error, so a caller has to check the result.
    EXPECT_EQ(back, nullptr);
}

// A registered opaque subsystem for the serialization suites. Its values are
// heap ints (the counting slots copy and free them); the saved form of a
// value is its int as a double, and saving records the count of saves in
// the subsystem's field of the stream's subsystem data. Loading gives a new
// value of the saved int plus one, and 100 more when the field came with
// the stream.
struct SerialSubsystem {
    // The state is static because the table's slots are lambdas without captures and have no
    // object to reach. The constructor resets it for each test.
    static inline int saves = 0;
    static inline int loads = 0;
    // How the class lookup answers: the instance, nothing, or the refusal of
    // a library that cannot be used on this thread.
    enum class Lookup { found, unknown, not_on_this_thread };
    static inline Lookup lookup = Lookup::found;
    static constexpr const char* class_name = "sertest.Thing";

    // The name is made once and then kept, so the registration and the later check of the subclass
    // name see the same text.
    static const std::string& name()
    {
        static const std::string n = opaque_test::fresh_name("SerTest");
        return n;
    }
    // Registers the subsystem on the first call and returns the same handle from then on. The
    // table is static as well, so its address stays valid after the call.
    static void* handle()
    {
        static const xxFcnTable table = [] {
            xxFcnTable t = opaque_test::counting_table();
            t.class_name = [](const ryArray*) { return class_name; };
            t.is_a = [](const ryArray*, const char* text) { return std::string(text) == class_name; };
            t.search_class_array = [](const char* n, const xxInfo* info) -> ryArray* {
                if (std::string(n) != class_name) {
                    return nullptr;
                }
                if (lookup == Lookup::not_on_this_thread) {
                    // The refusal is raised as an error and not returned as null, which keeps it
                    // apart from a class that is merely not found.
                    ryErrMsgId(NUMORA::trelk::constraints::NonConcurrentLibrary(n));
                }
                // The instance found here has a null payload. It stands for the class only; the
                // value comes later from the load slot.
                return lookup == Lookup::found ? make(const_cast<xxInfo*>(info), nullptr).release() : nullptr;
            };
            t.saved_form = [](const ryArray* a, void* context, const xxStreamFileRecord*) -> ryArray* {
                ++saves;
                // The context is the address of the subsystem's field. Whatever array is put there
                // travels in the stream's subsystem data.
                auto** field = static_cast<ryArray_tag**>(context);
                *field = api::ryCreateDoubleScalar(saves);
                // Both the field and the saved form outlive this call, so each leaves the
                // temporary scope.
                matrix::detail::leave_temporary_scope(*field);
                ryArray_tag* saved = api::ryCreateDoubleScalar(*static_cast<int*>(static_cast<void**>(a->pdata_)[0]));
                matrix::detail::leave_temporary_scope(saved);
                return saved;
            };
            t.load = [](const ryArray* read, const ryArray* saved, void** context, const xxStreamFileRecord*) -> ryArray* {
                ++loads;
                // A null field means that no subsystem data came with the stream. A saved 42 then
                // loads as 42 + 1 = 43, and as 42 + 1 + 100 = 143 when the field is there.
                const int bonus = *context != nullptr ? 100 : 0;
                const int v = static_cast<int>(*static_cast<double*>(saved->pdata_)) + 1 + bonus;
                return make(read->word1_, new int(v)).release();
            };
            return t;
        }();
        static void* const h = api::rySubclassOpaqueArray(name().c_str(), &table, 0);
        return h;
    }
    // The array takes over the payload, which must be null or come from new. It sits in the first
    // pointer slot of the data.
    static Owned make(void* h, int* payload)
    {
        const std::uint64_t dims[2] = {1, 1};
        Owned a(matrix::create_opaque_array(dims, 2, h).release());
        static_cast<void**>(a->pdata_)[0] = payload;
        return a;
    }
    static Owned value(int v) { return make(handle(), new int(v)); }
    // Needs a payload that is not null. Do not call it on an instance from the class lookup, which
    // holds none.
    static int payload(const ryArray_tag* a) { return *static_cast<int*>(static_cast<void**>(a->pdata_)[0]); }

    SerialSubsystem()
    {
        saves = loads = 0;
        lookup = Lookup::found;
        // Calling handle() here makes sure the subsystem is registered before a test writes or
        // reads any bytes.
        EXPECT_NE(handle(), nullptr);
    }
    ~SerialSubsystem() { lookup = Lookup::found; }
};

TEST(OpaqueValues, SavedFormAndSubsystemDataTravel)
{
    SerialSubsystem sys;
    Owned cell(api::ryCreateCellMatrix(1, 1));
    api::rySetCell(cell.get(), 0, SerialSubsystem::value(42).release());
    const Bytes bytes = serialized(cell.get());
    EXPECT_EQ(SerialSubsystem::saves, 1) << "saved once, for both passes";
    Owned back(api::ryDeserialize(bytes.data(), bytes.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(SerialSubsystem::loads, 1);
    ryArray_tag* loaded = api::ryGetCell(back.get(), 0);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->class_id_, ryOPAQUE_CLASS);
    EXPECT_STREQ(api::ryGetClassName(loaded), SerialSubsystem::class_name);
    // Traced through load: the saved 42, plus 1, plus 100 because the field arrived, is 143.
    EXPECT_EQ(SerialSubsystem::payload(loaded), 143) << "the subsystem's field travels with the stream";
    // A sequential stream has no subsystem data to save into.
    serialize_test::File f = serialize_test::tempFile();
    auto seq = serialize_test::FileStream(api::qoCreateSequentialStream(f.get(), 0, 0, &serialize_test::fileGrow,
                                                                        nullptr, &std::fread, &std::fwrite, 0));
    qoItem item{};
    item.type = 14;
    item.data = cell.get();
    // Saving fills the subsystem's field, and a sequential stream has nowhere to keep it, so the
    // write is refused with an error instead of dropping the field.
    EXPECT_EQ(test_support::raised([&] { api::qoPutItem(seq.get(), &item, nullptr); }),
              "NUMORA:matrix:object_wont_fit_down_pipe");
}

}  // namespace

namespace {

TEST(OpaqueValues, ClassesThatCannotLoadOnThisThreadReadAsEmptyDoubles)
{
    SerialSubsystem sys;
    Owned cell(api::ryCreateCellMatrix(1, 2));
    api::rySetCell(cell.get(), 0, SerialSubsystem::value(1).release());
    api::rySetCell(cell.get(), 1, api::ryCreateDoubleScalar(5));
    const Bytes bytes = serialized(cell.get());
    // Switched only after the bytes are written, so just the reading side meets the refusal.
    SerialSubsystem::lookup = SerialSubsystem::Lookup::not_on_this_thread;
    Owned back(api::ryDeserialize(bytes.data(), bytes.size()));
    ASSERT_NE(back, nullptr);
    ryArray_tag* e = api::ryGetCell(back.get(), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->class_id_, ryDOUBLE_CLASS);
    EXPECT_EQ(e->numel(), 0u);
    // The second cell shows that the reader got past the whole opaque value and went on at the
    // right place.
    EXPECT_EQ(*static_cast<double*>(api::ryGetCell(back.get(), 1)->pdata_), 5.0);
    EXPECT_EQ(SerialSubsystem::loads, 0);
}

TEST(OpaqueValues, AnUnknownClassReadsAsTheUnknownPlaceholder)
{
    SerialSubsystem sys;
    Owned v = SerialSubsystem::value(8);
    const Bytes bytes = serialized(v.get());
    SerialSubsystem::lookup = SerialSubsystem::Lookup::unknown;
    Owned back(api::ryDeserialize(bytes.data(), bytes.size()));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->class_id_, ryOPAQUE_CLASS);
    // The placeholder answers to the class "unknown" and still reports the original class name and
    // type system, so code can both recognise it and say what is missing.
    EXPECT_TRUE(matrix::detail::opaque_seams().is_a(back.get(), "unknown"));
    EXPECT_STREQ(api::ryGetClassName(back.get()), SerialSubsystem::class_name);
    EXPECT_EQ(api::ryGetSubclass(back.get()), SerialSubsystem::name());
    EXPECT_EQ(SerialSubsystem::loads, 0) << "the subsystem is never asked to load what it did not find";
    // Written again, the placeholder keeps its type system, class name and
    // saved form: once the class is present the value loads (without the
    // subsystem's field, which the placeholder does not keep).
    const Bytes again = serialized(back.get());
    SerialSubsystem::lookup = SerialSubsystem::Lookup::found;
    Owned loaded(api::ryDeserialize(again.data(), again.size()));
    ASSERT_NE(loaded, nullptr);
    EXPECT_FALSE(matrix::detail::opaque_seams().is_a(loaded.get(), "unknown"));
    // The saved 8 plus 1 gives 9. With the field present it would have been 109.
    EXPECT_EQ(SerialSubsystem::payload(loaded.get()), 9);
    SerialSubsystem::lookup = SerialSubsystem::Lookup::unknown;
    // Inside a container the placeholder leaves its slot empty.
    Owned cell(api::ryCreateCellMatrix(1, 2));
    SerialSubsystem::lookup = SerialSubsystem::Lookup::found;
    api::rySetCell(cell.get(), 0, SerialSubsystem::value(2).release());
    api::rySetCell(cell.get(), 1, api::ryCreateDoubleScalar(5));
    const Bytes in_cell = serialized(cell.get());
    SerialSubsystem::lookup = SerialSubsystem::Lookup::unknown;
    Owned back_cell(api::ryDeserialize(in_cell.data(), in_cell.size()));
    ASSERT_NE(back_cell, nullptr);
    // An unknown class leaves a null cell, whereas a class refused on this thread leaves an empty
    // double. Callers that walk the cells have to expect both.
    EXPECT_EQ(api::ryGetCell(back_cell.get(), 0), nullptr);
    EXPECT_EQ(*static_cast<double*>(api::ryGetCell(back_cell.get(), 1)->pdata_), 5.0);
}

}  // namespace

namespace {

TEST(OpaqueValues, HeaderReadsListTheInstanceOrLoadTheValue)
{
    SerialSubsystem sys;
    Owned value = SerialSubsystem::value(42);
    serialize_test::File f = serialize_test::tempFile();
    {
        // The block ends the writing stream before the file is flushed, rewound and opened again
        // for reading.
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
    EXPECT_EQ(info.class_name, SerialSubsystem::class_name);
    // Without recursion the header read gives only the class instance; with it the value is
    // loaded. The test does not move the stream between the reads, so each has to find the item
    // again.
    for (int recurse : {0, 1}) {
        qoItem item{};
        ASSERT_EQ(api::qoGetMatrixHeader(s.get(), &item, 0, recurse), 0);
        Owned h(static_cast<ryArray_tag*>(item.data));
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->class_id_, ryOPAQUE_CLASS);
        // The instance holds no value; the loaded value is the saved 42 plus
        // one (the file's creator keeps no subsystem data here).
        void* p = static_cast<void**>(h->pdata_)[0];
        if (recurse) {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(*static_cast<int*>(p), 43);
        } else {
            EXPECT_EQ(p, nullptr);
        }
    }
    // Of the three header reads, only the recursive one reached the load slot.
    EXPECT_EQ(SerialSubsystem::loads, 1);
}

}  // namespace
