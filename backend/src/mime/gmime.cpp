#include "mime/gmime.hpp"

#include <gmime/gmime.h>

#include <mutex>

namespace parcelo::mime {

void ensure_initialized() {
    // g_mime_init keeps a plain counter: two threads starting it at once would race.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

}  // namespace parcelo::mime
