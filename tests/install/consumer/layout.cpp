// The size and alignment of every struct the installed headers declare, as
// the package version this project found has them. A program built against
// one version's headers must not be linked with libraries whose structs are
// laid out otherwise, and CMake takes any 2.x package for a project that
// asks for 2.0: so a change of an installed struct's layout needs a new
// major version (project VERSION in the top-level CMakeLists.txt, and the
// version the projects under tests/install ask for), and its figures here.
#include "dozur/dozur.h"
#include "engine/api.h"
#include "foundation/foundation.h"

#ifndef TARVEL1_VERSION_MAJOR
#error "the consumer's CMakeLists.txt passes the package's major version"
#endif

#define TARVEL1_LAYOUT(type, size, align) \
    static_assert(sizeof(type) == (size) && alignof(type) == (align), #type " changed its layout")

#if TARVEL1_VERSION_MAJOR == 2
TARVEL1_LAYOUT(IDXARRAY_ENTRY, 40, 8);
TARVEL1_LAYOUT(IDXARRAY_BLOCK, 40, 4);
TARVEL1_LAYOUT(IDXARRAY, 3896, 8);
TARVEL1_LAYOUT(IDXHASH, 192, 8);
TARVEL1_LAYOUT(PTRLIST, 16, 8);
TARVEL1_LAYOUT(INTLIST, 16, 8);
TARVEL1_LAYOUT(PTRSTACK, 16, 8);
TARVEL1_LAYOUT(NAMELIST, 16, 8);
TARVEL1_LAYOUT(RESDATA, 12176, 8);
TARVEL1_LAYOUT(DBBUFFER, 16, 8);
TARVEL1_LAYOUT(DBDATE, 4, 1);
TARVEL1_LAYOUT(DBTIME, 3, 1);
TARVEL1_LAYOUT(DBDATI, 12, 1);
TARVEL1_LAYOUT(DBCONNECTION, 10016, 8);
TARVEL1_LAYOUT(DBRESBODY, 120, 8);
TARVEL1_LAYOUT(DBRESULT, 22304, 8);
TARVEL1_LAYOUT(MYCHECK_STATE, 28, 4);
TARVEL1_LAYOUT(COMPR, 40, 8);
TARVEL1_LAYOUT(DATI_CLOCK, 144, 8);
TARVEL1_LAYOUT(DBHANDLE, 32, 8);
TARVEL1_LAYOUT(MT_STATE, 2520, 8);
TARVEL1_LAYOUT(STRUCT, 12, 4);
TARVEL1_LAYOUT(ARRAY, 40, 8);
TARVEL1_LAYOUT(DIFF, 48, 8);
TARVEL1_LAYOUT(GROUPNUM, 40, 8);
TARVEL1_LAYOUT(MYDB_CONN, 16, 8);
TARVEL1_LAYOUT(MYDB_RESULT, 16, 8);
#else
#error "no layout recorded for this package version: record it above"
#endif
