/* An extension module written against the separate-complex interface: it
 * sees complex data as two planes (ryGetPr, ryGetPi) and writes its output
 * there. The host's extension-call guard hands the planes back to the
 * interleaved data when the call ends, so the host prints the values the
 * module wrote.
 *
 * Gateway: plhs[0] = 1-by-n complex double whose real parts are the first
 * input's values and whose imaginary parts are their negatives. */
#include <stddef.h>

#include "ry.h"

RY_DECLARE_INTERFACE

RY_GATEWAY(int nlhs, ryArray* plhs[], int nrhs, const ryArray* prhs[])
{
    size_t i, n;
    const double* x;
    double* pr;
    double* pi;
    if (nlhs < 1 || nrhs < 1 || !ryIsDouble(prhs[0])) {
        return;
    }
    x = ryGetPr(prhs[0]);
    n = ryGetNumberOfElements(prhs[0]);
    plhs[0] = ryCreateDoubleMatrix(1, n, ryCOMPLEX);
    pr = ryGetPr(plhs[0]);
    pi = ryGetPi(plhs[0]);
    for (i = 0; i < n; ++i) {
        pr[i] = x[i];
        pi[i] = -x[i];
    }
}
