// A small host on the installed headers alone: starts the library, makes an
// array through the C interface, owns it through matrix::unique_ryarray_ptr,
// gives it a custom deleter and compares it with a copy.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ry/matrix.h"

namespace {

int deleted = 0;
void count_delete(void* p) noexcept
{
    ++deleted;
    std::free(p);
}

int fail(const char* what)
{
    std::printf("FAIL: %s\n", what);
    return 1;
}

}  // namespace

int main()
{
    namespace api = matrix::detail::noninlined::ry_array_api;
    matrix::initModule(matrix::StandaloneMode);
    if (!matrix::is_current_version(RY_INTERFACE_INTERLEAVED_COMPLEX)) {
        return fail("interface version");
    }
    {
        matrix::unique_ryarray_ptr a(ryCreateDoubleMatrix_800(2, 2, ryREAL));
        matrix::unique_ryarray_ptr b(ryCreateDoubleMatrix_800(2, 2, ryREAL));
        if (!a || !b) {
            return fail("creation");
        }
        api::rySetArrayScope(a.get(), ryLOCAL_SCOPE);
        api::rySetArrayScope(b.get(), ryLOCAL_SCOPE);
        // Data of the host's own, released through its deleter.
        auto* data = static_cast<double*>(std::malloc(4 * sizeof(double)));
        for (int i = 0; i < 4; ++i) {
            data[i] = i + 1;
            ryGetDoubles_800(b.get())[i] = i + 1;
        }
        ryFree_800(ryGetDoubles_800(a.get()));
        a->set_pdata_and_deleter(data, count_delete);
        if (!a->hasCustomDeleter() || !a->hasSameCustomDeleter(count_delete)) {
            return fail("custom deleter");
        }
        if (!api::ryAreMatricesEqual(a.get(), b.get()) || a->get_number_of_elements() != 4) {
            return fail("equality");
        }
        matrix::setLastError("ry:consumer:demo", u"stored by the consumer", b.get());
        if (std::get<0>(matrix::getLastError()) != "ry:consumer:demo") {
            return fail("last error");
        }
        matrix::resetLastError();
    }
    if (deleted != 1) {
        return fail("the deleter ran once");
    }
    std::printf("ry consumer (find_package): ok\n");
    return 0;
}
