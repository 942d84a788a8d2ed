// Expected identifier-catalog rows, share 5 of 5 (see catalog_probes.h).
#include "errors/catalog_probes.h"

namespace catalog_check {

namespace {
// Supplies the expected values for the last share, among them the permute, indices and opaque
// identifiers and the later index errors. Class and identifier are separate columns because they
// need not agree: NUMORA::structs::cellSizeMismatch must give NUMORA:struct:cellSizeMismatch, as
// struct is a reserved word in C++ and cannot name a namespace. The test splits an identifier at
// its last colon, so NonConcurrentLibrary belongs to the component NUMORA:trelk:constraints.
// Errors in this share are reported under their full identifier when raised.
const Entry rows[] = {
    ROW(NUMORA::matrix::warning_unexpected_end_of_file, "NUMORA:matrix:warning_unexpected_end_of_file", Warning, "", "", "warning", 0),
    ROW(NUMORA::trelk::constraints::NonConcurrentLibrary, "NUMORA:trelk:constraints:NonConcurrentLibrary", Warning, "T", "", "warning", 0),
    ROW(NUMORA::permute::badIndex, "NUMORA:permute:badIndex", Error, "", "", "raise", 0),
    ROW(NUMORA::permute::badIndexType, "NUMORA:permute:badIndexType", Error, "", "", "raise", 0),
    ROW(NUMORA::permute::complexIndex, "NUMORA:permute:complexIndex", Warning, "", "", "warning", 0),
    ROW(NUMORA::permute::nonIntegerIndex, "NUMORA:permute:nonIntegerIndex", Warning, "", "", "warning", 0),
    ROW(NUMORA::permute::repeatedIndex, "NUMORA:permute:repeatedIndex", Error, "", "", "raise", 0),
    ROW(NUMORA::permute::sparseNDmatrix, "NUMORA:permute:sparseNDmatrix", Error, "", "", "raise", 0),
    ROW(NUMORA::permute::tooFewIndices, "NUMORA:permute:tooFewIndices", Error, "", "", "raise", 0),
    ROW(NUMORA::permute::unsupportedType, "NUMORA:permute:unsupportedType", Error, "", "", "raise", 0),
    ROW(NUMORA::reshape::sparseNDmatrix, "NUMORA:reshape:sparseNDmatrix", Error, "", "", "raise", 0),
    ROW(NUMORA::Serialize::OutOfMemory, "NUMORA:Serialize:OutOfMemory", Error, "TT", "", "raise", 0),
    ROW(NUMORA::transpose::notImplemented, "NUMORA:transpose:notImplemented", Error, "", "", "raise", 0),
    ROW(NUMORA::indices::badPosition, "NUMORA:indices:badPosition", Error, "", "", "raise", 0),
    ROW(NUMORA::indices::notFullDouble, "NUMORA:indices:notFullDouble", Error, "", "", "raise", 0),
    ROW(NUMORA::structs::cellSizeMismatch, "NUMORA:struct:cellSizeMismatch", Error, "", "", "raise", 0),
    ROW(component_NUMORA::catalog_warning::key_InstructionWarningOff, "NUMORA:warning:InstructionWarningOff", Text, "T", "", "catalog text", 0),
    ROW(NUMORA::opaque::missingSlot, "NUMORA:opaque:missingSlot", Error, "TT", "", "raise", 0),
    ROW(NUMORA::function_handle::invalidHandle, "NUMORA:function_handle:invalidHandle", Error, "", "", "raise", 0),
    // subscripted reference, assignment and resizing
    ROW(NUMORA::index::resizeWouldShrink, "NUMORA:index:resizeWouldShrink", Error, "", "", "raise", 0),
    ROW(NUMORA::index::unsupportedIndexing, "NUMORA:index:unsupportedIndexing", Error, "", "", "raise", 0),
    ROW(NUMORA::index::fieldNumberExceeds, "NUMORA:index:fieldNumberExceeds", Error, "", "", "raise", 0),
    ROW(NUMORA::index::structFieldMismatch, "NUMORA:index:structFieldMismatch", Error, "", "", "raise", 0),
    ROW(NUMORA::index::classMismatch, "NUMORA:index:classMismatch", Error, "", "", "raise", 0),
    ROW(NUMORA::index::dimensionsDoNotMatch, "NUMORA:index:dimensionsDoNotMatch", Error, "", "", "raise", 0),
};
}  // namespace

// Needed for external linkage, since the object is const; catalog_test.cpp takes it as the last
// element of catalog_rows.
extern const Rows catalog_rows_5;
// This share has 25 rows and shares 2 to 4 have 30 each, so these four supply 115 of the 145 the
// test demands. A row dropped here stops the test at its count, before any row is compared.
const Rows catalog_rows_5{rows, std::size(rows)};

}  // namespace catalog_check
