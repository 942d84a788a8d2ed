// resource_core::BaseMsgID: a message identifier (component, id and the
// typed arguments of its catalog text). The library builds, copies and
// destroys these values itself; the catalog reads them.
#pragma once
#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace resource_core {

// Tag order is fixed: 0 integer, 1 byte string (UTF-8), 2 UTF-16 string, 3 double.
using MsgArg = std::variant<std::int64_t, std::string, std::u16string, double>;

class BaseMsgID {
public:
    // n argument slots, each integer 0 until assigned.
    BaseMsgID(std::string component, std::string id, std::size_t n);
    // Out of line on purpose: every identifier class and every exception
    // instance copies and destroys these, and the argument vector is not small.
    BaseMsgID(const BaseMsgID& other);
    BaseMsgID(BaseMsgID&& other) noexcept;
    BaseMsgID& operator=(const BaseMsgID& other);
    BaseMsgID& operator=(BaseMsgID&& other) noexcept;  // NOLINT(bugprone-exception-escape): moves allocate nothing
    ~BaseMsgID();

    const std::string& component() const { return component_; }
    const std::string& id() const { return id_; }
    // component ":" id
    std::string identifier() const { return component_ + ":" + id_; }
    const boost::container::small_vector<MsgArg, 4>& arguments() const { return args_; }
    std::size_t argument_count() const { return args_.size(); }
    void set_argument(std::size_t i, MsgArg v) { args_.at(i) = std::move(v); }

private:
    boost::container::small_vector<MsgArg, 4> args_;
    std::string component_;
    std::string id_;
};

namespace detail {
// Parameter kinds of the identifier classes' constructors.
struct TextArg {
    std::string value;
    TextArg(const char* p) : value(p != nullptr ? p : "") {}
    TextArg(std::string s) : value(std::move(s)) {}
    TextArg(std::string_view s) : value(s) {}
};
struct U16Arg {
    std::u16string value;
    U16Arg(std::u16string s) : value(std::move(s)) {}
    U16Arg(const char16_t* p) : value(p != nullptr ? p : u"") {}
};
struct IntArg {
    std::int64_t value;
    IntArg(std::int64_t v) : value(v) {}
};

inline MsgArg to_msg_arg(TextArg a) { return MsgArg(std::in_place_index<1>, std::move(a.value)); }
inline MsgArg to_msg_arg(U16Arg a) { return MsgArg(std::in_place_index<2>, std::move(a.value)); }
inline MsgArg to_msg_arg(IntArg a) { return MsgArg(std::in_place_index<0>, a.value); }

// Base of the generated identifier classes: Self supplies kComponent and
// kId; the constructor takes the arguments in catalog order. Adds no fields.
template <class Self, class... Kinds>
class TypedMsgID : public BaseMsgID {
public:
    TypedMsgID(Kinds... args) : BaseMsgID(Self::kComponent, Self::kId, sizeof...(Kinds))
    {
        std::size_t i = 0;
        (set_argument(i++, to_msg_arg(std::move(args))), ...);
    }
};
}  // namespace detail

}  // namespace resource_core
