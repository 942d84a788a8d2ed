// Expected identifier-catalog rows, share 3 of 5 (see catalog_probes.h).
#include "errors/catalog_probes.h"

namespace catalog_check {

namespace {
// Gives the expected values for the legacy_two_part identifiers from DuplicateFieldName to
// outrange, which check_row compares with the generated table and with live exceptions. All are
// errors of one component, so each is reported without its middle part:
// NUMORA:legacy_two_part:maxrhs goes out as NUMORA:maxrhs. Rows with a number, such as maxrhs with
// 1, are raised a second time through that code. nomem, nindexIsZero and numericArgRequired are
// marked direct, so only the direct throw is tried for them. "TT" on invalidConversion means two
// text arguments, and both must show up in the message.
const Entry rows[] = {
    ROW(NUMORA::legacy_two_part::DuplicateFieldName, "NUMORA:legacy_two_part:DuplicateFieldName", Error, "T", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::err_function_obsolete, "NUMORA:legacy_two_part:err_function_obsolete", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::err_non_scalar_function_handles, "NUMORA:legacy_two_part:err_non_scalar_function_handles", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::err_sparse_64bit_obsolete, "NUMORA:legacy_two_part:err_sparse_64bit_obsolete", Error, "T", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::ginput, "NUMORA:legacy_two_part:ginput", Error, "", "", "raise", 24),
    ROW(NUMORA::legacy_two_part::innerdim, "NUMORA:legacy_two_part:innerdim", Error, "", "", "raise", 12),
    ROW(NUMORA::legacy_two_part::IntTooBig, "NUMORA:legacy_two_part:IntTooBig", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::IntVal, "NUMORA:legacy_two_part:IntVal", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::invalidConversion, "NUMORA:legacy_two_part:invalidConversion", Error, "TT", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::invalidInput, "NUMORA:legacy_two_part:invalidInput", Error, "T", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::maxlhs, "NUMORA:legacy_two_part:maxlhs", Error, "", "", "raise", 3),
    ROW(NUMORA::legacy_two_part::maxrhs, "NUMORA:legacy_two_part:maxrhs", Error, "", "", "raise", 1),
    ROW(NUMORA::legacy_two_part::mesh, "NUMORA:legacy_two_part:mesh", Error, "", "", "raise", 20),
    ROW(NUMORA::legacy_two_part::minlhs, "NUMORA:legacy_two_part:minlhs", Error, "", "", "raise", 4),
    ROW(NUMORA::legacy_two_part::minrhs, "NUMORA:legacy_two_part:minrhs", Error, "", "", "raise", 2),
    ROW(NUMORA::legacy_two_part::nindexIsZero, "NUMORA:legacy_two_part:nindexIsZero", Error, "", "", "direct", 0),
    ROW(NUMORA::legacy_two_part::nocomplex, "NUMORA:legacy_two_part:nocomplex", Error, "", "", "raise", 14),
    ROW(NUMORA::legacy_two_part::noconverge, "NUMORA:legacy_two_part:noconverge", Error, "", "", "raise", 8),
    ROW(NUMORA::legacy_two_part::noConversionComplexToChar, "NUMORA:legacy_two_part:noConversionComplexToChar", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::noformat_ry, "NUMORA:legacy_two_part:noformat_ry", Error, "", "", "raise", 35),
    ROW(NUMORA::legacy_two_part::nologicalcomplex, "NUMORA:legacy_two_part:nologicalcomplex", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::nologicalnan, "NUMORA:legacy_two_part:nologicalnan", Error, "", "", "raise", 37),
    ROW(NUMORA::legacy_two_part::nomem, "NUMORA:legacy_two_part:nomem", Error, "", "", "direct", 0),
    ROW(NUMORA::legacy_two_part::nonaninf, "NUMORA:legacy_two_part:nonaninf", Error, "", "", "raise", 21),
    ROW(NUMORA::legacy_two_part::NonNumInt, "NUMORA:legacy_two_part:NonNumInt", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::NonScalarInput, "NUMORA:legacy_two_part:NonScalarInput", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::nostring, "NUMORA:legacy_two_part:nostring", Error, "", "", "raise", 9),
    ROW(NUMORA::legacy_two_part::numericArgRequired, "NUMORA:legacy_two_part:numericArgRequired", Error, "", "", "direct", 0),
    ROW(NUMORA::legacy_two_part::obsoleteComplexInput, "NUMORA:legacy_two_part:obsoleteComplexInput", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::outrange, "NUMORA:legacy_two_part:outrange", Error, "", "", "raise", 23),
};
}  // namespace

// The name has to match the declaration written by hand in catalog_test.cpp. That file also lists
// the shares in its catalog_rows array, and the test reads only the shares named there.
extern const Rows catalog_rows_3;
// The array sits in an unnamed namespace, so the other shares can call theirs rows as well without
// a clash at link time. It has static storage, so the pointer kept here stays valid for the whole
// run.
const Rows catalog_rows_3{rows, std::size(rows)};

}  // namespace catalog_check
