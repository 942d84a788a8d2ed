#include <string>

#include "errors/msgid.h"
#include "i18n/i18n.h"

namespace matrix::errors {
namespace {
template <class... T>
constexpr std::size_t count_args(T...)
{
    return sizeof...(T);
}
}  // namespace

const CatalogRow catalog[] = {
#define RY_MSGID(NS, CLASS, COMPONENT, ID, KIND, REPORTED, PATHS, CODE, TEXT, ...)                         \
    {COMPONENT, ID, Kind::KIND, REPORTED, PATHS, CODE, TEXT, RY_COUNT_ARGS(__VA_ARGS__), {__VA_ARGS__}},
#define RY_COUNT_ARGS(...) count_args(__VA_ARGS__)
#include "errors/msgid.def"
#undef RY_MSGID
#undef RY_COUNT_ARGS
};
const std::size_t catalog_size = sizeof(catalog) / sizeof(catalog[0]);

void register_catalog_texts()
{
    // The texts belong to the environment's message catalog; the library
    // ships its own and hands them over before the catalog is initialised.
    // Registering twice only replaces a text by itself.
    for (std::size_t i = 0; i < catalog_size; ++i) {
        fl::i18n::MessageCatalog::register_text(std::string(catalog[i].component) + ":" + catalog[i].id,
                                                catalog[i].text);
    }
}

}  // namespace matrix::errors
