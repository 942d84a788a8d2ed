// A host of libry on the installed headers alone: it writes items to a
// buffer stream and reads them back, sees a warning through an observer,
// raises an error and raises it again from a kept pointer, takes text
// through a char array and back, converts a struct to a cell, transposes a
// matrix, converts a subscript to indices and asks the reference graph
// whether a record is rooted. Each step prints whether it held; the program
// exits nonzero when any did not.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "ry/matrix.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;

int failures = 0;

void check(bool ok, const char* what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what);
    if (!ok) {
        ++failures;
    }
}

// Two small items written to a new buffer stream, then read back through a
// second stream over the written bytes.
void stream_round_trip()
{
    qoStreamRec_tag* w = api::qoCreateBufferStream(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
    check(w != nullptr, "buffer stream created");
    if (w == nullptr) {
        return;
    }
    std::int32_t value = 0x0C0FFEE;
    const char text[3] = {'r', 'y', '!'};
    qoItem a{};
    a.type = 5;  // int32
    a.size = sizeof value;
    a.data = &value;
    qoItem b{};
    b.type = 2;  // uint8
    b.size = sizeof text;
    b.data = const_cast<char*>(text);
    check(api::qoPutItem(w, &a, nullptr) == 0 && api::qoPutItem(w, &b, nullptr) == 0, "two items written");
    const std::uint64_t length = api::qoGetStreamOffset(w);
    const auto* bytes = static_cast<const unsigned char*>(api::qoGetStreamPtr(w));
    std::vector<unsigned char> copy(bytes, bytes + length);

    qoStreamRec* r = qoCreateBufferStreamOfLength(copy.data(), copy.size(), 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
    check(r != nullptr, "read stream over the written bytes");
    if (r != nullptr) {
        qoItem got{};
        const bool first = matrix::serialize::getCurrentItemTagStatus(r, &got) == 0 && got.type == 5 &&
                           got.size == 4 && std::memcmp(got.smallData, &value, 4) == 0;
        qoItem second{};
        const bool next = matrix::serialize::getCurrentItemTagStatus(r, &second) == 0 && second.type == 2 &&
                          second.size == 3 && std::memcmp(second.smallData, text, 3) == 0;
        qoItem end{};
        check(first && next && matrix::serialize::getCurrentItemTagStatus(r, &end) != 0,
              "items read back in order, then the end of the stream");
        api::qoSetStreamPtr(r, nullptr);  // the bytes are this program's
        api::qoDisposeBufferStream(r);
    }
    api::qoDisposeBufferStream(w);
}

void warning_observed()
{
    std::u16string shown;
    matrix::setWarningHandler([&shown](const std::u16string& t) { shown = t; });
    {
        matrix::WarningObserver observer;
        api::ryWarningMsgIdAndTxt("ry:example:count", "%d items left", 3);
        const std::vector<std::string> ids = observer.getWarningIds();
        check(observer.getNumWarnings() == 1 && ids.size() == 1 && ids[0] == "ry:example:count" &&
                  observer.getWarning("ry:example:count", 0) == u"3 items left",
              "warning seen by the observer");
    }
    check(shown.find(u"3 items left") != std::u16string::npos, "warning shown by the host's handler");
    matrix::setWarningHandler([](const std::u16string&) {});
}

// An error raised by identifier, kept as a standard exception pointer and
// raised again later.
void error_kept_and_rethrown()
{
    std::exception_ptr kept;
    try {
        api::ryErrMsgIdAndTxt("ry:example:kept", "kept %s", "for later");
    } catch (...) {
        kept = std::current_exception();
    }
    std::string text;
    try {
        ryReThrowException(kept);
    } catch (const std::exception& e) {
        text = e.what();
    }
    check(text.find("kept for later") != std::string::npos, "error kept and raised again");
}

void text_round_trip()
{
    const std::string text = "Gr\xc3\xbc\xc3\x9f" "e";  // UTF-8, two non-ASCII letters
    matrix::unique_ryarray_ptr a = matrix::create(text.data(), text.size());
    check(a && ryIsChar(a.get()) && ryGetN(a.get()) == 5, "char row of five units");
    check(a && matrix::get_string(a.get()) == text && matrix::get_ustring(a.get()) == u"Gr\u00fc\u00dfe",
          "text read back as UTF-8 and UTF-16");
}

void struct_to_cell()
{
    const char* names[] = {"left", "right"};
    matrix::unique_ryarray_ptr s(api::ryCreateStructMatrix(1, 1, 2, names));
    if (!s) {
        check(false, "struct created");
        return;
    }
    api::rySetFieldByNumber(s.get(), 0, 0, api::ryCreateDoubleScalar(1.5));
    api::rySetFieldByNumber(s.get(), 0, 1, api::ryCreateDoubleScalar(2.5));
    matrix::unique_ryarray_ptr c(api::ryStruct2Cell(s.get()));
    check(c && api::ryIsCell(c.get()) && api::ryGetNumberOfElements(c.get()) == 2 &&
              api::ryGetScalar(api::ryGetCell(c.get(), 1)) == 2.5,
          "struct converted to a cell of its values");
}

void transpose()
{
    matrix::unique_ryarray_ptr a(api::ryCreateDoubleMatrix(2, 3, ryREAL));
    if (!a) {
        check(false, "matrix created");
        return;
    }
    double* d = api::ryGetPr(a.get());
    for (int k = 0; k < 6; ++k) {
        d[k] = k + 1;  // [1 3 5; 2 4 6]
    }
    matrix::unique_ryarray_ptr t(api::ryTranspose(a.get()));
    const double* e = t ? api::ryGetPr(t.get()) : nullptr;
    check(e != nullptr && api::ryGetM(t.get()) == 3 && api::ryGetN(t.get()) == 2 && e[0] == 1 && e[1] == 3 &&
              e[2] == 5 && e[3] == 2,
          "2 x 3 transposed to 3 x 2");
}

void subscript_conversion()
{
    matrix::unique_ryarray_ptr sub(api::ryCreateDoubleMatrix(1, 2, ryREAL));
    if (!sub) {
        check(false, "subscript created");
        return;
    }
    api::ryGetPr(sub.get())[0] = 4;
    api::ryGetPr(sub.get())[1] = 2;
    const ryArray* subscript = sub.get();
    std::uint64_t count = 0;
    std::uint64_t needed = 0;
    std::uint64_t* indices = nullptr;
    const std::int32_t kind = api::ryConvertToIndex(&subscript, 5, &count, &needed, &indices);
    check(kind == 0 && count == 2 && needed == 4 && indices != nullptr && indices[0] == 3 && indices[1] == 1,
          "subscript [4 2] as zero-based indices 3 and 1");
    api::ryFreeEx(indices);
    bool rejected = false;
    api::ryGetPr(sub.get())[1] = 0.5;
    try {
        api::ryConvertToIndex(&subscript, 5, &count, &needed, &indices);
    } catch (const std::exception&) {
        rejected = true;
    }
    check(rejected, "a fractional subscript is refused");
}

void root_record_query()
{
    api::RootRecordPtr root = api::ryCreateRootRecord();
    api::RootRecordPtr child = api::ryCreateRootRecord();
    bool old_system = true;
    check(!api::ryIsRooted(child, old_system), "a record without parents is not rooted");
    api::rySetIsRoot(root, true);
    api::ryAddParentRoot(child, root);
    check(api::ryIsRoot(root) && api::ryNumParents(child) == 1 && api::ryIsParentRoot(child, root),
          "the root is the child's one parent");
    old_system = true;
    check(api::ryIsRooted(child, old_system) && !old_system, "the child is rooted");
    api::ryRemoveParentRoot(child, root);
    check(!api::ryHasParents(child), "the parent removed again");
    // The host's objects are gone: their records are given back.
    api::ryReleaseRootRecord(child);
    api::ryReleaseRootRecord(root);
}

}  // namespace

int main()
{
    matrix::initModule(matrix::StandaloneMode);
    stream_round_trip();
    warning_observed();
    error_kept_and_rethrown();
    text_round_trip();
    struct_to_cell();
    transpose();
    subscript_conversion();
    root_record_query();
    std::printf("%s\n", failures == 0 ? "ry example host: ok" : "ry example host: FAILED");
    return failures == 0 ? 0 : 1;
}
