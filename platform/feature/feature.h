// Feature flags: named integer flags of the environment. A flag not set
// reads 0; FL_FEATURE_<name>=<int> in the environment or a test sets it.
#pragma once
#include <cstdint>
#include <string>

namespace foundation::feature {

class IFeature {
public:
    virtual ~IFeature() = default;
    virtual std::int64_t get() const = 0;
};

class Feature final : public IFeature {
public:
    explicit Feature(std::string name) : name_(std::move(name)) {}
    std::int64_t get() const override;
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

namespace test {
void set(const std::string& name, std::int64_t value);
void clear();
// Number of get() calls on the named flag since the last clear().
int reads(const std::string& name);
}  // namespace test

}  // namespace foundation::feature
