/* libry: the published C interface of the array library.
 *
 * C99 and C++ clean. An extension module chooses its interface version at
 * compile time by defining one of these before including this header:
 *
 *   RY_API_800  interleaved complex data and the typed data accessors; the
 *               plain names (ryCreateDoubleMatrix, ryGetDoubles, ...) are
 *               mapped onto the _800 entries.
 *   RY_API_730  64-bit sizes (the default): the plain names bind to the
 *               default symbol version "v7.3".
 *   RY_API_700  32-bit int sizes and dimensions: the plain names of the
 *               versioned families are mapped onto the _700 entries (which
 *               the library also exports as the plain name in version
 *               "v7.0").
 *
 * Every variant name (_700, _730, _800) is declared whatever the choice, so
 * a module may also call one variant explicitly. RY_INTERFACE_VERSION is the
 * version number of the chosen interface.
 *
 * An extension module exports its gateway as
 *     RY_GATEWAY(int nlhs, ryArray* plhs[], int nrhs, const ryArray* prhs[])
 * and may publish the interface it was built for with RY_DECLARE_INTERFACE.
 * Arrays it creates are temporaries of the call: the host keeps the ones it
 * returns in plhs and destroys the others when the call ends.
 */
#ifndef RY_H
#define RY_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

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

/* Element types of the typed data accessors; complex data is interleaved. */
typedef double ryDouble;
typedef float rySingle;
typedef int8_t ryInt8;
typedef uint8_t ryUint8;
typedef int16_t ryInt16;
typedef uint16_t ryUint16;
typedef uint32_t ryUint32;
typedef int64_t ryInt64;
typedef uint64_t ryUint64;
typedef struct { ryDouble real, imag; } ryComplexDouble;
typedef struct { rySingle real, imag; } ryComplexSingle;
typedef struct { ryInt8 real, imag; } ryComplexInt8;
typedef struct { ryUint8 real, imag; } ryComplexUint8;
typedef struct { ryInt16 real, imag; } ryComplexInt16;
typedef struct { ryUint16 real, imag; } ryComplexUint16;
typedef struct { ryInt32 real, imag; } ryComplexInt32;
typedef struct { ryUint32 real, imag; } ryComplexUint32;
typedef struct { ryInt64 real, imag; } ryComplexInt64;
typedef struct { ryUint64 real, imag; } ryComplexUint64;

/* A serialization stream and the callbacks of a buffer stream. grow asks
 * for room: *size bytes at *offset (at the current offset when at_current,
 * the callback then stores it into *offset); it reports the capacity
 * through *size and returns 0, or a nonzero status (1: out of memory); a
 * NULL size is the release request of disposal. read and write copy up to n
 * bytes from / to the current position and return the count; they do not
 * move the offset. */
typedef struct qoStreamRec_tag qoStreamRec;
typedef int (*qoGrowFcn)(struct qoStreamRec_tag* stream, uint64_t* offset, bool at_current, uint64_t* size);
typedef uint64_t (*qoReadFcn)(struct qoStreamRec_tag* stream, void* destination, uint64_t n);
typedef uint64_t (*qoWriteFcn)(struct qoStreamRec_tag* stream, const void* source, uint64_t n);

/* Interface version numbers. */
#define RY_INTERFACE_32BIT 0x7000000u
#define RY_INTERFACE_SEPARATE_COMPLEX 0x7300000u
#define RY_INTERFACE_INTERLEAVED_COMPLEX 0x8000000u

#if defined(RY_API_800)
#define RY_INTERFACE_VERSION RY_INTERFACE_INTERLEAVED_COMPLEX
#elif defined(RY_API_700)
#define RY_INTERFACE_VERSION RY_INTERFACE_32BIT
#else
#define RY_INTERFACE_VERSION RY_INTERFACE_SEPARATE_COMPLEX
#endif

/* The gateway of an extension module. */
typedef void (*ryGatewayFunction)(int nlhs, ryArray* plhs[], int nrhs, const ryArray* prhs[]);
#define RY_GATEWAY_NAME "ryFunction"
#ifdef __cplusplus
#define RY_GATEWAY extern "C" RY_EXPORT void ryFunction
#define RY_DECLARE_INTERFACE extern "C" RY_EXPORT const uint32_t ryInterfaceVersion = RY_INTERFACE_VERSION;
#else
#define RY_GATEWAY RY_EXPORT void ryFunction
#define RY_DECLARE_INTERFACE RY_EXPORT const uint32_t ryInterfaceVersion = RY_INTERFACE_VERSION;
#endif

/* The entry points below. Inside the library's own sources, where the
 * implementation namespaces use the same names, they are declared only where
 * RY_PUBLISHED_C_ENTRIES is defined before the first include. */
#if !defined(RY_BUILDING_LIBRARY) || defined(RY_PUBLISHED_C_ENTRIES)
/* The declarations and the version names below are written from the entry
 * table src/api/entries.def (build the target ry_header): edit the table. */
/* BEGIN entry declarations */
/* ---- Creation. Results are temporaries of the current call. Outside a host
 * (standalone programs) a failed creation returns NULL; inside a host it is
 * an error of the environment. */
/* Cells: every element NULL. */
RY_EXPORT ryArray* ryCreateCellArray(rySize ndim, const rySize* dims);
RY_EXPORT ryArray* ryCreateCellArray_700(int ndim, const int* dims);
RY_EXPORT ryArray* ryCreateCellArray_730(rySize ndim, const rySize* dims);
RY_EXPORT ryArray* ryCreateCellArray_800(rySize ndim, const rySize* dims);
RY_EXPORT ryArray* ryCreateCellMatrix(rySize m, rySize n);
RY_EXPORT ryArray* ryCreateCellMatrix_700(int m, int n);
RY_EXPORT ryArray* ryCreateCellMatrix_730(rySize m, rySize n);
RY_EXPORT ryArray* ryCreateCellMatrix_800(rySize m, rySize n);
/* Char arrays, zero-filled; char matrices with one row per UTF-8 string. */
RY_EXPORT ryArray* ryCreateCharArray(rySize ndim, const rySize* dims);
RY_EXPORT ryArray* ryCreateCharArray_700(int ndim, const int* dims);
RY_EXPORT ryArray* ryCreateCharArray_730(rySize ndim, const rySize* dims);
RY_EXPORT ryArray* ryCreateCharArray_800(rySize ndim, const rySize* dims);
RY_EXPORT ryArray* ryCreateCharMatrixFromStrings(rySize m, const char** str);
RY_EXPORT ryArray* ryCreateCharMatrixFromStrings_700(int m, const char** str);
RY_EXPORT ryArray* ryCreateCharMatrixFromStrings_730(rySize m, const char** str);
RY_EXPORT ryArray* ryCreateCharMatrixFromStrings_800(rySize m, const char** str);
/* Numeric M by N (or ndim-dimensional) arrays, zero-filled; complex when the
 * complexity is ryCOMPLEX. The struct class is refused. */
RY_EXPORT ryArray* ryCreateDoubleMatrix(rySize m, rySize n, ryComplexity c);
RY_EXPORT ryArray* ryCreateDoubleMatrix_700(int m, int n, ryComplexity c);
RY_EXPORT ryArray* ryCreateDoubleMatrix_730(rySize m, rySize n, ryComplexity c);
RY_EXPORT ryArray* ryCreateDoubleMatrix_800(rySize m, rySize n, ryComplexity c);
RY_EXPORT ryArray* ryCreateLogicalArray(rySize ndim, const rySize* dims);
RY_EXPORT ryArray* ryCreateLogicalArray_700(int ndim, const int* dims);
RY_EXPORT ryArray* ryCreateLogicalArray_730(rySize ndim, const rySize* dims);
RY_EXPORT ryArray* ryCreateLogicalArray_800(rySize ndim, const rySize* dims);
RY_EXPORT ryArray* ryCreateLogicalMatrix(rySize m, rySize n);
RY_EXPORT ryArray* ryCreateLogicalMatrix_700(unsigned m, unsigned n);
RY_EXPORT ryArray* ryCreateLogicalMatrix_730(rySize m, rySize n);
RY_EXPORT ryArray* ryCreateLogicalMatrix_800(rySize m, rySize n);
RY_EXPORT ryArray* ryCreateNumericArray(rySize ndim, const rySize* dims, ryClassID cls, ryComplexity c);
RY_EXPORT ryArray* ryCreateNumericArray_700(int ndim, const int* dims, ryClassID cls, ryComplexity c);
RY_EXPORT ryArray* ryCreateNumericArray_730(rySize ndim, const rySize* dims, ryClassID cls, ryComplexity c);
RY_EXPORT ryArray* ryCreateNumericArray_800(rySize ndim, const rySize* dims, ryClassID cls, ryComplexity c);
RY_EXPORT ryArray* ryCreateNumericMatrix(rySize m, rySize n, ryClassID cls, ryComplexity c);
RY_EXPORT ryArray* ryCreateNumericMatrix_700(int m, int n, ryClassID cls, ryComplexity c);
RY_EXPORT ryArray* ryCreateNumericMatrix_730(rySize m, rySize n, ryClassID cls, ryComplexity c);
RY_EXPORT ryArray* ryCreateNumericMatrix_800(rySize m, rySize n, ryClassID cls, ryComplexity c);
/* Sparse M by N with room for nzmax nonzeros (at least 1). */
RY_EXPORT ryArray* ryCreateSparse(rySize m, rySize n, rySize nzmax, ryComplexity c);
RY_EXPORT ryArray* ryCreateSparse_700(int m, int n, int nzmax, ryComplexity c);
RY_EXPORT ryArray* ryCreateSparse_730(rySize m, rySize n, rySize nzmax, ryComplexity c);
RY_EXPORT ryArray* ryCreateSparse_800(rySize m, rySize n, rySize nzmax, ryComplexity c);
RY_EXPORT ryArray* ryCreateSparseLogicalMatrix(rySize m, rySize n, rySize nzmax);
RY_EXPORT ryArray* ryCreateSparseLogicalMatrix_700(int m, int n, int nzmax);
RY_EXPORT ryArray* ryCreateSparseLogicalMatrix_730(rySize m, rySize n, rySize nzmax);
RY_EXPORT ryArray* ryCreateSparseLogicalMatrix_800(rySize m, rySize n, rySize nzmax);
/* Structs: every field value NULL. */
RY_EXPORT ryArray* ryCreateStructArray(rySize ndim, const rySize* dims, int nfields, const char** names);
RY_EXPORT ryArray* ryCreateStructArray_700(int ndim, const int* dims, int nfields, const char** names);
RY_EXPORT ryArray* ryCreateStructArray_730(rySize ndim, const rySize* dims, int nfields, const char** names);
RY_EXPORT ryArray* ryCreateStructArray_800(rySize ndim, const rySize* dims, int nfields, const char** names);
RY_EXPORT ryArray* ryCreateStructMatrix(rySize m, rySize n, int nfields, const char** names);
RY_EXPORT ryArray* ryCreateStructMatrix_700(int m, int n, int nfields, const char** names);
RY_EXPORT ryArray* ryCreateStructMatrix_730(rySize m, rySize n, int nfields, const char** names);
RY_EXPORT ryArray* ryCreateStructMatrix_800(rySize m, rySize n, int nfields, const char** names);
/* Scalars and uninitialised data. */
RY_EXPORT ryArray* ryCreateDoubleScalar(double v);
RY_EXPORT ryArray* ryCreateDoubleScalar_800(double v);
RY_EXPORT ryArray* ryCreateLogicalScalar(bool v);
RY_EXPORT ryArray* ryCreateLogicalScalar_800(bool v);
RY_EXPORT ryArray* ryCreateUninitNumericArray(rySize ndim, const rySize* dims, ryClassID cls, ryComplexity c);
RY_EXPORT ryArray* ryCreateUninitNumericArray_800(rySize ndim, const rySize* dims, ryClassID cls, ryComplexity c);
RY_EXPORT ryArray* ryCreateUninitNumericMatrix(rySize m, rySize n, ryClassID cls, ryComplexity c);
RY_EXPORT ryArray* ryCreateUninitNumericMatrix_800(rySize m, rySize n, ryClassID cls, ryComplexity c);
RY_EXPORT ryArray* ryCreateUninitDoubleMatrix(int c, rySize m, rySize n);
/* A zero-filled double matrix owned by the caller (not a temporary); NULL on
 * any failure. */
RY_EXPORT ryArray* ryFastZeros(int c, int m, int n);

/* ---- Lifetime. */
RY_EXPORT void ryDestroyArray(ryArray* a);
RY_EXPORT void ryDestroyArray_800(ryArray* a);
/* Tracked memory: blocks not freed by the end of the call are released. */
RY_EXPORT void* ryMalloc(size_t n);
RY_EXPORT void* ryMalloc_800(size_t n);
RY_EXPORT void* ryCalloc(size_t n, size_t size);
RY_EXPORT void* ryCalloc_800(size_t n, size_t size);
RY_EXPORT void* ryRealloc(void* p, size_t n);
RY_EXPORT void* ryRealloc_800(void* p, size_t n);
RY_EXPORT void ryFree(void* p);
RY_EXPORT void ryFree_800(void* p);

/* ---- Typed data accessors (800 interface). A getter returns the data of an
 * array of its class and complexity, else NULL. A setter installs a block
 * from ryMalloc as the data of such an array (the array owns it afterwards)
 * and returns 1, or returns 0 and changes nothing. */
RY_EXPORT ryDouble* ryGetDoubles_800(const ryArray* a);
RY_EXPORT int rySetDoubles_800(ryArray* a, ryDouble* p);
RY_EXPORT ryComplexDouble* ryGetComplexDoubles_800(const ryArray* a);
RY_EXPORT int rySetComplexDoubles_800(ryArray* a, ryComplexDouble* p);
RY_EXPORT rySingle* ryGetSingles_800(const ryArray* a);
RY_EXPORT int rySetSingles_800(ryArray* a, rySingle* p);
RY_EXPORT ryComplexSingle* ryGetComplexSingles_800(const ryArray* a);
RY_EXPORT int rySetComplexSingles_800(ryArray* a, ryComplexSingle* p);
RY_EXPORT ryInt8* ryGetInt8s_800(const ryArray* a);
RY_EXPORT int rySetInt8s_800(ryArray* a, ryInt8* p);
RY_EXPORT ryComplexInt8* ryGetComplexInt8s_800(const ryArray* a);
RY_EXPORT int rySetComplexInt8s_800(ryArray* a, ryComplexInt8* p);
RY_EXPORT ryUint8* ryGetUint8s_800(const ryArray* a);
RY_EXPORT int rySetUint8s_800(ryArray* a, ryUint8* p);
RY_EXPORT ryComplexUint8* ryGetComplexUint8s_800(const ryArray* a);
RY_EXPORT int rySetComplexUint8s_800(ryArray* a, ryComplexUint8* p);
RY_EXPORT ryInt16* ryGetInt16s_800(const ryArray* a);
RY_EXPORT int rySetInt16s_800(ryArray* a, ryInt16* p);
RY_EXPORT ryComplexInt16* ryGetComplexInt16s_800(const ryArray* a);
RY_EXPORT int rySetComplexInt16s_800(ryArray* a, ryComplexInt16* p);
RY_EXPORT ryUint16* ryGetUint16s_800(const ryArray* a);
RY_EXPORT int rySetUint16s_800(ryArray* a, ryUint16* p);
RY_EXPORT ryComplexUint16* ryGetComplexUint16s_800(const ryArray* a);
RY_EXPORT int rySetComplexUint16s_800(ryArray* a, ryComplexUint16* p);
RY_EXPORT ryInt32* ryGetInt32s_800(const ryArray* a);
RY_EXPORT int rySetInt32s_800(ryArray* a, ryInt32* p);
RY_EXPORT ryComplexInt32* ryGetComplexInt32s_800(const ryArray* a);
RY_EXPORT int rySetComplexInt32s_800(ryArray* a, ryComplexInt32* p);
RY_EXPORT ryUint32* ryGetUint32s_800(const ryArray* a);
RY_EXPORT int rySetUint32s_800(ryArray* a, ryUint32* p);
RY_EXPORT ryComplexUint32* ryGetComplexUint32s_800(const ryArray* a);
RY_EXPORT int rySetComplexUint32s_800(ryArray* a, ryComplexUint32* p);
RY_EXPORT ryInt64* ryGetInt64s_800(const ryArray* a);
RY_EXPORT int rySetInt64s_800(ryArray* a, ryInt64* p);
RY_EXPORT ryComplexInt64* ryGetComplexInt64s_800(const ryArray* a);
RY_EXPORT int rySetComplexInt64s_800(ryArray* a, ryComplexInt64* p);
RY_EXPORT ryUint64* ryGetUint64s_800(const ryArray* a);
RY_EXPORT int rySetUint64s_800(ryArray* a, ryUint64* p);
RY_EXPORT ryComplexUint64* ryGetComplexUint64s_800(const ryArray* a);
RY_EXPORT int rySetComplexUint64s_800(ryArray* a, ryComplexUint64* p);

/* ---- Predicates. */
/* Exactly two dimensions, both 1 (any class). */
RY_EXPORT bool ryIsScalar(const ryArray* a);
RY_EXPORT bool ryIsScalar_800(const ryArray* a);
/* A real numeric vector whose every element is integer-valued. */
RY_EXPORT bool ryIsIntVectorWrapper(const ryArray* a);

/* ---- Accessors and predicates. None of these accepts NULL. */
RY_EXPORT bool ryIsCell(const ryArray* a);
RY_EXPORT bool ryIsCell_800(const ryArray* a);
RY_EXPORT bool ryIsChar(const ryArray* a);
RY_EXPORT bool ryIsChar_800(const ryArray* a);
RY_EXPORT bool ryIsDouble(const ryArray* a);
RY_EXPORT bool ryIsDouble_800(const ryArray* a);
/* Some dimension is 0 (a colon object: no element in its range). */
RY_EXPORT bool ryIsEmpty(const ryArray* a);
RY_EXPORT bool ryIsEmpty_800(const ryArray* a);
RY_EXPORT bool ryIsFromGlobalWS(const ryArray* a);
RY_EXPORT bool ryIsFromGlobalWS_800(const ryArray* a);
RY_EXPORT bool ryIsFunctionHandle(const ryArray* a);
RY_EXPORT bool ryIsFunctionHandle_800(const ryArray* a);
RY_EXPORT bool ryIsInt16(const ryArray* a);
RY_EXPORT bool ryIsInt16_800(const ryArray* a);
RY_EXPORT bool ryIsInt32(const ryArray* a);
RY_EXPORT bool ryIsInt32_800(const ryArray* a);
RY_EXPORT bool ryIsInt64(const ryArray* a);
RY_EXPORT bool ryIsInt64_800(const ryArray* a);
RY_EXPORT bool ryIsInt8(const ryArray* a);
RY_EXPORT bool ryIsInt8_800(const ryArray* a);
RY_EXPORT bool ryIsLogical(const ryArray* a);
RY_EXPORT bool ryIsLogical_800(const ryArray* a);
RY_EXPORT bool ryIsNumeric(const ryArray* a);
RY_EXPORT bool ryIsNumeric_800(const ryArray* a);
RY_EXPORT bool ryIsObject(const ryArray* a);
RY_EXPORT bool ryIsObject_800(const ryArray* a);
RY_EXPORT bool ryIsOpaque(const ryArray* a);
RY_EXPORT bool ryIsOpaque_800(const ryArray* a);
RY_EXPORT bool ryIsSingle(const ryArray* a);
RY_EXPORT bool ryIsSingle_800(const ryArray* a);
RY_EXPORT bool ryIsSparse(const ryArray* a);
RY_EXPORT bool ryIsSparse_800(const ryArray* a);
/* Struct or object. */
RY_EXPORT bool ryIsStruct(const ryArray* a);
RY_EXPORT bool ryIsStruct_800(const ryArray* a);
RY_EXPORT bool ryIsUint16(const ryArray* a);
RY_EXPORT bool ryIsUint16_800(const ryArray* a);
RY_EXPORT bool ryIsUint32(const ryArray* a);
RY_EXPORT bool ryIsUint32_800(const ryArray* a);
RY_EXPORT bool ryIsUint64(const ryArray* a);
RY_EXPORT bool ryIsUint64_800(const ryArray* a);
RY_EXPORT bool ryIsUint8(const ryArray* a);
RY_EXPORT bool ryIsUint8_800(const ryArray* a);
/* The class name test; an opaque array asks its subsystem. */
RY_EXPORT bool ryIsClass(const ryArray* a, const char* name);
RY_EXPORT bool ryIsClass_800(const ryArray* a, const char* name);
RY_EXPORT ryClassID ryGetClassID(const ryArray* a);
RY_EXPORT ryClassID ryGetClassID_800(const ryArray* a);
RY_EXPORT const char* ryGetClassName(const ryArray* a);
RY_EXPORT const char* ryGetClassName_800(const ryArray* a);
/* M, and N as the product of every dimension after the first. */
RY_EXPORT size_t ryGetM(const ryArray* a);
RY_EXPORT size_t ryGetM_800(const ryArray* a);
RY_EXPORT size_t ryGetN(const ryArray* a);
RY_EXPORT size_t ryGetN_800(const ryArray* a);
RY_EXPORT size_t ryGetNumberOfElements(const ryArray* a);
RY_EXPORT size_t ryGetNumberOfElements_800(const ryArray* a);
RY_EXPORT ryChar* ryGetChars(const ryArray* a);
RY_EXPORT ryChar* ryGetChars_800(const ryArray* a);
/* The byte of flags that the host may use freely. */
RY_EXPORT uint8_t ryGetUserBits(const ryArray* a);
RY_EXPORT uint8_t ryGetUserBits_800(const ryArray* a);
RY_EXPORT void rySetUserBits(ryArray* a, int bits);
RY_EXPORT void rySetUserBits_800(ryArray* a, int bits);
RY_EXPORT void rySetFromGlobalWS(ryArray* a, bool global);
RY_EXPORT void rySetFromGlobalWS_800(ryArray* a, bool global);
RY_EXPORT int ryGetNumberOfFields(const ryArray* a);
RY_EXPORT int ryGetNumberOfFields_800(const ryArray* a);
/* NULL for a field number out of range. */
RY_EXPORT const char* ryGetFieldNameByNumber(const ryArray* a, int k);
RY_EXPORT const char* ryGetFieldNameByNumber_800(const ryArray* a, int k);
/* -1 for an absent name or an array without fields. */
RY_EXPORT int ryGetFieldNumber(const ryArray* a, const char* name);
RY_EXPORT int ryGetFieldNumber_800(const ryArray* a, const char* name);
/* The first element as a double (0 for classes without a numeric value). */
RY_EXPORT double ryGetScalar(const ryArray* a);
RY_EXPORT double ryGetScalar_800(const ryArray* a);
/* IEEE values: 2^-52, +Inf and a quiet NaN, and their tests. */
RY_EXPORT double ryGetEps(void);
RY_EXPORT double ryGetEps_800(void);
RY_EXPORT double ryGetInf(void);
RY_EXPORT double ryGetInf_800(void);
RY_EXPORT double ryGetNaN(void);
RY_EXPORT double ryGetNaN_800(void);
RY_EXPORT bool ryIsFinite(double v);
RY_EXPORT bool ryIsFinite_800(double v);
RY_EXPORT bool ryIsInf(double v);
RY_EXPORT bool ryIsInf_800(double v);
RY_EXPORT bool ryIsNaN(double v);
RY_EXPORT bool ryIsNaN_800(double v);
/* Properties served by opaque arrays; the result may share data with the
 * property. */
RY_EXPORT ryArray* ryGetPropertyShared(const ryArray* a, rySize i, const char* name);
RY_EXPORT void rySetPropertyShared(ryArray* a, rySize i, const char* name, const ryArray* value);

/* ---- Copies and sharing. */
/* A copy that shares a's data until one of the two is written; the
 * separate-complex planes of an array held once are written back first. */
RY_EXPORT ryArray* ryCreateSharedDataCopy(const ryArray* a);
/* a when referenced once; otherwise a copy sharing a's data takes a's place. */
RY_EXPORT ryArray* ryUnreference(ryArray* a);
/* Gives an unshared array data of its own (shallow: only the top-level
 * element list of a container); 0 on success, 1 on failure. */
RY_EXPORT int ryUnshareArray(ryArray* a, int shallow);

/* ---- Numeric storage. The plain names see complex data as two planes (real
 * parts, imaginary parts) made on demand; the _800 names see the interleaved
 * data block. */
RY_EXPORT double* ryGetPr(const ryArray* a);
RY_EXPORT double* ryGetPr_800(const ryArray* a);
RY_EXPORT void rySetPr(ryArray* a, double* p);
RY_EXPORT void rySetPr_800(ryArray* a, double* p);
RY_EXPORT void* ryGetData(const ryArray* a);
RY_EXPORT void* ryGetData_800(const ryArray* a);
RY_EXPORT void rySetData(ryArray* a, void* p);
RY_EXPORT void rySetData_800(ryArray* a, void* p);
/* The plain form is false for an empty array. */
RY_EXPORT bool ryIsComplex(const ryArray* a);
RY_EXPORT bool ryIsComplex_800(const ryArray* a);
/* The plain form gives the size of one plane element. */
RY_EXPORT size_t ryGetElementSize(const ryArray* a);
RY_EXPORT size_t ryGetElementSize_800(const ryArray* a);
/* A deep copy; the plain form writes the planes back first and answers NULL
 * on any failure. */
RY_EXPORT ryArray* ryDuplicateArray(const ryArray* a);
RY_EXPORT ryArray* ryDuplicateArray_800(const ryArray* a);
/* The imaginary plane (NULL for real data); setting NULL makes the array
 * real, setting a plane makes it complex. An installed plane belongs to the
 * array. */
RY_EXPORT double* ryGetPi(const ryArray* a);
RY_EXPORT void rySetPi(ryArray* a, double* p);
RY_EXPORT void* ryGetImagData(const ryArray* a);
RY_EXPORT void rySetImagData(ryArray* a, void* p);
/* Real to complex (imaginary parts 0) and back, in place: 1 on success, 0
 * (nothing changed) for NULL, non-numeric, shared or private data. */
RY_EXPORT int ryMakeArrayReal_800(ryArray* a);
RY_EXPORT int ryMakeArrayComplex_800(ryArray* a);

/* ---- Text. ryCreateString reads UTF-8 (or, when ZT_DISABLE_UTF8_API holds
 * an odd number, the local code page); NULL is empty text. ryArrayToString
 * gives the local code page, ryArrayToUTF8String UTF-8, both from ryMalloc
 * (release with ryFree); NULL for anything but a char array. */
RY_EXPORT ryArray* ryCreateString(const char* text);
RY_EXPORT ryArray* ryCreateString_800(const char* text);
RY_EXPORT char* ryArrayToString(const ryArray* a);
RY_EXPORT char* ryArrayToString_800(const ryArray* a);
RY_EXPORT char* ryArrayToUTF8String(const ryArray* a);
RY_EXPORT char* ryArrayToUTF8String_800(const ryArray* a);

/* ---- Struct fields and logical scalars. ryAddField returns the field's
 * index (added, every value NULL, when missing) or -1 when it cannot grow
 * the struct, which is then unchanged; ryRemoveField ignores an index out of
 * range; rySetClassName turns a struct into an object of that class (0) or
 * refuses (1). */
RY_EXPORT int ryAddField(ryArray* a, const char* name);
RY_EXPORT int ryAddField_800(ryArray* a, const char* name);
RY_EXPORT void ryRemoveField(ryArray* a, int k);
RY_EXPORT void ryRemoveField_800(ryArray* a, int k);
RY_EXPORT int rySetClassName(ryArray* a, const char* name);
RY_EXPORT int rySetClassName_800(ryArray* a, const char* name);
RY_EXPORT bool* ryGetLogicals(const ryArray* a);
RY_EXPORT bool* ryGetLogicals_800(const ryArray* a);
RY_EXPORT bool ryIsLogicalScalar(const ryArray* a);
RY_EXPORT bool ryIsLogicalScalar_800(const ryArray* a);
RY_EXPORT bool ryIsLogicalScalarTrue(const ryArray* a);
RY_EXPORT bool ryIsLogicalScalarTrue_800(const ryArray* a);

/* ---- Serialization streams. */
/* A buffer stream over length bytes of existing data (buffer NULL: a new,
 * empty stream, length ignored). No read passes buffer + length; a read at
 * an explicit offset beyond it gives a status. Otherwise as the host's
 * qoCreateBufferStream: version 0 means 0x0100, endian 0 means 0x514F, NULL
 * callbacks the defaults. NULL when the stream cannot be allocated. */
RY_EXPORT qoStreamRec* qoCreateBufferStreamOfLength(void* buffer, uint64_t length, uint16_t version, uint16_t endian,
                                                    qoGrowFcn grow, qoReadFcn read, qoWriteFcn write, void* user_data,
                                                    uint16_t flags);

/* ---- Container elements and fields. The getters give NULL, and the setters
 * store nothing (the value stays with the caller), for NULL, an array
 * without slots, a field number out of range or an index past the slots. A
 * setter's previous element stays with the caller. */
RY_EXPORT ryArray* ryGetCell(const ryArray* a, ztIndex i);
RY_EXPORT ryArray* ryGetCell_700(const ryArray* a, int i);
RY_EXPORT ryArray* ryGetCell_730(const ryArray* a, ztIndex i);
RY_EXPORT ryArray* ryGetCell_800(const ryArray* a, ztIndex i);
RY_EXPORT void rySetCell(ryArray* a, ztIndex i, ryArray* value);
RY_EXPORT void rySetCell_700(ryArray* a, int i, ryArray* value);
RY_EXPORT void rySetCell_730(ryArray* a, ztIndex i, ryArray* value);
RY_EXPORT void rySetCell_800(ryArray* a, ztIndex i, ryArray* value);
RY_EXPORT ryArray* ryGetFieldByNumber(const ryArray* a, ztIndex i, int k);
RY_EXPORT ryArray* ryGetFieldByNumber_700(const ryArray* a, int i, int k);
RY_EXPORT ryArray* ryGetFieldByNumber_730(const ryArray* a, ztIndex i, int k);
RY_EXPORT ryArray* ryGetFieldByNumber_800(const ryArray* a, ztIndex i, int k);
RY_EXPORT void rySetFieldByNumber(ryArray* a, ztIndex i, int k, ryArray* value);
RY_EXPORT void rySetFieldByNumber_700(ryArray* a, int i, int k, ryArray* value);
RY_EXPORT void rySetFieldByNumber_730(ryArray* a, ztIndex i, int k, ryArray* value);
RY_EXPORT void rySetFieldByNumber_800(ryArray* a, ztIndex i, int k, ryArray* value);
RY_EXPORT ryArray* ryGetField(const ryArray* a, ztIndex i, const char* name);
RY_EXPORT ryArray* ryGetField_700(const ryArray* a, int i, const char* name);
RY_EXPORT ryArray* ryGetField_730(const ryArray* a, ztIndex i, const char* name);
RY_EXPORT ryArray* ryGetField_800(const ryArray* a, ztIndex i, const char* name);
RY_EXPORT void rySetField(ryArray* a, ztIndex i, const char* name, ryArray* value);
RY_EXPORT void rySetField_700(ryArray* a, int i, const char* name, ryArray* value);
RY_EXPORT void rySetField_730(ryArray* a, ztIndex i, const char* name, ryArray* value);
RY_EXPORT void rySetField_800(ryArray* a, ztIndex i, const char* name, ryArray* value);
/* Properties of opaque arrays: a private copy (NULL when there is none); the
 * setter stores a deep copy. */
RY_EXPORT ryArray* ryGetProperty(const ryArray* a, ztIndex i, const char* name);
RY_EXPORT ryArray* ryGetProperty_700(const ryArray* a, int i, const char* name);
RY_EXPORT ryArray* ryGetProperty_730(const ryArray* a, ztIndex i, const char* name);
RY_EXPORT ryArray* ryGetProperty_800(const ryArray* a, ztIndex i, const char* name);
RY_EXPORT void rySetProperty(ryArray* a, ztIndex i, const char* name, const ryArray* value);
RY_EXPORT void rySetProperty_700(ryArray* a, int i, const char* name, const ryArray* value);
RY_EXPORT void rySetProperty_730(ryArray* a, ztIndex i, const char* name, const ryArray* value);
RY_EXPORT void rySetProperty_800(ryArray* a, ztIndex i, const char* name, const ryArray* value);

/* ---- Text read-out and text creation. ryGetString writes the local code
 * page and a NUL into buffer[0..n): 0 when it fit, 1 when cut or not a char
 * array. ryGetNChars gives the full length and writes what fits. */
RY_EXPORT int ryGetString(const ryArray* a, char* buffer, rySize n);
RY_EXPORT int ryGetString_700(const ryArray* a, char* buffer, int n);
RY_EXPORT int ryGetString_730(const ryArray* a, char* buffer, rySize n);
RY_EXPORT int ryGetString_800(const ryArray* a, char* buffer, rySize n);
RY_EXPORT int ryGetNChars(const ryArray* a, char* buffer, rySize n);
RY_EXPORT int ryGetNChars_700(const ryArray* a, char* buffer, int n);
RY_EXPORT int ryGetNChars_730(const ryArray* a, char* buffer, rySize n);
RY_EXPORT int ryGetNChars_800(const ryArray* a, char* buffer, rySize n);
RY_EXPORT ryArray* ryCreateStringFromNChars(const char* text, rySize n);
RY_EXPORT ryArray* ryCreateStringFromNChars_700(const char* text, int n);
RY_EXPORT ryArray* ryCreateStringFromNChars_730(const char* text, rySize n);
RY_EXPORT ryArray* ryCreateStringFromNChars_800(const char* text, rySize n);

/* ---- Dimensions. The _700 list of ryGetDimensions lives in the array and
 * is rewritten by every call: it stays valid until the array's next shape
 * change (rySetM, rySetN, rySetDimensions...) or its end, and dangles after
 * either (beyond four dimensions the list moves to the heap).
 * rySetDimensions: 0, or 1 with the array unchanged (the _700 form also for
 * a negative dimension). ryCalcSingleSubscript: the 0-based linear index of
 * count 0-based subscripts (the _700 form gives 0 for a count below 1 or a
 * NULL list). */
RY_EXPORT rySize ryGetNumberOfDimensions(const ryArray* a);
RY_EXPORT int ryGetNumberOfDimensions_700(const ryArray* a);
RY_EXPORT rySize ryGetNumberOfDimensions_730(const ryArray* a);
RY_EXPORT rySize ryGetNumberOfDimensions_800(const ryArray* a);
RY_EXPORT const rySize* ryGetDimensions(const ryArray* a);
RY_EXPORT const int* ryGetDimensions_700(const ryArray* a);
RY_EXPORT const rySize* ryGetDimensions_730(const ryArray* a);
RY_EXPORT const rySize* ryGetDimensions_800(const ryArray* a);
RY_EXPORT void rySetM(ryArray* a, rySize m);
RY_EXPORT void rySetM_700(ryArray* a, int m);
RY_EXPORT void rySetM_730(ryArray* a, rySize m);
RY_EXPORT void rySetM_800(ryArray* a, rySize m);
RY_EXPORT void rySetN(ryArray* a, rySize n);
RY_EXPORT void rySetN_700(ryArray* a, int n);
RY_EXPORT void rySetN_730(ryArray* a, rySize n);
RY_EXPORT void rySetN_800(ryArray* a, rySize n);
RY_EXPORT int rySetDimensions(ryArray* a, const rySize* dims, rySize ndim);
RY_EXPORT int rySetDimensions_700(ryArray* a, const int* dims, int ndim);
RY_EXPORT int rySetDimensions_730(ryArray* a, const rySize* dims, rySize ndim);
RY_EXPORT int rySetDimensions_800(ryArray* a, const rySize* dims, rySize ndim);
RY_EXPORT ztIndex ryCalcSingleSubscript(const ryArray* a, rySize count, const ztIndex* subs);
RY_EXPORT int ryCalcSingleSubscript_700(const ryArray* a, int count, const int* subs);
RY_EXPORT ztIndex ryCalcSingleSubscript_730(const ryArray* a, rySize count, const ztIndex* subs);
RY_EXPORT ztIndex ryCalcSingleSubscript_800(const ryArray* a, rySize count, const ztIndex* subs);

/* ---- Sparse storage. The _700 index lists are not offered: those four
 * entries raise NUMORA:legacy_two_part:err_sparse_64bit_obsolete. The
 * setters' previous lists stay with the caller. */
RY_EXPORT rySize ryGetNzmax(const ryArray* a);
RY_EXPORT int ryGetNzmax_700(const ryArray* a);
RY_EXPORT rySize ryGetNzmax_730(const ryArray* a);
RY_EXPORT rySize ryGetNzmax_800(const ryArray* a);
RY_EXPORT void rySetNzmax(ryArray* a, rySize nzmax);
RY_EXPORT void rySetNzmax_700(ryArray* a, int nzmax);
RY_EXPORT void rySetNzmax_730(ryArray* a, rySize nzmax);
RY_EXPORT void rySetNzmax_800(ryArray* a, rySize nzmax);
RY_EXPORT ztIndex* ryGetIr(const ryArray* a);
RY_EXPORT int* ryGetIr_700(const ryArray* a);
RY_EXPORT ztIndex* ryGetIr_730(const ryArray* a);
RY_EXPORT ztIndex* ryGetIr_800(const ryArray* a);
RY_EXPORT ztIndex* ryGetJc(const ryArray* a);
RY_EXPORT int* ryGetJc_700(const ryArray* a);
RY_EXPORT ztIndex* ryGetJc_730(const ryArray* a);
RY_EXPORT ztIndex* ryGetJc_800(const ryArray* a);
RY_EXPORT void rySetIr(ryArray* a, ztIndex* ir);
RY_EXPORT void rySetIr_700(ryArray* a, int* ir);
RY_EXPORT void rySetIr_730(ryArray* a, ztIndex* ir);
RY_EXPORT void rySetIr_800(ryArray* a, ztIndex* ir);
RY_EXPORT void rySetJc(ryArray* a, ztIndex* jc);
RY_EXPORT void rySetJc_700(ryArray* a, int* jc);
RY_EXPORT void rySetJc_730(ryArray* a, ztIndex* jc);
RY_EXPORT void rySetJc_800(ryArray* a, ztIndex* jc);
/* END entry declarations */

#endif /* entry points */

#ifdef __cplusplus
}
#endif

/* ---- Choosing the interface version: the plain names onto one variant. */
/* BEGIN interface version names */
#if defined(RY_API_800) || defined(RY_API_700)
#if defined(RY_API_800) && defined(RY_API_700)
#error "define at most one of RY_API_800, RY_API_730 and RY_API_700"
#endif
#if defined(RY_API_800)
#define RY_VERSIONED_NAME(name) name##_800
#else
#define RY_VERSIONED_NAME(name) name##_700
#endif
#define ryCreateCellArray RY_VERSIONED_NAME(ryCreateCellArray)
#define ryCreateCellMatrix RY_VERSIONED_NAME(ryCreateCellMatrix)
#define ryCreateCharArray RY_VERSIONED_NAME(ryCreateCharArray)
#define ryCreateCharMatrixFromStrings RY_VERSIONED_NAME(ryCreateCharMatrixFromStrings)
#define ryCreateDoubleMatrix RY_VERSIONED_NAME(ryCreateDoubleMatrix)
#define ryCreateLogicalArray RY_VERSIONED_NAME(ryCreateLogicalArray)
#define ryCreateLogicalMatrix RY_VERSIONED_NAME(ryCreateLogicalMatrix)
#define ryCreateNumericArray RY_VERSIONED_NAME(ryCreateNumericArray)
#define ryCreateNumericMatrix RY_VERSIONED_NAME(ryCreateNumericMatrix)
#define ryCreateSparse RY_VERSIONED_NAME(ryCreateSparse)
#define ryCreateSparseLogicalMatrix RY_VERSIONED_NAME(ryCreateSparseLogicalMatrix)
#define ryCreateStructArray RY_VERSIONED_NAME(ryCreateStructArray)
#define ryCreateStructMatrix RY_VERSIONED_NAME(ryCreateStructMatrix)
#define ryGetCell RY_VERSIONED_NAME(ryGetCell)
#define rySetCell RY_VERSIONED_NAME(rySetCell)
#define ryGetFieldByNumber RY_VERSIONED_NAME(ryGetFieldByNumber)
#define rySetFieldByNumber RY_VERSIONED_NAME(rySetFieldByNumber)
#define ryGetField RY_VERSIONED_NAME(ryGetField)
#define rySetField RY_VERSIONED_NAME(rySetField)
#define ryGetProperty RY_VERSIONED_NAME(ryGetProperty)
#define rySetProperty RY_VERSIONED_NAME(rySetProperty)
#define ryGetString RY_VERSIONED_NAME(ryGetString)
#define ryGetNChars RY_VERSIONED_NAME(ryGetNChars)
#define ryCreateStringFromNChars RY_VERSIONED_NAME(ryCreateStringFromNChars)
#define ryGetNumberOfDimensions RY_VERSIONED_NAME(ryGetNumberOfDimensions)
#define ryGetDimensions RY_VERSIONED_NAME(ryGetDimensions)
#define rySetM RY_VERSIONED_NAME(rySetM)
#define rySetN RY_VERSIONED_NAME(rySetN)
#define rySetDimensions RY_VERSIONED_NAME(rySetDimensions)
#define ryCalcSingleSubscript RY_VERSIONED_NAME(ryCalcSingleSubscript)
#define ryGetNzmax RY_VERSIONED_NAME(ryGetNzmax)
#define rySetNzmax RY_VERSIONED_NAME(rySetNzmax)
#define ryGetIr RY_VERSIONED_NAME(ryGetIr)
#define ryGetJc RY_VERSIONED_NAME(ryGetJc)
#define rySetIr RY_VERSIONED_NAME(rySetIr)
#define rySetJc RY_VERSIONED_NAME(rySetJc)
#endif

#if defined(RY_API_800)
#define ryCreateDoubleScalar ryCreateDoubleScalar_800
#define ryCreateLogicalScalar ryCreateLogicalScalar_800
#define ryCreateUninitNumericArray ryCreateUninitNumericArray_800
#define ryCreateUninitNumericMatrix ryCreateUninitNumericMatrix_800
#define ryDestroyArray ryDestroyArray_800
#define ryMalloc ryMalloc_800
#define ryCalloc ryCalloc_800
#define ryRealloc ryRealloc_800
#define ryFree ryFree_800
#define ryGetDoubles ryGetDoubles_800
#define rySetDoubles rySetDoubles_800
#define ryGetComplexDoubles ryGetComplexDoubles_800
#define rySetComplexDoubles rySetComplexDoubles_800
#define ryGetSingles ryGetSingles_800
#define rySetSingles rySetSingles_800
#define ryGetComplexSingles ryGetComplexSingles_800
#define rySetComplexSingles rySetComplexSingles_800
#define ryGetInt8s ryGetInt8s_800
#define rySetInt8s rySetInt8s_800
#define ryGetComplexInt8s ryGetComplexInt8s_800
#define rySetComplexInt8s rySetComplexInt8s_800
#define ryGetUint8s ryGetUint8s_800
#define rySetUint8s rySetUint8s_800
#define ryGetComplexUint8s ryGetComplexUint8s_800
#define rySetComplexUint8s rySetComplexUint8s_800
#define ryGetInt16s ryGetInt16s_800
#define rySetInt16s rySetInt16s_800
#define ryGetComplexInt16s ryGetComplexInt16s_800
#define rySetComplexInt16s rySetComplexInt16s_800
#define ryGetUint16s ryGetUint16s_800
#define rySetUint16s rySetUint16s_800
#define ryGetComplexUint16s ryGetComplexUint16s_800
#define rySetComplexUint16s rySetComplexUint16s_800
#define ryGetInt32s ryGetInt32s_800
#define rySetInt32s rySetInt32s_800
#define ryGetComplexInt32s ryGetComplexInt32s_800
#define rySetComplexInt32s rySetComplexInt32s_800
#define ryGetUint32s ryGetUint32s_800
#define rySetUint32s rySetUint32s_800
#define ryGetComplexUint32s ryGetComplexUint32s_800
#define rySetComplexUint32s rySetComplexUint32s_800
#define ryGetInt64s ryGetInt64s_800
#define rySetInt64s rySetInt64s_800
#define ryGetComplexInt64s ryGetComplexInt64s_800
#define rySetComplexInt64s rySetComplexInt64s_800
#define ryGetUint64s ryGetUint64s_800
#define rySetUint64s rySetUint64s_800
#define ryGetComplexUint64s ryGetComplexUint64s_800
#define rySetComplexUint64s rySetComplexUint64s_800
#define ryIsScalar ryIsScalar_800
#define ryIsCell ryIsCell_800
#define ryIsChar ryIsChar_800
#define ryIsDouble ryIsDouble_800
#define ryIsEmpty ryIsEmpty_800
#define ryIsFromGlobalWS ryIsFromGlobalWS_800
#define ryIsFunctionHandle ryIsFunctionHandle_800
#define ryIsInt16 ryIsInt16_800
#define ryIsInt32 ryIsInt32_800
#define ryIsInt64 ryIsInt64_800
#define ryIsInt8 ryIsInt8_800
#define ryIsLogical ryIsLogical_800
#define ryIsNumeric ryIsNumeric_800
#define ryIsObject ryIsObject_800
#define ryIsOpaque ryIsOpaque_800
#define ryIsSingle ryIsSingle_800
#define ryIsSparse ryIsSparse_800
#define ryIsStruct ryIsStruct_800
#define ryIsUint16 ryIsUint16_800
#define ryIsUint32 ryIsUint32_800
#define ryIsUint64 ryIsUint64_800
#define ryIsUint8 ryIsUint8_800
#define ryIsClass ryIsClass_800
#define ryGetClassID ryGetClassID_800
#define ryGetClassName ryGetClassName_800
#define ryGetM ryGetM_800
#define ryGetN ryGetN_800
#define ryGetNumberOfElements ryGetNumberOfElements_800
#define ryGetChars ryGetChars_800
#define ryGetUserBits ryGetUserBits_800
#define rySetUserBits rySetUserBits_800
#define rySetFromGlobalWS rySetFromGlobalWS_800
#define ryGetNumberOfFields ryGetNumberOfFields_800
#define ryGetFieldNameByNumber ryGetFieldNameByNumber_800
#define ryGetFieldNumber ryGetFieldNumber_800
#define ryGetScalar ryGetScalar_800
#define ryGetEps ryGetEps_800
#define ryGetInf ryGetInf_800
#define ryGetNaN ryGetNaN_800
#define ryIsFinite ryIsFinite_800
#define ryIsInf ryIsInf_800
#define ryIsNaN ryIsNaN_800
#define ryGetPr ryGetPr_800
#define rySetPr rySetPr_800
#define ryGetData ryGetData_800
#define rySetData rySetData_800
#define ryIsComplex ryIsComplex_800
#define ryGetElementSize ryGetElementSize_800
#define ryDuplicateArray ryDuplicateArray_800
#define ryMakeArrayReal ryMakeArrayReal_800
#define ryMakeArrayComplex ryMakeArrayComplex_800
#define ryCreateString ryCreateString_800
#define ryArrayToString ryArrayToString_800
#define ryArrayToUTF8String ryArrayToUTF8String_800
#define ryAddField ryAddField_800
#define ryRemoveField ryRemoveField_800
#define rySetClassName rySetClassName_800
#define ryGetLogicals ryGetLogicals_800
#define ryIsLogicalScalar ryIsLogicalScalar_800
#define ryIsLogicalScalarTrue ryIsLogicalScalarTrue_800
#endif
/* END interface version names */

#endif /* RY_H */
