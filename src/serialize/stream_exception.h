// The failure reports of the stream readers. Each carries the status code a
// status-returning wrapper gives for it and the stream position where it was
// raised (the tell function's result; 0 for buffer streams):
//   3   the data ended early (EndOfFile, WrongSize after a short read)
//   1   out of memory (Exception itself, when a copy cannot be made)
//   -1  malformed content (every other case)
//   other nonzero: a file seek function's result (WrongSeekArg)
#pragma once
#include <cstdint>

#include "except/internal_exception.h"
#include "ry.h"
#include "serialize/stream.h"

namespace matrix::serialize {

inline constexpr std::int32_t status_ok = 0;
inline constexpr std::int32_t status_out_of_memory = 1;
inline constexpr std::int32_t status_short_write = 2;
inline constexpr std::int32_t status_end_of_data = 3;
inline constexpr std::int32_t status_malformed = -1;

class Exception
    : public foundation::core::except::Exception<foundation::core::except::IInternalException, std::exception> {
public:
    Exception(std::int32_t status, std::uint64_t position) : status_(status), position_(position) {}
    Exception* clone() const override { return new Exception(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }

    std::int32_t status() const { return status_; }
    std::uint64_t position() const { return position_; }

private:
    std::int32_t status_;
    std::uint64_t position_;
};

// A tag read that returns no byte at all.
class EndOfFile : public Exception {
public:
    explicit EndOfFile(std::uint64_t position) : Exception(status_end_of_data, position) {}
    EndOfFile* clone() const override { return new EndOfFile(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }
};

// Data that ends early (status 3), or a size that is not acceptable (-1).
class WrongSize : public Exception {
public:
    WrongSize(std::int32_t status, std::uint64_t expected, std::uint64_t got, std::uint64_t position)
        : Exception(status, position), expected_(expected), got_(got)
    {
    }
    WrongSize* clone() const override { return new WrongSize(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }
    std::uint64_t expected() const { return expected_; }
    std::uint64_t got() const { return got_; }

private:
    std::uint64_t expected_;
    std::uint64_t got_;
};

// An item or element of a type the reader cannot take here.
class WrongTag : public Exception {
public:
    WrongTag(std::uint32_t type, std::uint64_t position) : Exception(status_malformed, position), type_(type) {}
    WrongTag* clone() const override { return new WrongTag(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }
    std::uint32_t type() const { return type_; }

private:
    std::uint32_t type_;
};

// An array item tag whose size cannot be an array item.
class WrongTagSize : public WrongTag {
public:
    WrongTagSize(std::uint32_t type, std::uint64_t size, std::uint64_t position) : WrongTag(type, position), size_(size)
    {
    }
    WrongTagSize* clone() const override { return new WrongTagSize(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }
    std::uint64_t size() const { return size_; }

private:
    std::uint64_t size_;
};

// The class number in an array's flags is not a class identifier.
class WrongClassID : public Exception {
public:
    WrongClassID(std::uint32_t value, std::uint64_t position) : Exception(status_malformed, position), value_(value) {}
    WrongClassID* clone() const override { return new WrongClassID(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }
    std::uint32_t value() const { return value_; }

private:
    std::uint32_t value_;
};

// Positioning a file stream failed; the status is the seek function's
// result (-1 when the position cannot be expressed to it at all).
class WrongSeekArg : public Exception {
public:
    WrongSeekArg(std::int32_t status, std::uint64_t offset, std::uint64_t position)
        : Exception(status, position), offset_(offset)
    {
    }
    WrongSeekArg* clone() const override { return new WrongSeekArg(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }
    std::uint64_t offset() const { return offset_; }

private:
    std::uint64_t offset_;
};

class InvalidOpaqueData : public Exception {
public:
    explicit InvalidOpaqueData(std::uint64_t position) : Exception(status_malformed, position) {}
    InvalidOpaqueData* clone() const override { return new InvalidOpaqueData(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }
};

class WrongTagInContainerArray : public Exception {
public:
    explicit WrongTagInContainerArray(std::uint64_t position) : Exception(status_malformed, position) {}
    WrongTagInContainerArray* clone() const override { return new WrongTagInContainerArray(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }
};

class FailedUCNV : public Exception {
public:
    FailedUCNV(std::int32_t error_code, std::uint64_t position)
        : Exception(status_malformed, position), error_code_(error_code)
    {
    }
    FailedUCNV* clone() const override { return new FailedUCNV(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }
    std::int32_t errorCode() const { return error_code_; }

private:
    std::int32_t error_code_;
};

// Throws E built from args and the stream's position. The position is asked
// for first, so an exception from the tell function passes instead.
template <class E, class... Args>
[[noreturn]] void raise(qoStreamRec_tag* stream, Args... args)
{
    const std::uint64_t position = streamPosition(stream);
    throw E(args..., position);
}
}  // namespace matrix::serialize
