#include <mutex>
#include <string>
#include <unordered_set>

#include "ut/ut.h"

const char* ut_symtab_add(const char* text)
{
    // Node-based: an element's address never moves, so the returned pointer
    // stays valid for the life of the process.
    static std::mutex mutex;
    static std::unordered_set<std::string> table;
    std::lock_guard<std::mutex> lock(mutex);
    return table.emplace(text != nullptr ? text : "").first->c_str();
}
