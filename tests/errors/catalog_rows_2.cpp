// Expected identifier-catalog rows, share 2 of 5 (see catalog_probes.h).
#include "errors/catalog_probes.h"

namespace catalog_check {

namespace {
// Lists what catalog_test.cpp should find for the identifiers from NUMORA:colon:OutOfRange to
// NUMORA:legacy_two_part:dimagree: class, full identifier, kind, argument kinds, shared reporting
// identifier, paths and numbered code. The test builds and raises each class through the entry's
// probes and holds the result against these values. An empty argument string means the class is
// built without arguments, while "II" on notDivisible asks for two integers. A code of 0 means no
// numbered code is tried; badargs with 22 is also raised through that code and must report
// NUMORA:badargs.
const Entry rows[] = {
    ROW(NUMORA::colon::OutOfRange, "NUMORA:colon:OutOfRange", Error, "", "", "raise", 0),
    ROW(NUMORA::complex::inputSizeMismatch, "NUMORA:complex:inputSizeMismatch", Error, "", "", "raise", 0),
    ROW(NUMORA::complex::invalidImagPartInput, "NUMORA:complex:invalidImagPartInput", Error, "", "", "raise", 0),
    ROW(NUMORA::complex::invalidRealPartInput, "NUMORA:complex:invalidRealPartInput", Error, "", "", "raise", 0),
    ROW(NUMORA::complex::mixedInputs, "NUMORA:complex:mixedInputs", Error, "", "", "raise", 0),
    ROW(NUMORA::Deserialize::BadVersionOrEndian, "NUMORA:Deserialize:BadVersionOrEndian", Error, "", "", "raise", 0),
    ROW(NUMORA::Deserialize::OutOfMemory, "NUMORA:Deserialize:OutOfMemory", Error, "", "", "raise", 0),
    ROW(NUMORA::getReshapeDims::notDivisible, "NUMORA:getReshapeDims:notDivisible", Error, "II", "", "raise", 0),
    ROW(NUMORA::getReshapeDims::notRealInt, "NUMORA:getReshapeDims:notRealInt", Error, "", "", "raise", 0),
    ROW(NUMORA::getReshapeDims::notSameNumel, "NUMORA:getReshapeDims:notSameNumel", Error, "", "", "raise", 0),
    ROW(NUMORA::getReshapeDims::sizeVector, "NUMORA:getReshapeDims:sizeVector", Error, "", "", "raise", 0),
    ROW(NUMORA::getReshapeDims::unknownDim, "NUMORA:getReshapeDims:unknownDim", Error, "", "", "raise", 0),
    ROW(NUMORA::index::allFalseLogicalDeletion, "NUMORA:index:allFalseLogicalDeletion", Warning, "", "", "warning", 0),
    ROW(NUMORA::legacy_two_part::badargs, "NUMORA:legacy_two_part:badargs", Error, "", "", "raise", 22),
    ROW(NUMORA::legacy_two_part::badfid_ry, "NUMORA:legacy_two_part:badfid_ry", Error, "", "", "raise", 26),
    ROW(NUMORA::legacy_two_part::badformat_ry, "NUMORA:legacy_two_part:badformat_ry", Error, "", "", "raise", 27),
    ROW(NUMORA::legacy_two_part::badmachformat_ry, "NUMORA:legacy_two_part:badmachformat_ry", Error, "", "", "raise", 34),
    ROW(NUMORA::legacy_two_part::badnchar_ry, "NUMORA:legacy_two_part:badnchar_ry", Error, "", "", "raise", 36),
    ROW(NUMORA::legacy_two_part::badnullassign, "NUMORA:legacy_two_part:badnullassign", Error, "", "", "direct", 0),
    ROW(NUMORA::legacy_two_part::badnullindex, "NUMORA:legacy_two_part:badnullindex", Error, "", "", "direct", 0),
    ROW(NUMORA::legacy_two_part::badoffset_ry, "NUMORA:legacy_two_part:badoffset_ry", Error, "", "", "raise", 28),
    ROW(NUMORA::legacy_two_part::badopt, "NUMORA:legacy_two_part:badopt", Error, "", "", "raise", 15),
    ROW(NUMORA::legacy_two_part::badorigin_ry, "NUMORA:legacy_two_part:badorigin_ry", Error, "", "", "raise", 29),
    ROW(NUMORA::legacy_two_part::badstringall_ry, "NUMORA:legacy_two_part:badstringall_ry", Error, "", "", "raise", 30),
    ROW(NUMORA::legacy_two_part::badstringarg1_ry, "NUMORA:legacy_two_part:badstringarg1_ry", Error, "", "", "raise", 31),
    ROW(NUMORA::legacy_two_part::badstringarg2_ry, "NUMORA:legacy_two_part:badstringarg2_ry", Error, "", "", "raise", 32),
    ROW(NUMORA::legacy_two_part::badstringclear_ry, "NUMORA:legacy_two_part:badstringclear_ry", Error, "", "", "raise", 33),
    ROW(NUMORA::legacy_two_part::builtin, "NUMORA:legacy_two_part:builtin", Error, "", "", "raise", 25),
    ROW(NUMORA::legacy_two_part::Deserialize, "NUMORA:legacy_two_part:Deserialize", Error, "", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::dimagree, "NUMORA:legacy_two_part:dimagree", Error, "", "", "raise", 10),
};
}  // namespace

extern const Rows catalog_rows_2;
// Hands out the array by address and length, so another file can read it. std::size follows the
// table when a row is added or removed, but the total of 145 in catalog_test.cpp does not and has
// to be changed with it.
const Rows catalog_rows_2{rows, std::size(rows)};

}  // namespace catalog_check
