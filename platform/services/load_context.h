// The load-context information of a deserialization: classes whose library
// could not be used on the loading thread are recorded so that the loader
// warns about each once. A guard brackets one load; loads nest.
#pragma once
#include <string>

namespace save_load_context {

class LoadContextInfosStackManager {
public:
    LoadContextInfosStackManager();
    ~LoadContextInfosStackManager();
    LoadContextInfosStackManager(const LoadContextInfosStackManager&) = delete;
    LoadContextInfosStackManager& operator=(const LoadContextInfosStackManager&) = delete;
};

// Records the class in the innermost load context of this thread: true the
// first time in that context (the caller then warns), false afterwards and
// outside any context.
bool registerLoadOnThreadUnsupportedClassInLoadContextInfo(const std::string& class_name);

// The number of load contexts open on this thread.
int openLoadContexts();

}  // namespace save_load_context
