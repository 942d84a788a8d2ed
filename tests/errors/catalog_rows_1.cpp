// Expected identifier-catalog rows, share 1 of 5 (see catalog_probes.h).
#include "errors/catalog_probes.h"

namespace catalog_check {

namespace {
// Lists the expected outcome for one share of the error identifiers, each tied to the code that
// can build and raise it. ROW packs the expected data together with pointers to build and raise
// for the class, and sites() reads the path and reported texts at compile time to choose the throw
// calls to instantiate. For example, "raise, explicit" gives 2, "direct" with a reported
// identifier gives 8, "raise; direct" without one gives 1 + 4 = 5, and "warning" gives 0. The
// argument letters must match a constructor of the class, or make_id returns nothing and neither
// probe has an identifier to work with.
const Entry rows[] = {
    ROW(NUMORA::AddField::InvalidFieldName, "NUMORA:AddField:InvalidFieldName", Error, "T", "", "raise", 0),
    ROW(NUMORA::array::SizeLimitExceeded, "NUMORA:array:SizeLimitExceeded", Error, "TTT", "", "direct", 0),
    ROW(NUMORA::catenate::cellDimensionMismatch, "NUMORA:catenate:cellDimensionMismatch", Error, "", "NUMORA:catenate:dimensionMismatch", "raise, explicit", 0),
    ROW(NUMORA::catenate::implicitTypeConversionGivesDimensionMismatch, "NUMORA:catenate:implicitTypeConversionGivesDimensionMismatch", Error, "UTUT", "", "raise", 0),
    ROW(NUMORA::catenate::incompatibleType, "NUMORA:catenate:incompatibleType", Error, "", "", "raise", 0),
    ROW(NUMORA::catenate::matrixDimensionMismatch, "NUMORA:catenate:matrixDimensionMismatch", Error, "", "NUMORA:catenate:dimensionMismatch", "direct", 0),
    ROW(NUMORA::catenate::opaqueDimensionMismatch, "NUMORA:catenate:opaqueDimensionMismatch", Error, "", "NUMORA:catenate:dimensionMismatch", "raise, explicit", 0),
    ROW(NUMORA::catenate::resultDimensionMismatch, "NUMORA:catenate:resultDimensionMismatch", Error, "", "NUMORA:catenate:dimensionMismatch", "raise, explicit", 0),
    ROW(NUMORA::catenate::sparseDimensionBad, "NUMORA:catenate:sparseDimensionBad", Error, "", "", "raise", 0),
    ROW(NUMORA::catenate::sparseDimensionMismatch, "NUMORA:catenate:sparseDimensionMismatch", Error, "", "NUMORA:catenate:dimensionMismatch", "raise, explicit", 0),
    ROW(NUMORA::catenate::structFieldBadNames, "NUMORA:catenate:structFieldBadNames", Error, "", "NUMORA:catenate:structFieldBad", "raise, explicit", 0),
    ROW(NUMORA::catenate::structFieldBadNumber, "NUMORA:catenate:structFieldBadNumber", Error, "", "NUMORA:catenate:structFieldBad", "raise, explicit", 0),
    ROW(NUMORA::Cell2Struct::DimensionNumber, "NUMORA:Cell2Struct:DimensionNumber", Error, "", "", "raise", 0),
    ROW(NUMORA::Cell2Struct::InvalidFieldName, "NUMORA:Cell2Struct:InvalidFieldName", Error, "T", "", "raise", 0),
    ROW(NUMORA::Cell2Struct::Non2DCharArray, "NUMORA:Cell2Struct:Non2DCharArray", Error, "", "", "raise", 0),
    ROW(NUMORA::Cell2Struct::NonStringFieldNames, "NUMORA:Cell2Struct:NonStringFieldNames", Error, "", "", "raise", 0),
    ROW(NUMORA::Cell2Struct::NonStringVector, "NUMORA:Cell2Struct:NonStringVector", Error, "", "", "raise", 0),
    ROW(NUMORA::Cell2Struct::NumberOfNamesMismatch, "NUMORA:Cell2Struct:NumberOfNamesMismatch", Error, "", "", "raise", 0),
    ROW(NUMORA::checkDimCommon::complexSize, "NUMORA:checkDimCommon:complexSize", Error, "", "", "raise", 0),
    ROW(NUMORA::checkDimCommon::nonnegativeSize, "NUMORA:checkDimCommon:nonnegativeSize", Error, "", "", "raise", 0),
    ROW(NUMORA::checkDimRow::rowSize, "NUMORA:checkDimRow:rowSize", Error, "", "", "raise", 0),
    ROW(NUMORA::checkDimScalar::scalarSize, "NUMORA:checkDimScalar:scalarSize", Error, "", "", "raise", 0),
    ROW(NUMORA::colon::charOperandsMustBeIntegerValued, "NUMORA:colon:charOperandsMustBeIntegerValued", Error, "", "NUMORA:colon:scalarDoubleMustBeIntegerValued", "raise, explicit", 0),
    ROW(NUMORA::colon::integerOperandsMustBeIntegerValued, "NUMORA:colon:integerOperandsMustBeIntegerValued", Error, "T", "NUMORA:colon:scalarDoubleMustBeIntegerValued", "raise, explicit", 0),
    ROW(NUMORA::colon::mixedCharOperandsFirstAndLast, "NUMORA:colon:mixedCharOperandsFirstAndLast", Error, "", "NUMORA:colon:mixedCharOperands", "raise, explicit", 0),
    ROW(NUMORA::colon::mixedCharOperandsSecond, "NUMORA:colon:mixedCharOperandsSecond", Error, "", "NUMORA:colon:mixedCharOperands", "raise, explicit", 0),
    ROW(NUMORA::colon::mixedNonDoubleOperands, "NUMORA:colon:mixedNonDoubleOperands", Error, "", "", "raise", 0),
    ROW(NUMORA::colon::nonFiniteEndpoint, "NUMORA:colon:nonFiniteEndpoint", Error, "", "", "raise; direct", 0),
    ROW(NUMORA::colon::nonIntegerIndex, "NUMORA:colon:nonIntegerIndex", Warning, "", "", "warning", 0),
    ROW(NUMORA::colon::operandsNotRealScalar, "NUMORA:colon:operandsNotRealScalar", Error, "", "", "raise", 0),
};
}  // namespace

// A const object at namespace scope has internal linkage by default. This earlier extern
// declaration gives the definition below external linkage, so another translation unit can refer
// to it by name; without it such a reference would fail to link.
extern const Rows catalog_rows_1;
// Holds a pointer to the table and its length, not a copy. The table has static storage, so the
// pointer stays valid for the whole run, and std::size takes the length from the array, so adding
// or removing a row needs no change here.
const Rows catalog_rows_1{rows, std::size(rows)};

}  // namespace catalog_check
