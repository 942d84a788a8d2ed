// Exception framework: identifier-carrying exceptions whose text is produced
// from the message catalog only when asked for, and the out-of-memory
// exceptions.
#pragma once
#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "i18n/i18n.h"
#include "resource_core/base_msg_id.h"

namespace foundation::core::except {

class IException {
public:
    virtual IException* clone() const = 0;
    [[noreturn]] virtual void rethrow() const = 0;
    virtual ~IException() = default;
    virtual const char* what() const noexcept = 0;
    virtual void convert_str(std::string& out) const { out = what(); }
    virtual void convert_str(std::u16string& out) const { out = ToUstringImpl(); }
    virtual std::u16string ToUstringImpl() const = 0;
};

// A failure the user is shown: it has an identifier and a message text.
class IUserException : public IException {
public:
    virtual std::string GetID() const = 0;
    virtual std::u16string GetUnicodeMessageTxt() const = 0;
    std::u16string ToUstringImpl() const override { return GetUnicodeMessageTxt(); }
};

class IInternalException : public IException {};

class IMsgIDException : public IUserException {
public:
    virtual const resource_core::BaseMsgID& GetBaseMsgIDObj() const = 0;
    // The identifier string an exception reports for a message identifier:
    // the joined identifier, except that identifiers of the component
    // "NUMORA:legacy_two_part" are shown in the two-part form "NUMORA:" id.
    static std::string get_error_id(const resource_core::BaseMsgID& id);
    static std::string get_error_id(const std::string& explicit_id) { return explicit_id; }
};

namespace detail {
// A text made on first use and kept, safe when several threads ask one
// exception at once: each caller that finds none makes its own, the first to
// publish it wins and the others drop theirs. A copy makes its own text.
class TextCache {
public:
    TextCache() = default;
    TextCache(const TextCache&) noexcept {}
    TextCache& operator=(const TextCache&) noexcept
    {
        delete text_.exchange(nullptr, std::memory_order_acq_rel);
        return *this;
    }
    ~TextCache() { delete text_.load(std::memory_order_acquire); }

    // The kept text, made by make() when there is none; fallback when it
    // cannot be made.
    template <class Make>
    const char* get(Make&& make, const char* fallback) const noexcept
    {
        const std::string* t = text_.load(std::memory_order_acquire);
        if (t == nullptr) {
            try {
                auto made = std::make_unique<const std::string>(make());
                if (text_.compare_exchange_strong(t, made.get(), std::memory_order_acq_rel,
                                                  std::memory_order_acquire)) {
                    t = made.release();
                }
            } catch (...) {
                return fallback;
            }
        }
        return t->c_str();
    }

private:
    mutable std::atomic<const std::string*> text_{nullptr};
};

// Everything an identifier-carrying exception does that does not depend on
// the identifier's class, compiled once instead of once per class.
// Its protected destructor overrides the interface's virtual one.
class MsgIDExceptionImpl : public IMsgIDException {  // NOLINT(cppcoreguidelines-virtual-class-destructor)
public:
    // The UTF-8 message text, made on first use; the identifier string when
    // the text cannot be made.
    const char* what() const noexcept override;
    std::string GetID() const override { return error_id_; }
    // The catalog text of GetBaseMsgIDObj() with its arguments filled in.
    std::u16string GetUnicodeMessageTxt() const override;

protected:
    explicit MsgIDExceptionImpl(std::string error_id);
    MsgIDExceptionImpl(const MsgIDExceptionImpl&);
    ~MsgIDExceptionImpl() override;

private:
    std::string error_id_;
    TextCache what_;
};
}  // namespace detail

// Exception<ID>: thrown by value for a message-identifier class ID.
template <class ID, class StdBase = std::exception, class Extra = void>
class Exception : public detail::MsgIDExceptionImpl, public StdBase {
public:
    explicit Exception(const ID& id) : MsgIDExceptionImpl(get_error_id(id)), id_(id) {}
    Exception(const std::string& explicit_id, const ID& id) : MsgIDExceptionImpl(get_error_id(explicit_id)), id_(id)
    {
    }
    Exception(const Exception&) = default;

    IException* clone() const override { return new Exception(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }
    const char* what() const noexcept override { return MsgIDExceptionImpl::what(); }
    const resource_core::BaseMsgID& GetBaseMsgIDObj() const override { return id_; }
    const ID& msg_id() const { return id_; }

private:
    ID id_;
};

// Base of user-facing exceptions that carry their own text instead of a
// message identifier (Tarnwheel::System::SimpleException).
template <>
class Exception<IUserException, std::exception, void> : public IUserException, public std::exception {
public:
    const char* what() const noexcept override
    {
        return what_.get([this] { return fl::i18n::ustring_to_utf8(GetUnicodeMessageTxt()); }, "");
    }

private:
    detail::TextCache what_;
};

// The platform's out-of-memory exception.
class out_of_memory : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "Out of memory."; }
};
inline out_of_memory bad_alloc() { return out_of_memory(); }

}  // namespace foundation::core::except

namespace util::detail {
// The legacy form of the out-of-memory exception, thrown by the tracked memory
// functions in library mode and by the legacy out-of-memory raise.
class legacy_bad_alloc_impl : public foundation::core::except::out_of_memory {
public:
    const char* what() const noexcept override
    {
        return "Out of memory. The likely cause is an infinite recursion within the program.";
    }
};
}  // namespace util::detail

namespace foundation::core::except::detail {
inline util::detail::legacy_bad_alloc_impl legacy(const out_of_memory&) { return {}; }
}  // namespace foundation::core::except::detail

namespace Tarnwheel::System {
// A user-facing exception made of an identifier and a ready message text.
class SimpleException : public foundation::core::except::Exception<foundation::core::except::IUserException> {
public:
    SimpleException(std::string identifier, std::string message)
        : identifier_(std::move(identifier)), message_(std::move(message))
    {
    }
    IException* clone() const override { return new SimpleException(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }
    std::string GetID() const override { return identifier_; }
    std::u16string GetUnicodeMessageTxt() const override { return fl::i18n::utf8_to_ustring(message_); }
    const std::string& message() const { return message_; }

private:
    std::string identifier_;
    std::string message_;
};

// The host's interrupt (Ctrl-C); the only exception property accessors let pass.
class InterruptException : public std::exception {
public:
    const char* what() const noexcept override { return "Operation terminated by user"; }
};
}  // namespace Tarnwheel::System
