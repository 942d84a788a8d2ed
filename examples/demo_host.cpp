// The demonstration host: starts the module in library mode and shows what
// the library knows about its classes.
#include <cstdio>

#include "core/array.h"
#include "core/init_module.h"

int main()
{
    matrix::initModule(matrix::LibraryMode);
    std::printf("libry demonstration host, mode %d\n", static_cast<int>(matrix::getMode()));
    std::printf("%-4s %-16s %8s %8s\n", "id", "class", "real", "complex");
    namespace api = matrix::detail::noninlined::ry_array_api;
    for (int id = 0; id <= 18; ++id) {
        auto c = static_cast<ryClassID>(id);
        std::printf("%-4d %-16s %8zu %8zu\n", id, api::ryArrayClassIDName(c), api::ryGetElementSizeofClassID(c, false),
                    api::ryGetElementSizeofClassID(c, true));
    }
    return 0;
}
