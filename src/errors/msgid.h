// The message-identifier classes, generated from msgid.def: one class per
// identifier, named by its id, in the namespaces of its component
// (NUMORA::catenate::incompatibleType is "NUMORA:catenate:incompatibleType").
#pragma once
#include <cstddef>
#include <cstdint>

#include "resource_core/base_msg_id.h"

namespace matrix::errors {
enum class Kind : std::uint8_t { ERROR, WARNING, CATALOG_TEXT };
enum ArgKind : std::uint8_t { TextArg = 1, U16Arg = 2, IntArg = 0 };
inline constexpr unsigned RY_PATH_RAISE = 1;
inline constexpr unsigned RY_PATH_EXPLICIT = 2;
inline constexpr unsigned RY_PATH_DIRECT = 4;
inline constexpr unsigned RY_PATH_WARNING = 8;
inline constexpr unsigned RY_PATH_CATALOG = 16;

// One row of the catalog, for the legacy code table, the texts and tests.
struct CatalogRow {
    const char* component;
    const char* id;
    Kind kind;
    const char* reported_as;  // "" when raised under its own identifier
    unsigned paths;
    int legacy_code;          // 0: none
    const char* text;
    std::size_t nargs;
    ArgKind args[4];
};
extern const CatalogRow catalog[];
extern const std::size_t catalog_size;
// Hands the texts of the table to the platform message catalog; part of the
// once-only catalog step of the raise functions. May throw std::bad_alloc.
void register_catalog_texts();
}  // namespace matrix::errors

#define RY_MSGID(NS, CLASS, COMPONENT, ID, KIND, REPORTED, PATHS, CODE, TEXT, ...)                         \
    namespace NS {                                                                                        \
    class CLASS : public ::resource_core::detail::TypedMsgID<CLASS __VA_OPT__(, ) __VA_OPT__(              \
                      RY_MSGID_KINDS(__VA_ARGS__))> {                                                      \
    public:                                                                                               \
        static constexpr const char* kComponent = COMPONENT;                                              \
        static constexpr const char* kId = ID;                                                            \
        using TypedMsgID::TypedMsgID;                                                                     \
    };                                                                                                    \
    }
#define RY_MSGID_KINDS(...) RY_MSGID_KINDS_N(__VA_ARGS__, 4, 3, 2, 1)(__VA_ARGS__)
#define RY_MSGID_KINDS_N(a, b, c, d, n, ...) RY_MSGID_KINDS_##n
#define RY_MSGID_KINDS_1(a) ::resource_core::detail::a
#define RY_MSGID_KINDS_2(a, b) ::resource_core::detail::a, ::resource_core::detail::b
#define RY_MSGID_KINDS_3(a, b, c) ::resource_core::detail::a, ::resource_core::detail::b, ::resource_core::detail::c
#define RY_MSGID_KINDS_4(a, b, c, d)                                                                      \
    ::resource_core::detail::a, ::resource_core::detail::b, ::resource_core::detail::c, ::resource_core::detail::d
#include "errors/msgid.def"
#undef RY_MSGID
