/*
 * Keeps a per-thread stack of class-name sets: a guard pushes an empty set and later pops the top
 * one.
 */
#include "services/load_context.h"

#include <set>
#include <vector>

namespace save_load_context {

namespace {
thread_local std::vector<std::set<std::string>> t_contexts;
}

LoadContextInfosStackManager::LoadContextInfosStackManager() { t_contexts.emplace_back(); }

LoadContextInfosStackManager::~LoadContextInfosStackManager()
{
    if (!t_contexts.empty()) {
        t_contexts.pop_back();
    }
}

bool registerLoadOnThreadUnsupportedClassInLoadContextInfo(const std::string& class_name)
{
    if (t_contexts.empty()) {
        return false;
    }
    // Only the top set is consulted, so a nested load reports a class again.
    return t_contexts.back().insert(class_name).second;
}

int openLoadContexts() { return static_cast<int>(t_contexts.size()); }

}  // namespace save_load_context
