// Memory: every block of working memory comes from here. Small requests are
// rounded up to a few size classes; a failed allocation never reaches the
// caller while a non-returning fatal function is registered.
#pragma once

#include <cstddef>
#include <cstdint>

// Called with 1 when an allocation fails (the engine registers its fatal exit).
typedef void (*MEM_FATALFUNC)(int code);

// Sets what runs after "(TARVEL) Out of memory!" is printed; NULL (the start
// state) ends the program with MSG_Exit(1).
void MEM_SetFatalFunc(MEM_FATALFUNC fn);
// The bytes actually allocated for a request of n: the smallest of 32, 128,
// 256, 512, 1024 strictly greater than n; n itself from 1024 on.
size_t MEM_SizeClass(size_t n);
// At least n bytes (MEM_SizeClass(n)), uninitialised, for MEM_Free. On
// failure the fatal path; NULL only if the fatal function returns.
void* MEM_Malloc(size_t n);
// Standard realloc semantics on the size class of n. If the fatal function
// returns after a failure, NULL comes back and p stays valid.
void* MEM_Realloc(void* p, size_t n);
// Gives back a block of MEM_Malloc, MEM_Realloc or MEM_StrDup; NULL is accepted.
void MEM_Free(void* p);
// A copy of the text (not NULL) in a block for MEM_Free; failure as MEM_Malloc.
char* MEM_StrDup(const char* s);
