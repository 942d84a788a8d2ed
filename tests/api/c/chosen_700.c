/* Chooses the 32-bit interface at compile time: with RY_API_700 the plain
 * names of the versioned families are the _700 entries, taking int sizes. */
#define RY_API_700
#include <stdio.h>

#include "ry.h"

/* Entry addresses are compared as one function pointer type. */
typedef void (*ry_fn)(void);

int main(void)
{
    int dims[2] = {3, 2};
    int failures = 0;
    ryArray* a = ryCreateNumericArray(2, dims, ryINT8_CLASS, ryREAL);
    ryArray* b = ryCreateDoubleMatrix(2, 2, ryREAL);
    if (a == NULL || b == NULL || ryGetInt8s_800(a) == NULL || ryGetDoubles_800(b) == NULL) {
        fprintf(stderr, "32-bit creators failed\n");
        ++failures;
    }
    if ((ry_fn)&ryCreateDoubleMatrix != (ry_fn)&ryCreateDoubleMatrix_700) {
        fprintf(stderr, "the plain name is not the 700 entry\n");
        ++failures;
    }
    if (RY_INTERFACE_VERSION != RY_INTERFACE_32BIT) {
        ++failures;
    }
    ryDestroyArray(a);
    ryDestroyArray(b);
    if (failures == 0) {
        printf("RY_API_700: all checks passed\n");
    }
    return failures != 0;
}
