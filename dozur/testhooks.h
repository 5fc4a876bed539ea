// DOZUR's test switches: bounds that only tests lower, so that a limit a
// real file would need gigabytes to reach is met by a small one. Production
// code reads them and never sets them. Not installed.
#pragma once

#include <cstdint>

// ---- file helpers (dozur/files.cpp) ----

// The most bytes dbio_read_file takes from a file: its text and the closing
// NUL are one DOZUR allocation, whose size is an int32, so INT32_MAX - 1
// unless a test lowers it. A longer file is refused with a message.
extern int32_t DBIO_ReadFileLimit;
