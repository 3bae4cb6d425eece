// The process's heap. Linux: linux.memory.cpp (glibc's malloc_trim); Windows: windows.memory.cpp
// (the C runtime's _heapmin).
#pragma once

namespace parcelo::platform {

// Hands what the allocator holds free back to the system, so that a long-lived backend does not
// keep the peak of a finished backup.
void give_back_free_memory();

}  // namespace parcelo::platform
