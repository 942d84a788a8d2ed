// The field-name table now lives with the other struct field code.
#pragma once
#include "data/fields/name_table.h"
