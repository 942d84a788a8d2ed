// Base of the internal exceptions: failures that carry no message
// identifier of the catalog (the stream readers' reports among them). They
// carry the Boost error information (container, throw function, file and
// line; a copy shares the container) and describe themselves by their
// dynamic class.
#pragma once
#include <boost/exception/exception.hpp>

#include <exception>
#include <memory>
#include <string>

#include "except/except.h"

namespace foundation::core::except {

template <>
class Exception<IInternalException, std::exception, void> : public IInternalException,
                                                            public std::exception,
                                                            public boost::exception {
public:
    Exception() = default;
    // The description is not shared: it names the dynamic class of each copy.
    Exception(const Exception& other) : IInternalException(other), std::exception(other), boost::exception(other) {}
    Exception& operator=(const Exception&) = delete;

    // The demangled name of the dynamic class.
    const char* what() const noexcept override;
    std::u16string ToUstringImpl() const override;

private:
    detail::TextCache what_;
};

}  // namespace foundation::core::except

namespace foundation::core::except::detail {
// An internal exception that carries a copy of a foreign exception (a text
// conversion failure, say) so that it passes as internal.
template <class T>
class AnonymousInternalException : public Exception<IInternalException, std::exception, void> {
public:
    explicit AnonymousInternalException(const T& held) : held_(held) {}
    const T& held() const { return held_; }
    IException* clone() const override { return new AnonymousInternalException(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }

private:
    T held_;
};
}  // namespace foundation::core::except::detail
