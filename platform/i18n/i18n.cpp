/*
 * Looks up message texts by identifier, fills in their arguments, and converts between UTF-8 and
 * UTF-16 through ICU. Texts are stored as UTF-8 in a mutex-guarded map, while the initialised flag
 * and the test controls are atomics. Registration works at any time, but get_message consults the
 * map only after MessageCatalogInit has succeeded; until then it builds a fallback from the
 * identifier and arguments.
 */
#include "i18n/i18n.h"

#include <unicode/ustring.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

namespace fl::filesystem {
std::u16string get_install_path()
{
    const char* p = std::getenv("RY_INSTALL_PATH");
    return fl::i18n::utf8_to_ustring(p != nullptr ? p : ".");
}
}  // namespace fl::filesystem

namespace fl::i18n {
namespace {
std::atomic<bool> initialized{false};
std::atomic<int> fail_inits{0};
std::atomic<int> inits{0};
std::atomic<int> init_delay_ms{0};

struct Texts {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> map;
};
Texts& texts()
{
    // Built on the first call, so register_text can run from another file's static initialiser
    // whatever the load order.
    static Texts t;
    return t;
}

std::u16string arg_text(const resource_core::MsgArg& a)
{
    switch (a.index()) {
    case 0:
        return utf8_to_ustring(std::to_string(std::get<0>(a)));
    case 1:
        return utf8_to_ustring(std::get<1>(a));
    case 2:
        return std::get<2>(a);
    default: {
        char buf[64];
        // 17 significant digits let a double be read back exactly; 0.1 therefore prints as
        // 0.10000000000000001.
        std::snprintf(buf, sizeof buf, "%.17g", std::get<3>(a));
        return utf8_to_ustring(buf);
    }
    }
}
}  // namespace

void MessageCatalog::MessageCatalogInit(const std::u16string&)
{
    // Counted before the injected failure, so init_calls() includes attempts that throw.
    inits.fetch_add(1);
    if (int d = init_delay_ms.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(d));
    }
    int f = fail_inits.load();
    // A failed exchange reloads f, so each injected failure is used up by exactly one caller and
    // the counter stops at 0. With 2 pending and three callers at once, two throw and the third
    // goes on.
    while (f > 0) {
        if (fail_inits.compare_exchange_weak(f, f - 1)) {
            throw std::runtime_error("message catalog could not be initialised");
        }
    }
    // Set last, so an attempt that throws does not mark the catalog initialised.
    initialized.store(true);
}

bool MessageCatalog::is_initialized() { return initialized.load(); }

void MessageCatalog::register_text(std::string_view identifier, std::string_view text)
{
    Texts& t = texts();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Registering an identifier again replaces its earlier text.
    t.map[std::string(identifier)] = std::string(text);
}

std::u16string MessageCatalog::get_message(const resource_core::BaseMsgID& id)
{
    const auto& args = id.arguments();
    std::string key = id.identifier();
    std::string text;
    bool have = false;
    if (initialized.load()) {
        Texts& t = texts();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.map.find(key);
        if (it != t.map.end()) {
            // Copied under the lock, so the formatting below runs without holding it.
            text = it->second;
            have = true;
        }
    }
    // With arguments 2 and "x" the fallback ends in "(2, x)"; without arguments it is the bare
    // identifier.
    if (!have) {
        std::u16string out = utf8_to_ustring(key);
        if (!args.empty()) {
            out += u"(";
            for (std::size_t i = 0; i < args.size(); ++i) {
                if (i != 0) {
                    out += u", ";
                }
                out += arg_text(args[i]);
            }
            out += u")";
        }
        return out;
    }
    // Fill {n} placeholders; an index without an argument stays as written.
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '{') {
            std::size_t j = i + 1;
            std::size_t n = 0;
            // At most three digits are read, so n stays at or below 999 and cannot overflow. In
            // "{1234}" the scan stops at the 4, which is not a closing brace, and the text stays
            // literal.
            while (j < text.size() && text[j] >= '0' && text[j] <= '9' && j - i < 4) {
                n = n * 10 + static_cast<std::size_t>(text[j] - '0');
                ++j;
            }
            if (j > i + 1 && j < text.size() && text[j] == '}' && n < args.size()) {
                // The argument goes straight to the output and is not scanned again, so a "{1}"
                // inside it stays as written.
                out += arg_text(args[n]);
                i = j + 1;
                continue;
            }
        }
        // Searching from i + 1 moves past a brace that was not a placeholder, so the loop always
        // advances. With argument 5, "Use {0} or {x}" is built from "Use ", "5", " or " and "{x}".
        // Cutting only at an ASCII brace never splits a multi-byte UTF-8 character.
        std::size_t k = text.find('{', i + 1);
        if (k == std::string::npos) {
            k = text.size();
        }
        out += utf8_to_ustring(std::string_view(text).substr(i, k - i));
        i = k;
    }
    return out;
}

std::string ustring_to_utf8(std::u16string_view s)
{
    if (s.empty()) {
        return {};
    }
    // The first call only measures and leaves an overflow error in err; it must be cleared or the
    // second call would do nothing.
    UErrorCode err = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strToUTF8WithSub(nullptr, 0, &needed, reinterpret_cast<const UChar*>(s.data()),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
    std::string out(static_cast<std::size_t>(needed), '\0');
    err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), needed, &needed, reinterpret_cast<const UChar*>(s.data()),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
    // The buffer has no room for a terminator, which ICU reports as a warning although the text is
    // complete. A real failure yields an empty string.
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
        return {};
    }
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

std::u16string utf8_to_ustring(std::string_view s)
{
    if (s.empty()) {
        return {};
    }
    UErrorCode err = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strFromUTF8WithSub(nullptr, 0, &needed, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
    // Sized in UTF-16 units, not characters: a three-byte euro sign needs one unit, a four-byte
    // emoji two.
    std::u16string out(static_cast<std::size_t>(needed), u'\0');
    err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), needed, &needed, s.data(),
                         static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
        return {};
    }
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

namespace test {
void fail_next_inits(int n) { fail_inits.store(n); }
void set_init_delay_ms(int ms) { init_delay_ms.store(ms); }
int init_calls() { return inits.load(); }
void reset_initialization() { initialized.store(false); }
}  // namespace test
}  // namespace fl::i18n
