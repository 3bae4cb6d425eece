/*
 * Asks glibc to return free heap memory to the system.
 */
#include <malloc.h>

#include "platform/memory.hpp"

namespace parcelo::platform {

void give_back_free_memory() { ::malloc_trim(0); }

}  // namespace parcelo::platform
