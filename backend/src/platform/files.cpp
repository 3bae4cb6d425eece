// What File does alike on every platform, on top of the platform's close() and write_all().
#include "platform/files.hpp"

namespace parcelo::platform {

File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        close();
        m_fd = std::exchange(o.m_fd, -1);
    }
    return *this;
}

File::~File() { close(); }

bool File::write_all(std::string_view bytes) { return platform::write_all(m_fd, bytes); }

}  // namespace parcelo::platform
