// The foundation's public interface: messages, memory, lists and stack,
// IDXARRAY, IDXHASH and RESDATA. Programs and tests include this header.
#pragma once

#include "foundation/idxarray.h"
#include "foundation/idxhash.h"
#include "foundation/lists.h"
#include "foundation/mem.h"
#include "foundation/msg.h"
#include "foundation/resdata.h"
