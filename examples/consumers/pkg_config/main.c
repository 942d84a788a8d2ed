/* A standalone C program built against an installed libry through
 * pkg-config (cc $(pkg-config --cflags ry) main.c $(pkg-config --libs ry)). */
#include <stdio.h>

#include "ry.h"

int main(void)
{
    ryArray* a = ryCreateDoubleMatrix(3, 2, ryREAL);
    ryArray* s = ryCreateStructMatrix(1, 1, 0, NULL);
    if (a == NULL || s == NULL || ryGetM(a) != 3 || ryGetN(a) != 2 || !ryIsStruct(s)) {
        printf("FAIL\n");
        return 1;
    }
    ryDestroyArray(a);
    ryDestroyArray(s);
    printf("ry consumer (pkg-config): ok\n");
    return 0;
}
