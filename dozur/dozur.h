// DOZUR, the support library for application programs: typed records and
// arrays, values and dates, database handles, files and streams, and small
// utilities. Programs include this one header; each include below owns one
// concern.
#pragma once

#include "client/client.h"
#include "foundation/msg.h"  // MSG_Print, MSG_Exit

// ---- utilities: memory ----
#include "dozur/alloc.h"

// ---- records and types ----
#include "dozur/records.h"
#include "dozur/types.h"

// ---- values and dates ----
#include "dozur/assign.h"
#include "dozur/clock.h"
#include "dozur/dates.h"
#include "dozur/valuestr.h"

// ---- database ----
#include "dozur/handle.h"
#include "dozur/msgcache.h"
#include "dozur/session.h"

// ---- files and streams ----
#include "dozur/chunks.h"
#include "dozur/dump.h"
#include "dozur/files.h"
#include "dozur/vorla.h"

// ---- utilities ----
#include "dozur/patterns.h"
#include "dozur/random.h"
