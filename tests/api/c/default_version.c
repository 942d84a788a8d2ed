/* Built against include/ry.h alone and linked without asking for a symbol
 * version: the plain names of the versioned families bind to their 730
 * entries (64-bit sizes). Returns nonzero on the first failed check. */
#include <stdio.h>
#include <string.h>

#include "ry.h"

static int failures = 0;
#define CHECK(c)                                                      \
    do {                                                              \
        if (!(c)) {                                                   \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); \
            ++failures;                                               \
        }                                                             \
    } while (0)

int main(void)
{
    /* One entry, two names. */
    CHECK(&ryCreateDoubleMatrix == &ryCreateDoubleMatrix_730);
    CHECK(&ryCreateNumericArray == &ryCreateNumericArray_730);
    CHECK(&ryCreateDoubleMatrix_800 != &ryCreateDoubleMatrix_730);
    CHECK(&ryCreateDoubleScalar == &ryCreateDoubleScalar_800);
    CHECK(&ryDestroyArray == &ryDestroyArray_800);

    /* 64-bit sizes: a dimension above 2^32 is taken as it is (and refused by
     * the size check: NULL in a standalone program). */
    ryArray* big = ryCreateDoubleMatrix((rySize)1 << 33, (rySize)1 << 20, ryREAL);
    CHECK(big == NULL);

    ryArray* a = ryCreateDoubleMatrix(3, 4, ryCOMPLEX);
    CHECK(a != NULL);
    ryComplexDouble* z = ryGetComplexDoubles_800(a);
    CHECK(z != NULL);
    CHECK(ryGetDoubles_800(a) == NULL);
    int i;
    for (i = 0; i < 12; ++i) {
        CHECK(z[i].real == 0.0 && z[i].imag == 0.0);
    }
    ryDestroyArray(a);

    rySize dims[3] = {2, 3, 4};
    ryArray* n = ryCreateNumericArray(3, dims, ryINT16_CLASS, ryREAL);
    CHECK(n != NULL);
    ryInt16* p = ryGetInt16s_800(n);
    CHECK(p != NULL);
    for (i = 0; i < 24; ++i) {
        p[i] = (ryInt16)(i - 12);
    }
    CHECK(ryGetInt16s_800(n)[23] == 11);
    CHECK(ryGetUint16s_800(n) == NULL);
    ryDestroyArray(n);

    /* The struct class is refused by the numeric creators. */
    CHECK(ryCreateNumericMatrix(2, 2, rySTRUCT_CLASS, ryREAL) == NULL);

    const char* rows[2] = {"ab", "xyz"};
    ryArray* c = ryCreateCharMatrixFromStrings(2, rows);
    CHECK(c != NULL);
    ryDestroyArray(c);

    /* A block from ryMalloc becomes an array's data. */
    ryArray* u = ryCreateNumericMatrix(1, 4, ryUINT32_CLASS, ryREAL);
    ryUint32* block = (ryUint32*)ryMalloc(4 * sizeof(ryUint32));
    CHECK(block != NULL);
    for (i = 0; i < 4; ++i) {
        block[i] = (ryUint32)(100 + i);
    }
    void* old = ryGetUint32s_800(u);
    CHECK(rySetUint32s_800(u, block) == 1);
    CHECK(rySetInt32s_800(u, (ryInt32*)block) == 0);
    CHECK(ryGetUint32s_800(u) == block);
    ryFree(old);
    ryDestroyArray(u);

    /* Not a temporary: the caller destroys it. */
    ryArray* z2 = ryFastZeros(0, 2, 5);
    CHECK(z2 != NULL && ryGetDoubles_800(z2) != NULL && ryGetDoubles_800(z2)[9] == 0.0);
    ryDestroyArray(z2);

    /* ryGetIr without a version is the 730 entry: the 64-bit row indices. */
    {
        ryArray* sp = ryCreateSparse(3, 3, 3, ryREAL);
        CHECK(sp != NULL);
        CHECK(&ryGetIr == &ryGetIr_730);
        ztIndex* ir = ryGetIr(sp);
        ztIndex* jc = ryGetJc(sp);
        CHECK(ir != NULL && jc != NULL);
        double* pr = ryGetPr(sp);
        ir[0] = 0;
        ir[1] = 2;
        ir[2] = 1;
        pr[0] = 1;
        pr[1] = 2;
        pr[2] = 3;
        jc[0] = 0;
        jc[1] = 2;
        jc[2] = 3;
        jc[3] = 3;
        CHECK(ryGetIr(sp)[1] == 2 && ryGetNzmax(sp) == 3);
        CHECK(ryGetNumberOfDimensions(sp) == 2 && ryGetDimensions(sp)[1] == 3);
        ryDestroyArray(sp);
    }
    if (failures == 0) {
        printf("default version: all checks passed\n");
    }
    return failures != 0;
}
