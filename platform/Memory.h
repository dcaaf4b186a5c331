#pragma once

// Memory the program freed but its allocator still keeps.
namespace platform {

// Hands the freed pages of the allocator's arenas back to the system: a
// sweep of a million addresses frees much at its end, and a daily sweep in a
// long-lived process should not keep it (malloc_trim on glibc; on Windows
// the C runtime's heap gives its free blocks back).
void returnFreedMemory();

}  // namespace platform
