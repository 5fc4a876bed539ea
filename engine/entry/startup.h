// Engine start-up: Tarvel1_Init prepares the catalogue, loads the stored
// databases, installs the exit paths, replays the redo logs of secure
// tables and optionally creates a database; Set_MemoryLimit sizes the
// memory limit of result tables from the machine's memory.
#pragma once

#include <cstdint>

#include "engine/api.h"
#include "foundation/resdata.h"

// The engine's name and version, printed as one line on standard error at start.
inline constexpr char TARVEL1_BANNER[] = "Tarvel1 version 1.0\n";

// Tarvel1_Init, the start itself, is declared in engine/api.h.

// Sets Result_MemLimit from the machine's total memory (physical + swap).
void Set_MemoryLimit(void);

// The limit for a machine with this much memory and swap together: the
// default 0x1800000 when the total is below 0x800000 or above INT32_MAX,
// otherwise a tenth of it but at least 0x800000, and never more than one
// result table's block pool can hold (STARTUP_MEMLIMIT_MAX).
int32_t STARTUP_MemLimitFor(uint64_t total);
// The bounds STARTUP_MemLimitFor keeps to: at least this,
inline constexpr int32_t STARTUP_MEMLIMIT_MIN = 0x800000;
// and at most what a result table's blocks can hold.
inline constexpr int32_t STARTUP_MEMLIMIT_MAX =
    RESDATA_FIRSTBLOCK + (RESDATA_MAXBLOCKS - 1) * RESDATA_BLOCKSIZE;

// 1 once Tarvel1_Init has run in this process.
int STARTUP_Started(void);
