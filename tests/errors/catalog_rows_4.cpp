// Expected identifier-catalog rows, share 4 of 5 (see catalog_probes.h).
#include "errors/catalog_probes.h"

namespace catalog_check {

namespace {
// Gives the expected values for the legacy_two_part identifiers from overflow to vector and for
// the NufFile and matrix components. The reporting column matters here: indexExceedsDims is raised
// with an explicit identifier, so the exception reports NUMORA:badsubscript but still carries
// NUMORA:matrix:indexExceedsDims. ambiguousArrayGrowth has a reporting identifier too, which its
// direct throw must use. Rows marked "raise; direct" go through both forms, and p64bitsize also
// through code 39. The Text and Warning rows in this share are not raised; the test checks their
// generated row, class and catalog text.
const Entry rows[] = {
    ROW(NUMORA::legacy_two_part::overflow, "NUMORA:legacy_two_part:overflow", Error, "", "", "raise", 19),
    ROW(NUMORA::legacy_two_part::p32bitsize, "NUMORA:legacy_two_part:p32bitsize", Error, "", "", "raise", 40),
    ROW(NUMORA::legacy_two_part::p64bitsize, "NUMORA:legacy_two_part:p64bitsize", Error, "", "", "raise; direct", 39),
    ROW(NUMORA::legacy_two_part::pmaxsize, "NUMORA:legacy_two_part:pmaxsize", Error, "", "", "raise; direct", 18),
    ROW(NUMORA::legacy_two_part::posdef, "NUMORA:legacy_two_part:posdef", Error, "", "", "raise", 11),
    ROW(NUMORA::legacy_two_part::samelen, "NUMORA:legacy_two_part:samelen", Error, "", "", "raise", 13),
    ROW(NUMORA::legacy_two_part::Serialize, "NUMORA:legacy_two_part:Serialize", Error, "TT", "", "raise", 0),
    ROW(NUMORA::legacy_two_part::singular, "NUMORA:legacy_two_part:singular", Error, "", "", "raise", 7),
    ROW(NUMORA::legacy_two_part::square, "NUMORA:legacy_two_part:square", Error, "", "", "raise", 6),
    ROW(NUMORA::legacy_two_part::string, "NUMORA:legacy_two_part:string", Error, "", "", "raise", 16),
    ROW(NUMORA::legacy_two_part::subsassigndimmismatch, "NUMORA:legacy_two_part:subsassigndimmismatch", Error, "", "", "raise", 38),
    ROW(NUMORA::legacy_two_part::subsdeldimmismatch, "NUMORA:legacy_two_part:subsdeldimmismatch", Error, "", "", "direct", 0),
    ROW(NUMORA::legacy_two_part::unimplementedSparseType, "NUMORA:legacy_two_part:unimplementedSparseType", Error, "", "", "raise; direct", 0),
    ROW(NUMORA::legacy_two_part::vector, "NUMORA:legacy_two_part:vector", Error, "", "", "raise", 5),
    ROW(NUMORA::NufFile::UnsupportedCharacters, "NUMORA:NufFile:UnsupportedCharacters", Error, "", "", "raise", 0),
    ROW(NUMORA::NufFile::unsupportedSparseDatatype, "NUMORA:NufFile:unsupportedSparseDatatype", Warning, "", "", "warning", 0),
    ROW(NUMORA::matrix::ambiguousArrayGrowth, "NUMORA:matrix:ambiguousArrayGrowth", Error, "", "NUMORA:indexed_matrix_cannot_be_resized", "direct", 0),
    ROW(NUMORA::matrix::arrayScalIntReq, "NUMORA:matrix:arrayScalIntReq", Error, "", "NUMORA:ScalIntReq", "raise, explicit", 0),
    ROW(NUMORA::matrix::badTypeIndices, "NUMORA:matrix:badTypeIndices", Error, "", "NUMORA:badsubscript", "raise, explicit", 0),
    ROW(NUMORA::matrix::badUndocumentedFunctionInput, "NUMORA:matrix:badUndocumentedFunctionInput", Error, "T", "", "raise", 0),
    ROW(NUMORA::matrix::complexScalIntReq, "NUMORA:matrix:complexScalIntReq", Error, "", "NUMORA:ScalIntReq", "raise, explicit", 0),
    ROW(NUMORA::matrix::dimension_separator, "NUMORA:matrix:dimension_separator", Text, "", "", "catalog text", 0),
    ROW(NUMORA::matrix::illegalComplexArray, "NUMORA:matrix:illegalComplexArray", Error, "", "", "raise", 0),
    ROW(NUMORA::matrix::indexExceedsDims, "NUMORA:matrix:indexExceedsDims", Error, "", "NUMORA:badsubscript", "raise, explicit", 0),
    ROW(NUMORA::matrix::invalidUTF8, "NUMORA:matrix:invalidUTF8", Error, "T", "", "raise", 0),
    ROW(NUMORA::matrix::namelengthmaxexceeded, "NUMORA:matrix:namelengthmaxexceeded", Warning, "TIT", "NUMORA:namelengthmaxexceeded", "warning, explicit", 0),
    ROW(NUMORA::matrix::nonIntegerInput, "NUMORA:matrix:nonIntegerInput", Error, "", "NUMORA:NonIntegerInput", "raise, explicit", 0),
    ROW(NUMORA::matrix::nonRealInput, "NUMORA:matrix:nonRealInput", Error, "", "NUMORA:NonIntegerInput", "raise, explicit", 0),
    ROW(NUMORA::matrix::object_wont_fit_down_pipe, "NUMORA:matrix:object_wont_fit_down_pipe", Error, "", "", "raise", 0),
    ROW(NUMORA::matrix::warning_message_prefix, "NUMORA:matrix:warning_message_prefix", Text, "", "", "catalog text", 0),
};
}  // namespace

// This stands outside the unnamed namespace on purpose of linkage: a name declared inside one
// cannot be reached from catalog_test.cpp, and a const definition without a prior extern could not
// be either.
extern const Rows catalog_rows_4;
// The order of the rows does not matter to the test, which looks up each generated row by its
// component and id. An identifier may occur only once across all five shares, though: they feed
// one set, and a repeat is reported as listed twice.
const Rows catalog_rows_4{rows, std::size(rows)};

}  // namespace catalog_check
