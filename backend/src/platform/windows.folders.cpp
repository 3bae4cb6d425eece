// The Windows side of folders.hpp.
// windows.h before the shell header, which needs what it defines.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/folders.hpp"
#include "platform/windows.text.hpp"

namespace parcelo::platform {

using windows::api_path;

namespace {

// The program's names are UTF-8; a std::string path on Windows would be read in the ANSI code
// page.
std::filesystem::path child(const std::filesystem::path& dir, const std::string& name) {
    return dir / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace

bool make_folder(const std::filesystem::path& path) {
    return CreateDirectoryW(api_path(path).c_str(), nullptr) || windows::failed();
}

Folder& Folder::operator=(Folder&& o) noexcept {
    if (this != &o) {
        if (m_fd >= 0) _close(m_fd);
        m_fd = std::exchange(o.m_fd, -1);
        m_path = std::move(o.m_path);
    }
    return *this;
}

Folder::~Folder() {
    if (m_fd >= 0) _close(m_fd);
}

Folder Folder::open(const std::filesystem::path& path) {
    Folder f;
    const std::wstring p = api_path(path);
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        windows::failed();
        return f;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return f;
    }
    // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS; the handle keeps no one from
    // renaming or removing it.
    HANDLE h = CreateFileW(p.c_str(), FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        windows::failed();
        return f;
    }
    f.m_fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY);
    if (f.m_fd < 0) CloseHandle(h);
    if (f.m_fd >= 0) f.m_path = path;
    return f;
}

bool Folder::sync() const { return true; }

File Folder::create_new(const std::string& name, Access access) const {
    return File::create_new(child(m_path, name), access);
}

File Folder::open_read(const std::string& name) const {
    return File::open_read(child(m_path, name));
}

bool Folder::has(const std::string& name) const {
    return GetFileAttributesW(api_path(child(m_path, name)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Folder::rename_noreplace(const std::string& from, const std::string& to) const {
    return platform::rename_noreplace(child(m_path, from), child(m_path, to));
}

std::optional<std::filesystem::path> account_home() {
    PWSTR found = nullptr;
    std::optional<std::filesystem::path> home;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &found)) && found && *found)
        home = std::filesystem::path(found);
    CoTaskMemFree(found);
    return home;
}

}  // namespace parcelo::platform
