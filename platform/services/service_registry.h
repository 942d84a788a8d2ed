// A small service registry: services registered by interface type with a
// framework that the host starts, looked up by the library. Only what the
// library's callers need: one bundle context, no filters, no per-config
// services.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace foundation::cppmicroservices {

class BundleContext {
public:
    template <class I>
    std::shared_ptr<I> getService() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = services_.find(std::type_index(typeid(I)));
        return it == services_.end() ? nullptr : std::static_pointer_cast<I>(it->second);
    }
    template <class I>
    void registerService(std::shared_ptr<I> service)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        services_[std::type_index(typeid(I))] = std::move(service);
    }
    template <class I>
    void unregisterService()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        services_.erase(std::type_index(typeid(I)));
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> services_;
};

class Framework {
public:
    BundleContext& getBundleContext() { return context_; }

private:
    BundleContext context_;
};

// The running framework, or NULL before startFramework (and after
// stopFramework).
Framework* getFramework();
// Starts the process-wide framework (nothing when it runs); stop destroys
// it with every registration.
Framework* startFramework();
void stopFramework();

// The service of interface I in the context (the filter is not used), or an
// empty handle.
template <class I>
std::shared_ptr<I> getServiceFromContext(const BundleContext& context, const std::string& filter = {})
{
    (void)filter;
    return context.getService<I>();
}

namespace detail {
// Per-configuration services cannot be used from here; none exist in this
// registry, so every service passes.
template <class I>
void assertIfPerConfigService(const std::shared_ptr<I>&)
{
}
}  // namespace detail

}  // namespace foundation::cppmicroservices
