/* An extension module written against the plain names (the default 730
 * interface: 64-bit sizes). Its creators bind to the v7.3 entries; it also
 * calls the 32-bit (_700) entries where they exist. Data is read and written
 * through the typed accessors, which carry only _800 names.
 *
 * Gateway: plhs[0] = a 3-by-3 identity-like double matrix scaled by the
 * first element of the input, plhs[1] = a 2-by-2 complex double made
 * through the 32-bit entry, plhs[2] = a 1-by-4 cell (32-bit entry),
 * plhs[3] = a 1-by-2 struct (32-bit entry), plhs[4] = the logical true. */
#include <stddef.h>

#include "ry.h"

RY_DECLARE_INTERFACE

RY_GATEWAY(int nlhs, ryArray* plhs[], int nrhs, const ryArray* prhs[])
{
    int i;
    double scale = 1.0;
    const ryDouble* x = nrhs > 0 ? ryGetDoubles_800(prhs[0]) : NULL;
    if (x != NULL) {
        scale = x[0];
    }
    if (nlhs < 1) {
        return;
    }
    plhs[0] = ryCreateDoubleMatrix(3, 3, ryREAL);
    ryDouble* d = ryGetDoubles_800(plhs[0]);
    for (i = 0; i < 3; ++i) {
        d[i * 3 + i] = scale;
    }

    if (nlhs < 3) {
        return;
    }
    plhs[1] = ryCreateDoubleMatrix_700(2, 2, ryCOMPLEX);
    ryComplexDouble* z = ryGetComplexDoubles_800(plhs[1]);
    for (i = 0; i < 4; ++i) {
        z[i].real = i;
        z[i].imag = -i;
    }

    int cell_dims[2] = {1, 4};
    plhs[2] = ryCreateCellArray_700(2, cell_dims);

    if (nlhs > 3) {
        const char* fields[1] = {"unused"};
        int sdims[2] = {1, 2};
        plhs[3] = ryCreateStructArray_700(2, sdims, 1, fields);
    }
    if (nlhs > 4) {
        plhs[4] = ryCreateLogicalScalar(true);
    }

    /* A zero-filled matrix owned by the module: not a temporary, so the
     * module destroys it itself. */
    ryArray* scratch = ryFastZeros(0, 10, 10);
    ryDestroyArray(scratch);
}
