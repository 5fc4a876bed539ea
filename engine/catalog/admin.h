// Administration statements: SHOW (the catalogue as result tables), MAX (a
// connection's Max-Results), SAVE DATABASE (static tables to their files,
// redo.log deleted) and STOP DATABASE (save everything, end the process).
// The handlers Exec_Show, Exec_Max, Exec_SaveDatabase and Exec_StopDatabase
// are declared in engine/entry/dispatch.h.
#pragma once

#include "engine/catalog/catalog.h"

// Header sizes of SHOW's and MAX's columns (all CHARACTER).
inline constexpr int SHOW_NAMESIZE = 32;   // every name column
inline constexpr int SHOW_FLAGSIZE = 3;    // "Yes" / "No"
inline constexpr int SHOW_TYPESIZE = 9;    // type name
inline constexpr int SHOW_SIZESIZE = 5;    // size text
inline constexpr int SHOW_MAXRESSIZE = 9;  // MAX's "Max-Results"

// Printable name of an attribute's type code ("CHARACTER" .. "TIMESTAMP",
// "BINARY"), "Unknown Datatype" for any other code.
const char* SHOW_TypeName(char type);
// The size SHOW reports for an attribute: n of CHARACTER(n) and BINARY(n),
// the row size of every other type. Written into out (12 bytes) as "%d",
// empty when it is not positive.
void SHOW_SizeText(const ATTRIB* a, char out[12]);
