/*
 * Gives the C runtime's freed heap memory back to the system.
 */
#include "platform/Memory.h"

#include <malloc.h>

namespace platform {

void returnFreedMemory()
{
    _heapmin();
}

}  // namespace platform
