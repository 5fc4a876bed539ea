// Memory: every block of working memory comes from here. Small requests are
// rounded up to a few size classes; a failed allocation never reaches the
// caller while a non-returning fatal function is registered.
#pragma once

#include <cstddef>
#include <cstdint>

// Called with 1 when an allocation fails (the engine registers its fatal exit).
typedef void (*MEM_FATALFUNC)(int code);

void MEM_SetFatalFunc(MEM_FATALFUNC fn);
// The bytes actually allocated for a request of n: the smallest of 32, 128,
// 256, 512, 1024 strictly greater than n; n itself from 1024 on.
size_t MEM_SizeClass(size_t n);
void* MEM_Malloc(size_t n);
// Standard realloc semantics on the size class of n. If the fatal function
// returns after a failure, NULL comes back and p stays valid.
void* MEM_Realloc(void* p, size_t n);
void MEM_Free(void* p);
char* MEM_StrDup(const char* s);
