/*
 * Asks the C runtime to release unused heap memory to the system.
 */
#include <malloc.h>

#include "platform/memory.hpp"

namespace parcelo::platform {

void give_back_free_memory() { ::_heapmin(); }

}  // namespace parcelo::platform
