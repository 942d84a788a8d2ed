/* An extension module written against the 800 interface (interleaved
 * complex data, typed data accessors): RY_API_800 maps the plain names onto
 * the _800 entries.
 *
 * Gateway: prhs[0] is a real double matrix x and prhs[1] the double row
 * [rows columns] of its shape; it returns
 *   plhs[0]  2 * x (same shape)
 *   plhs[1]  the complex row (1+2i, 3+4i, 5+6i)
 *   plhs[2]  an int32 row 1..5 written into a block from ryMalloc
 *   plhs[3]  a 2-by-1 struct with the fields "name" and "value"
 *   plhs[4]  a char matrix of two rows
 * and on the way creates (and destroys) an array of every creatable class,
 * leaves one temporary behind and one ryMalloc block unfreed, which the host
 * cleans up when the call ends. */
#include <stddef.h>

#include "ry.h"

RY_DECLARE_INTERFACE

static void every_class(void)
{
    rySize dims[3] = {2, 3, 2};
    const char* fields[2] = {"a", "b"};
    ryArray* made[12];
    int i, n = 0;
    made[n++] = ryCreateDoubleMatrix(3, 3, ryCOMPLEX);
    made[n++] = ryCreateNumericArray(3, dims, ryUINT16_CLASS, ryREAL);
    made[n++] = ryCreateNumericMatrix(2, 2, rySINGLE_CLASS, ryCOMPLEX);
    made[n++] = ryCreateLogicalArray(3, dims);
    made[n++] = ryCreateCellArray(3, dims);
    made[n++] = ryCreateCharArray(3, dims);
    made[n++] = ryCreateStructArray(3, dims, 2, fields);
    made[n++] = ryCreateSparse(10, 10, 5, ryCOMPLEX);
    made[n++] = ryCreateSparseLogicalMatrix(4, 4, 2);
    made[n++] = ryCreateUninitNumericArray(3, dims, ryINT64_CLASS, ryREAL);
    made[n++] = ryCreateLogicalScalar(true);
    made[n++] = ryCreateDoubleScalar(0.5);
    for (i = 0; i < n; ++i) {
        ryDestroyArray(made[i]);
    }
}

RY_GATEWAY(int nlhs, ryArray* plhs[], int nrhs, const ryArray* prhs[])
{
    int i;
    every_class();
    const ryDouble* x = nrhs > 1 ? ryGetDoubles(prhs[0]) : NULL;
    const ryDouble* shape = nrhs > 1 ? ryGetDoubles(prhs[1]) : NULL;
    if (x == NULL || shape == NULL || nlhs < 5) {
        return; /* not the inputs this module expects: no outputs */
    }
    const rySize m = (rySize)shape[0], n = (rySize)shape[1];
    plhs[0] = ryCreateDoubleMatrix(m, n, ryREAL);
    ryDouble* y = ryGetDoubles(plhs[0]);
    for (i = 0; (rySize)i < m * n; ++i) {
        y[i] = 2 * x[i];
    }

    plhs[1] = ryCreateDoubleMatrix(1, 3, ryCOMPLEX);
    ryComplexDouble* z = ryGetComplexDoubles(plhs[1]);
    for (i = 0; i < 3; ++i) {
        z[i].real = 2 * i + 1;
        z[i].imag = 2 * i + 2;
    }

    plhs[2] = ryCreateNumericMatrix(1, 5, ryINT32_CLASS, ryREAL);
    ryInt32* old = ryGetInt32s(plhs[2]);
    ryInt32* block = (ryInt32*)ryMalloc(5 * sizeof(ryInt32));
    for (i = 0; i < 5; ++i) {
        block[i] = i + 1;
    }
    rySetInt32s(plhs[2], block); /* the array owns the block now */
    ryFree(old);

    const char* fields[2] = {"name", "value"};
    plhs[3] = ryCreateStructMatrix(2, 1, 2, fields);

    const char* rows[2] = {"interleaved", "800"};
    plhs[4] = ryCreateCharMatrixFromStrings(2, rows);

    /* Forgotten: a temporary (destroyed as an orphan) and a tracked block
     * (released with the call's alloc-list context). */
    ryCreateDoubleMatrix(4, 4, ryREAL);
    ryMalloc(64);
}
