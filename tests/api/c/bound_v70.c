/* Binds the plain names to the symbol version "v7.0", as a module built for
 * the 32-bit interface does: they reach the 700 entries, which take int
 * sizes. Built against include/ry.h alone. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ry.h"

/* Entry addresses are compared as one function pointer type. */
typedef void (*ry_fn)(void);

/* The 32-bit prototypes of the plain names, bound to v7.0. */
ryArray* ryCreateDoubleMatrix_v70(int m, int n, ryComplexity c) __asm__("ryCreateDoubleMatrix");
ryArray* ryCreateCellArray_v70(int ndim, const int* dims) __asm__("ryCreateCellArray");
ryArray* ryCreateStructMatrix_v70(int m, int n, int nfields, const char** names) __asm__("ryCreateStructMatrix");
__asm__(".symver ryCreateDoubleMatrix, ryCreateDoubleMatrix@v7.0");
__asm__(".symver ryCreateCellArray, ryCreateCellArray@v7.0");
__asm__(".symver ryCreateStructMatrix, ryCreateStructMatrix@v7.0");
int* ryGetIr_v70(const ryArray* a) __asm__("ryGetIr");
const int* ryGetDimensions_v70(const ryArray* a) __asm__("ryGetDimensions");
__asm__(".symver ryGetIr, ryGetIr@v7.0");
__asm__(".symver ryGetDimensions, ryGetDimensions@v7.0");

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
    CHECK((ry_fn)&ryCreateDoubleMatrix_v70 == (ry_fn)&ryCreateDoubleMatrix_700);
    CHECK((ry_fn)&ryCreateCellArray_v70 == (ry_fn)&ryCreateCellArray_700);
    CHECK((ry_fn)&ryCreateDoubleMatrix_v70 != (ry_fn)&ryCreateDoubleMatrix_730);

    ryArray* a = ryCreateDoubleMatrix_v70(2, 3, ryREAL);
    CHECK(a != NULL);
    ryDouble* p = ryGetDoubles_800(a);
    CHECK(p != NULL);
    p[5] = 7.0;
    ryDestroyArray(a);

    int dims[3] = {2, 2, 2};
    ryArray* c = ryCreateCellArray_v70(3, dims);
    CHECK(c != NULL);
    ryDestroyArray(c);
    /* A negative dimension is refused (NULL in a standalone program). */
    int bad[2] = {2, -3};
    CHECK(ryCreateCellArray_v70(2, bad) == NULL);

    const char* names[2] = {"alpha", "beta"};
    ryArray* s = ryCreateStructMatrix_v70(1, 2, 2, names);
    CHECK(s != NULL);
    ryDestroyArray(s);

    /* The 32-bit interface offers no int row indices: ryGetIr@v7.0 of a sparse
     * 3 x 3 raises, which a C caller sees as the end of the process with the
     * message. Called in a child that reports through a pipe. */
    ryArray* sp = ryCreateSparse_730(3, 3, 3, ryREAL);
    CHECK(sp != NULL);
    CHECK((ry_fn)&ryGetIr_v70 == (ry_fn)&ryGetIr_700);
    const int* d = ryGetDimensions_v70(sp);
    CHECK(d[0] == 3 && d[1] == 3);
    int fds[2];
    CHECK(pipe(fds) == 0);
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        ryGetIr_v70(sp);
        _exit(0); /* not reached when it raises */
    }
    close(fds[1]);
    char text[4096];
    size_t got = 0;
    ssize_t r;
    while (got + 1 < sizeof text && (r = read(fds[0], text + got, sizeof text - 1 - got)) > 0) {
        got += (size_t)r;
    }
    text[got] = 0;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    CHECK(!(WIFEXITED(status) && WEXITSTATUS(status) == 0));
    CHECK(strstr(text, "ryGetIr is not supported for sparse arrays with 64-bit indices") != NULL);
    ryDestroyArray(sp);

    if (failures == 0) {
        printf("v7.0 binding: all checks passed\n");
    }
    return failures != 0;
}
