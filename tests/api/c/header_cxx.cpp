// include/ry.h in C++ with every warning as an error, built for the 800
// interface: the plain names are the _800 entries.
#define RY_API_800
#include "ry.h"

#include <cstdio>

int main()
{
    ryArray* a = ryCreateDoubleMatrix(2, 2, ryCOMPLEX);
    int failures = 0;
    if (a == nullptr || ryGetComplexDoubles(a) == nullptr || ryGetElementSize(a) != 16 ||
        ryGetDimensions(a)[0] != 2 || RY_INTERFACE_VERSION != RY_INTERFACE_INTERLEAVED_COMPLEX) {
        std::fprintf(stderr, "the 800 names are not the 800 entries\n");
        ++failures;
    }
    ryDestroyArray(a);
    if (failures == 0) {
        std::printf("ry.h in C++: all checks passed\n");
    }
    return failures != 0;
}
