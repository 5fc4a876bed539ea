// The platform layer: the one place that talks to the operating system for
// data paths, signals, file status, directory listing and memory size, so
// the rest of the system stays free of system headers' details.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- data paths -------------------------------------------------------

// ---- signals ----------------------------------------------------------

// ---- files and directories --------------------------------------------

// ---- memory -----------------------------------------------------------
