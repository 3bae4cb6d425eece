// The write probe on Linux: mkstemp creates the file with O_EXCL, mode 0600.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/write_probe.hpp"

namespace parcelo::platform {

common::Result<void> probe_writable(const std::filesystem::path& folder,
                                    const std::string& prefix) {
    std::string probe = (folder / (prefix + "XXXXXX")).string();
    int fd = ::mkstemp(probe.data());
    if (fd < 0) return common::make_error(std::strerror(errno), errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

}  // namespace parcelo::platform
