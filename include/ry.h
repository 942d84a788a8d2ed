/* libry: the published C interface of the array library.
 *
 * C99 and C++ clean. An extension module chooses its interface version at
 * compile time by defining one of RY_API_800 (interleaved complex, typed data
 * accessors), RY_API_730 (64-bit sizes, separate complex; the default) or
 * RY_API_700 (32-bit sizes) before including this header.
 */
#ifndef RY_H
#define RY_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define RY_EXPORT __attribute__((visibility("default")))
#else
#define RY_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* In C++ the enumerations take every int value (the interface passes them
 * as ints, and callers may pass values outside the listed ones). */
#ifdef __cplusplus
#define RY_INT_ENUM enum : int
#else
#define RY_INT_ENUM enum
#endif

typedef struct ryArray_tag ryArray;
typedef uint64_t ztIndex;
typedef size_t rySize;
typedef int32_t ryInt32;

typedef RY_INT_ENUM {
    ryUNKNOWN_CLASS = 0,
    ryCELL_CLASS = 1,
    rySTRUCT_CLASS = 2,
    ryLOGICAL_CLASS = 3,
    ryCHAR_CLASS = 4,
    ryVOID_CLASS = 5,
    ryDOUBLE_CLASS = 6,
    rySINGLE_CLASS = 7,
    ryINT8_CLASS = 8,
    ryUINT8_CLASS = 9,
    ryINT16_CLASS = 10,
    ryUINT16_CLASS = 11,
    ryINT32_CLASS = 12,
    ryUINT32_CLASS = 13,
    ryINT64_CLASS = 14,
    ryUINT64_CLASS = 15,
    ryFUNCTION_CLASS = 16,
    ryOPAQUE_CLASS = 17,
    ryOBJECT_CLASS = 18
} ryClassID;

typedef RY_INT_ENUM { ryREAL = 0, ryCOMPLEX = 1 } ryComplexity;

typedef RY_INT_ENUM {
    ryLOCAL_SCOPE = 0,
    ryLOCAL_STATIC_SCOPE = 1,
    ryGLOBAL_SCOPE = 2,
    ryMEMBER_SCOPE = 3,
    ryTEMPORARY_SCOPE = 4,
    ryPERSISTENT_SCOPE = 5,
    ryPROPERTY_SCOPE = 6,
    ryUNKNOWN_SCOPE = 7
} ryVariableScope;

typedef uint8_t ryLogical;
typedef uint16_t ryChar;

/* The legacy numbered errors of ryErrMsg. */
typedef int32_t ryErrorMessage;

#ifdef __cplusplus
}
#endif

#endif /* RY_H */
