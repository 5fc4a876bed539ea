// The foundation's test seams: state that only tests set. Production code
// reads them and never sets them. Not installed. (The file layer's fault
// hook, PLAT_SetFsHook, is in foundation/platform.h beside the operations
// it reaches.)
#pragma once

// ---- file views (foundation/platform_view.cpp) ----

// A function PLAT_ViewCopy calls on the copying thread with the catch in
// force, just before it copies (nullptr: none).
void PLAT_SetViewHook(void (*hook)(void));
