#include <mutex>
#include <string>
#include <unordered_set>

#include "ut/ut.h"

namespace {
struct Symtab {
    std::mutex mutex;
    // Node-based: an element's address never moves, so the returned pointer
    // stays valid for the life of the process.
    std::unordered_set<std::string> table;
};
Symtab& symtab()
{
    static Symtab s;
    return s;
}
}  // namespace

const char* ut_symtab_add(const char* text)
{
    Symtab& s = symtab();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.table.emplace(text != nullptr ? text : "").first->c_str();
}

const char* ut_symtab_find(const char* text)
{
    Symtab& s = symtab();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.table.find(text != nullptr ? text : "");
    return it != s.table.end() ? it->c_str() : nullptr;
}

std::size_t ut_symtab_size()
{
    Symtab& s = symtab();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.table.size();
}
