// The Fortran entry points called as Fortran calls them: every argument by
// reference, text with its length after the visible arguments, 1-based
// indices. And the platform's text conversions they use.
#define RY_PUBLISHED_C_ENTRIES
#include "support/error_id.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "api/fortran/fortran.h"
#include "core/array.h"
#include "owned.h"
#include "ry.h"
#include "ut/fortran_text.h"

using namespace matrix::published::fortran;

// Declarations of every Fortran entry, from the table.
#define RY_F_VERSIONED_3(S, R7, P7, B7, R, P, B73, R8, P8, B8) \
    extern "C" R7 S##700_ P7;                                 \
    extern "C" R S##730_ P;                                   \
    extern "C" R S##_ P;                                      \
    extern "C" R8 S##800_ P8;
// One signature serves both names. B, the body, is accepted so that the table can be read with the
// same rows and is dropped, since only declarations are wanted here.
#define RY_F_SHARED(S, R, P, B) \
    extern "C" R S##_ P;        \
    extern "C" R S##800_ P;
// The signature is common to both names although each has a body of its own; neither body is used
// here.
#define RY_F_SEPARATE(S, R, P, B, B8) \
    extern "C" R S##_ P;              \
    extern "C" R S##800_ P;
// Declares the 800 name alone; the next macro does the same for the plain name. Calling the
// variant that a row does not declare fails to compile.
#define RY_F_800(S, R, P, B) extern "C" R S##800_ P;
#define RY_F_PLAIN(S, R, P, B) extern "C" R S##_ P;
#include "api/fortran/entries.def"
#undef RY_F_VERSIONED_3
#undef RY_F_SHARED
#undef RY_F_SEPARATE
#undef RY_F_800
#undef RY_F_PLAIN

namespace {

using api_test::Owned;
using test_support::raised;

// Fortran keeps an array pointer as an integer in a variable, and the entries take the address of
// that variable. The result therefore has to be stored in a named constant before it can be
// passed.
F8 ref_of(const ryArray* a) { return ref(a); }

TEST(FortranText, F2cstrAndC2fstr)
{
    char d[8];
    // The last argument decides about trailing blanks: 0 strips them and leaves length 2, 1 keeps
    // them and gives 5. The returned length leaves out the terminator.
    EXPECT_EQ(utF2cstr("ab   ", 5, d, sizeof d, 0), 2u);
    EXPECT_STREQ(d, "ab");
    EXPECT_EQ(utF2cstr("ab   ", 5, d, sizeof d, 1), 5u);
    EXPECT_STREQ(d, "ab   ");
    // Always terminated within the destination.
    EXPECT_EQ(utF2cstr("abcdefghij", 10, d, 4, 1), 3u);
    EXPECT_STREQ(d, "abc");
    EXPECT_EQ(utF2cstr("     ", 5, d, sizeof d, 0), 0u);
    EXPECT_STREQ(d, "");
    // Fortran text has no terminator: it is filled with blanks or cut at the given length. The
    // checks therefore build the string from an explicit size instead of reading it as a C string.
    char f[6];
    utC2fstr("hi", f, sizeof f);
    EXPECT_EQ(std::string(f, sizeof f), "hi    ");
    utC2fstr("toolongtext", f, sizeof f);
    EXPECT_EQ(std::string(f, sizeof f), "toolon");
}

TEST(FortranEntries, CellsAndFieldsAreOneBasedAndBounded)
{
    const U8 two = 2, one = 1;
    // The creator returns the pointer as an integer by value, while arr wants the address of one.
    // The one-element array provides that address for the duration of the expression.
    Owned c(arr(std::array<F8, 1>{rycreatecellmatrix730_(&two, &one)}.data()));
    const F8 pc = ref_of(c.get());
    Owned v(ryCreateDoubleScalar(1));
    const F8 pv = ref_of(v.get());
    const F4 i0 = 0, i1 = 1, i3 = 3, neg = -1;
    const U8 u0 = 0, u2 = 2, u3 = 3;
    // Past the slots, at 0 or below: nothing stored, nothing read.
    rysetcell730_(&pc, &u3, &pv);
    rysetcell700_(&pc, &i3, &pv);
    rysetcell700_(&pc, &i0, &pv);
    rysetcell700_(&pc, &neg, &pv);
    // For an unsigned index 0 is the dangerous case: subtracting 1 would wrap to the largest
    // value, so it has to be refused or caught by the upper limit.
    rysetcell800_(&pc, &u0, &pv);
    EXPECT_EQ(ryGetCell(c.get(), 0), nullptr);
    EXPECT_EQ(ryGetCell(c.get(), 1), nullptr);
    EXPECT_EQ(rygetcell730_(&pc, &u3), 0);
    EXPECT_EQ(rygetcell730_(&pc, &u0), 0);
    EXPECT_EQ(rygetcell700_(&pc, &i0), 0);
    // Index 1 is slot 0.
    ryArray* e = ryCreateDoubleScalar(2);
    const F8 pe = ref_of(e);
    // The cell takes e over, which is why e is not in an Owned. The getters below return the same
    // integer that was stored.
    rysetcell700_(&pc, &i1, &pe);
    EXPECT_EQ(ryGetCell(c.get(), 0), e);
    EXPECT_EQ(rygetcell700_(&pc, &i1), pe);
    EXPECT_EQ(rygetcell_(&pc, &one), pe);
    // Index 2 is valid but its slot is empty, which reads as 0, the same answer as for an index
    // out of range.
    EXPECT_EQ(rygetcell800_(&pc, &u2), 0);
    // A numeric array has no slots.
    const F8 pv2 = pv;
    EXPECT_EQ(rygetcell730_(&pv2, &one), 0);

    // Struct fields from a character array: each element up to its first blank.
    const char names[] = "alpha beta  ";
    const F4 nf = 2;
    // Each name takes 6 characters, so the twelve are split into "alpha " and "beta  ". The length
    // is the hidden last argument, passed by value.
    Owned s(arr(std::array<F8, 1>{rycreatestructmatrix730_(&one, &one, &nf, names, 6)}.data()));
    ASSERT_NE(s.get(), nullptr);
    EXPECT_STREQ(ryGetFieldNameByNumber(s.get(), 0), "alpha");
    EXPECT_STREQ(ryGetFieldNameByNumber(s.get(), 1), "beta");
    const F8 ps = ref_of(s.get());
    // Field numbers are 1-based, which leaves 0 free to mean that the name was not found.
    EXPECT_EQ(rygetfieldnumber_(&ps, "beta  ", 6), 2);
    EXPECT_EQ(rygetfieldnumber_(&ps, "gamma", 5), 0);
    const F4 k0 = 0, k2 = 2, k3 = 3;
    // Five misses in a row: field 3 of 2, element 2 of 1, field 0, element 2 by name and an
    // unknown name. The unknown name must not store the value or add a field.
    rysetfieldbynumber730_(&ps, &one, &k3, &pv);
    rysetfieldbynumber730_(&ps, &u2, &k2, &pv);
    rysetfieldbynumber700_(&ps, &i1, &k0, &pv);
    rysetfield730_(&ps, &u2, "beta", &pv, 4);
    rysetfield730_(&ps, &one, "gamma", &pv, 5);
    EXPECT_EQ(ryGetFieldByNumber(s.get(), 0, 1), nullptr);
    ryArray* fv = ryCreateDoubleScalar(3);
    const F8 pf = ref_of(fv);
    // The padded name finds "beta", field 2 in Fortran counting, and the struct takes the value
    // over.
    rysetfield700_(&ps, &i1, "beta  ", &pf, 6);
    EXPECT_EQ(rygetfieldbynumber700_(&ps, &i1, &k2), pf);
    EXPECT_EQ(rygetfield730_(&ps, &one, "beta", 4), pf);
    EXPECT_EQ(rygetfield730_(&ps, &u2, "beta", 4), 0);
    EXPECT_EQ(rygetfieldbynumber730_(&ps, &one, &k3), 0);
    char fname[8];
    // A text result comes back through a buffer and its length placed before the visible
    // arguments.
    rygetfieldnamebynumber_(fname, sizeof fname, &ps, &k2);
    EXPECT_EQ(std::string(fname, sizeof fname), "beta    ");
    rygetfieldnamebynumber_(fname, sizeof fname, &ps, &k3);
    // A field number out of range fills the whole buffer with blanks, so the caller never sees old
    // content.
    EXPECT_EQ(std::string(fname, sizeof fname), "        ");
}

TEST(FortranEntries, Text)
{
    Owned abc(arr(std::array<F8, 1>{rycreatestring_("abc       ", 10)}.data()));
    EXPECT_EQ(ryGetN(abc.get()), 3u);
    Owned blank(arr(std::array<F8, 1>{rycreatestring_("          ", 10)}.data()));
    EXPECT_EQ(ryGetNumberOfElements(blank.get()), 0u);

    Owned hello(ryCreateString("hello"));
    const F8 ph = ref_of(hello.get());
    char buf[8];
    // The entries take this length but do not go by it: it is 0, and the text still fills the 8
    // bytes given by the hidden length.
    const U8 unused = 0;
    EXPECT_EQ(rygetstring730_(&ph, buf, &unused, 8), 0);
    EXPECT_EQ(std::string(buf, 8), "hello   ");
    // Three bytes receive three characters, since no room is kept for a terminator; the C entry
    // would store only two. The status 1 still reports the cut.
    EXPECT_EQ(rygetstring730_(&ph, buf, &unused, 3), 1);
    EXPECT_EQ(std::string(buf, 3), "hel");
    const F4 iunused = 0;
    EXPECT_EQ(rygetstring700_(&ph, buf, &iunused, 8), 0);
    EXPECT_EQ(std::string(buf, 8), "hello   ");
    const F8 none = 0;
    EXPECT_EQ(rygetstring700_(&none, buf, &iunused, 8), 1);

    // A char matrix: row r is string r.
    const U8 two = 2;
    // The strings are "ab" and "cd", two characters each. Stored by columns the matrix reads a, c,
    // b, d.
    Owned m(arr(std::array<F8, 1>{rycreatecharmatrixfromstrings730_(&two, "abcd", 2)}.data()));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(ryGetM(m.get()), 2u);
    const ryChar* ch = ryGetChars(m.get());
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(ch), 4), u"acbd");
    // Multi-byte text gives fewer characters than bytes: the rest is blank
    // and nothing past the converted row is read.
    const F4 itwo = 2;
    // Each pair c3 a9 is one character in UTF-8, so the four bytes give two characters for four
    // positions.
    Owned u(arr(std::array<F8, 1>{rycreatecharmatrixfromstrs700_(&itwo, "\xc3\xa9\xc3\xa9", 2)}.data()));
    ASSERT_NE(u.get(), nullptr);
    const ryChar* uc = ryGetChars(u.get());
    EXPECT_EQ(uc[0], 0xe9);
    EXPECT_EQ(uc[1], u' ');
    EXPECT_EQ(uc[2], 0xe9);
    EXPECT_EQ(uc[3], u' ');

    // Class names in any case.
    EXPECT_EQ(ryclassidfromclassname_("DOUBLE  ", 8), ryDOUBLE_CLASS);
    EXPECT_EQ(ryclassidfromclassname800_("Int8", 4), ryINT8_CLASS);
    char cname[10];
    rygetclassname_(cname, sizeof cname, &ph);
    EXPECT_EQ(std::string(cname, sizeof cname), "char      ");
    // Text into a block: verbatim, terminated within the count.
    char blockbuf[5];
    const F8 pb = ref(blockbuf);
    const F4 five = 5;
    // The count of 5 includes the terminator, so four characters are stored. Reading back stops at
    // that terminator and pads to 6 with blanks.
    rycopycharactertoptr700_("abcdefg", &pb, &five, 7);
    EXPECT_STREQ(blockbuf, "abcd");
    char back[6];
    rycopyptrtocharacter700_(&pb, back, &five, 6);
    EXPECT_EQ(std::string(back, 6), "abcd  ");
}

TEST(FortranEntries, CopiesAndSizes)
{
    const U8 two = 2, three = 3;
    const F4 cx = 1, re = 0;
    Owned a(arr(std::array<F8, 1>{rycreatedoublematrix_(&two, &three, &re)}.data()));
    const F8 pa = ref_of(a.get());
    EXPECT_EQ(rygetm_(&pa), 2u);
    EXPECT_EQ(rygetn700_(&pa), 3);
    const double in[6] = {1, 2, 3, 4, 5, 6};
    const U8 six = 6;
    const F8 pr = rygetpr_(&pa);
    rycopyreal8toptr_(in, &pr, &six);
    double out[6] = {};
    rycopyptrtoreal8730_(&pr, out, &six);
    // The last of the six values shows that the count is in elements and not in bytes.
    EXPECT_EQ(out[5], 6.0);
    // The int counts copy nothing at or below 0.
    const F4 neg = -1, zero = 0;
    double untouched[2] = {9, 9};
    rycopyptrtoreal8700_(&pr, untouched, &neg);
    rycopyptrtoreal8700_(&pr, untouched, &zero);
    EXPECT_EQ(untouched[0], 9.0);
    // 1-based linear index.
    const U8 subs[] = {2, 1};
    const U8 n2 = 2;
    Owned b(ryCreateDoubleMatrix(3, 4, ryREAL));
    const F8 pb = ref_of(b.get());
    // With 1-based subscripts row 2, column 1 is (2 - 1) + (1 - 1) * 3 + 1 = 2; the result is
    // 1-based as well.
    EXPECT_EQ(rycalcsinglesubscript_(&pb, &n2, subs), 2u);
    const F4 isubs[] = {2, 1}, i2 = 2;
    EXPECT_EQ(rycalcsinglesubscript700_(&pb, &i2, isubs), 2);

    // Complex copies: a NULL imaginary block is zero imaginary parts.
    Owned z(arr(std::array<F8, 1>{rycreatedoublematrix_(&two, &three, &cx)}.data()));
    const F8 pz = ref_of(z.get());
    const F8 zr = rygetpr_(&pz), zi = 0;
    const double pairs[4] = {1, 2, 3, 4};
    // Without an imaginary block the 2 and the 4 of the pairs have nowhere to go and are dropped.
    rycopycomplex16toptr_(pairs, &zr, &zi, &two);
    // The -1 fill shows that the zeros checked below were written by the copy and were not there
    // before.
    double got[4] = {-1, -1, -1, -1};
    rycopyptrtocomplex16_(&zr, &zi, got, &two);
    EXPECT_EQ(got[0], 1.0);
    EXPECT_EQ(got[1], 0.0);
    EXPECT_EQ(got[2], 3.0);
    EXPECT_EQ(got[3], 0.0);
    const F8 zd = rygetcomplexdoubles800_(&pz);
    ASSERT_NE(zd, 0);
    // The 800 copies return a status: 1 when copied, 0 for a count of zero or a NULL count
    // reference.
    EXPECT_EQ(rycopycomplex16toptr800_(pairs, &zd, &two), 1);
    const U8 none = 0;
    EXPECT_EQ(rycopycomplex16toptr800_(pairs, &zd, &none), 0);
    EXPECT_EQ(rycopyptrtocomplex16800_(&zd, got, nullptr), 0);
    EXPECT_EQ(rycopyptrtocomplex16800_(&zd, got, &two), 1);
    // The interleaved block keeps the imaginary part that the separate copy above lost.
    EXPECT_EQ(got[3], 4.0);
    EXPECT_EQ(rygetdoubles800_(&pz), 0);
    // The reference itself may be NULL, not just the pointer it refers to.
    EXPECT_EQ(rygetdoubles800_(nullptr), 0);
    EXPECT_EQ(rygetelementsize800_(&pz), 16u);
    EXPECT_EQ(rygetelementsize_(&pz), 8u);

    EXPECT_EQ(raised([] { rycreatefull_(); }), "NUMORA:legacy_two_part:err_function_obsolete");
    Owned big(ryCreateCellMatrix(std::uint64_t{1} << 31, 0));
    const F8 pbig = ref_of(big.get());
    // 2^31 rows do not fit the int result of the 700 entry, so it raises; the 730 entry returns
    // the same dimension in full.
    EXPECT_EQ(raised([&] { rygetm700_(&pbig); }), "NUMORA:legacy_two_part:p64bitsize");
    EXPECT_EQ(rygetm730_(&pbig), std::uint64_t{1} << 31);
}

}  // namespace
