// The engine's public interface: everything programs, the client and tests
// may use of the database engine. Each include below owns one concern.
#pragma once

#include "foundation/foundation.h"

// ---- request entry: codes, codec, dispatch, catalogue ----

// ---- exits, dates, comparison ----

// ---- store and indexes ----

// ---- transactions and files ----

// ---- statements ----

// ---- start-up and administration ----
