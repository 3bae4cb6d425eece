// The Windows side of files.hpp: CreateFileW handles in binary mode under C runtime descriptors,
// paths in the long-path form, errors mapped to errno.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/files.hpp"
#include "platform/windows.text.hpp"

namespace parcelo::platform {
namespace {

using windows::api_path;
using windows::failed;

// The descriptor goes on owning the handle, so callers must not close what they get here. A bad
// descriptor gives INVALID_HANDLE_VALUE.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Every opening lets other openings read, write, rename and remove the file meanwhile, as POSIX
// does; the handle is never inherited (what O_CLOEXEC says on Linux).
File open_file(const std::filesystem::path& path, DWORD access, DWORD disposition,
               DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    HANDLE h = CreateFileW(api_path(path).c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failed();
        return File();
    }
    // The descriptor's mode follows from the access rights: read_write gives _O_RDWR, append has
    // no GENERIC_READ and gives _O_WRONLY. _O_BINARY keeps the runtime from translating line ends.
    const int mode = _O_BINARY | ((access & GENERIC_WRITE) || (access & FILE_APPEND_DATA)
                                      ? ((access & GENERIC_READ) ? _O_RDWR : _O_WRONLY)
                                      : _O_RDONLY);
    // On success the descriptor takes over the handle, and _close ends both. Only when this fails
    // is the handle still ours to close.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), mode);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return File(fd);
}

DWORD access_of(Access access) {
    switch (access) {
        case Access::write:
            return GENERIC_WRITE;
        // Without FILE_WRITE_DATA every write goes to the end, as with O_APPEND.
        case Access::append:
            // FILE_READ_ATTRIBUTES is the right that info() needs to query the file through this
            // handle.
            return FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
        case Access::read_write:
            return GENERIC_READ | GENERIC_WRITE;
    }
    return GENERIC_WRITE;
}

// Splits the offset into the two 32-bit halves the API wants: 0x100000005 becomes Offset 5 and
// OffsetHigh 1.
OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

// A positional call moves a synchronous handle's file position; POSIX's does not, and the
// engine mixes both on one file.
class KeepPosition {
public:
    explicit KeepPosition(HANDLE h) : m_h(h) {
        // A move by zero from the current position changes nothing and reports that position in
        // m_at.
        m_ok = SetFilePointerEx(h, LARGE_INTEGER{}, &m_at, FILE_CURRENT) != 0;
    }
    ~KeepPosition() {
        // Skipped when the position could not be read, as m_at would then send the file back to
        // its start.
        if (m_ok) SetFilePointerEx(m_h, m_at, nullptr, FILE_BEGIN);
    }
    KeepPosition(const KeepPosition&) = delete;
    KeepPosition& operator=(const KeepPosition&) = delete;

private:
    HANDLE m_h;
    LARGE_INTEGER m_at{};
    bool m_ok = false;
};

// ReadFile and WriteFile count in 32 bits, so one call moves at most 1 GiB. A write of 2.5 GiB
// takes at least three rounds of the caller's loop.
DWORD chunk(std::size_t n) { return static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)); }

// Process id, tick count and a shared counter make a clash unlikely, not impossible;
// probe_writable relies on CREATE_NEW to notice one.
std::wstring unique_suffix(unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    wchar_t text[64];
    swprintf(text, 64, L"%lx%llx%x", GetCurrentProcessId(),
             static_cast<unsigned long long>(GetTickCount64()), counter++ + attempt);
    return text;
}

}  // namespace

File File::create_new(const std::filesystem::path& path, Access access, Readers, Links) {
    // CREATE_NEW fails on a link as on any other name, so there is no link to follow.
    return open_file(path, access_of(access), CREATE_NEW);
}

File File::create_or_truncate(const std::filesystem::path& path) {
    return open_file(path, GENERIC_WRITE, CREATE_ALWAYS);
}

File File::open_read(const std::filesystem::path& path, Links links) {
    if (links == Links::follow) return open_file(path, GENERIC_READ, OPEN_EXISTING);
    // Opens a link itself instead of its target. The attributes are then read from the open
    // handle, not from the path, so the file checked is the file returned.
    File f = open_file(path, GENERIC_READ, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION info{};
    if (f.valid() && GetFileInformationByHandle(handle_of(f.fd()), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        errno = ELOOP;
        return File();
    }
    return f;
}

File File::open_read_write(const std::filesystem::path& path) {
    return open_file(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
}

bool File::close() {
    if (m_fd < 0) return true;
    // m_fd is cleared before the result is known, so even after a failed _close the descriptor is
    // not closed again.
    return _close(std::exchange(m_fd, -1)) == 0;
}

bool File::write_all_at(std::string_view bytes, std::uint64_t offset) {
    HANDLE h = handle_of(m_fd);
    KeepPosition keep(h);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The offset moves on with what was written, so a short write continues where it stopped.
        OVERLAPPED o = at(offset + done);
        DWORD n = 0;
        if (!WriteFile(h, bytes.data() + done, chunk(bytes.size() - done), &n, &o)) return failed();
        done += n;
    }
    return true;
}

std::int64_t File::read(char* into, std::size_t n) {
    DWORD got = 0;
    // Reads at the file's own position and advances it; the end of the file gives 0. It may return
    // less than n, so callers must go by the returned count.
    if (ReadFile(handle_of(m_fd), into, chunk(n), &got, nullptr)) return got;
    failed();
    return -1;
}

std::int64_t File::read_at(char* into, std::size_t n, std::uint64_t offset) const {
    HANDLE h = handle_of(m_fd);
    KeepPosition keep(h);
    OVERLAPPED o = at(offset);
    DWORD got = 0;
    if (ReadFile(h, into, chunk(n), &got, &o)) return got;
    // A positional read at or past the end fails with this error instead of succeeding with no
    // bytes; 0 makes it look like read() at the end.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    failed();
    return -1;
}

bool File::resize(std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    // Sets the length through the handle without moving the file position, which SetEndOfFile
    // would require.
    return SetFileInformationByHandle(handle_of(m_fd), FileEndOfFileInfo, &end, sizeof end) ||
           failed();
}

void File::start_write_back() {}

bool File::flush() { return FlushFileBuffers(handle_of(m_fd)) || failed(); }

// Falls back on the full flush, which writes out the metadata along with the data.
bool File::flush_data() { return flush(); }

// Offset 0 with both length halves at MAXDWORD covers the whole file. If another handle holds the
// lock the call fails at once instead of waiting.
bool File::try_lock() {
    OVERLAPPED o{};
    return LockFileEx(handle_of(m_fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                      MAXDWORD, MAXDWORD, &o) ||
           failed();
}

std::optional<FileInfo> File::info() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle_of(m_fd), &info)) {
        failed();
        return std::nullopt;
    }
    return FileInfo{(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0, true, false};
}

bool File::restrict_to_owner() { return true; }

bool write_all(int fd, std::string_view bytes) {
    HANDLE h = handle_of(fd);
    // The descriptor comes straight from the caller, so a bad one is caught here and reported as
    // EBADF.
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        // Without an OVERLAPPED the write goes to the file's own position and advances it, unlike
        // write_all_at.
        if (!WriteFile(h, bytes.data() + done, chunk(bytes.size() - done), &n, nullptr))
            return failed();
        done += n;
    }
    return true;
}

bool rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Leaving out MOVEFILE_REPLACE_EXISTING makes an existing target an error.
    // MOVEFILE_COPY_ALLOWED is left out too, so a move to another volume fails and never turns
    // into a copy.
    return MoveFileExW(api_path(from).c_str(), api_path(to).c_str(), MOVEFILE_WRITE_THROUGH) ||
           failed();
}

bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(api_path(from).c_str(), api_path(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
           failed();
}

bool link_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // CreateHardLinkW takes the new name first, hence the swapped order; it fails if that name
    // exists.
    return CreateHardLinkW(api_path(to).c_str(), api_path(from).c_str(), nullptr) || failed();
}

bool remove_file(const std::filesystem::path& path) {
    return DeleteFileW(api_path(path).c_str()) || failed();
}

std::size_t open_files_limit() { return 8192; }

void reserve_descriptors(std::size_t) {}

bool restrict_to_owner(const std::filesystem::path&) { return true; }

common::Result<void> probe_writable(const std::filesystem::path& folder,
                                    const std::string& prefix) {
    const std::wstring base = windows::api_path(folder) + L"\\" + std::filesystem::path(prefix).wstring();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // FILE_FLAG_DELETE_ON_CLOSE removes the probe when its handle closes, so it needs no
        // separate delete.
        HANDLE h =
            CreateFileW((base + unique_suffix(attempt)).c_str(), GENERIC_WRITE, 0, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return {};
        }
        DWORD err = GetLastError();
        // Only a name clash is worth another attempt; an error such as access denied is the answer
        // the probe is after and ends the loop.
        if (err != ERROR_FILE_EXISTS) return common::make_error(windows::system_message(err), err);
    }
    return common::make_error(windows::system_message(ERROR_FILE_EXISTS), ERROR_FILE_EXISTS);
}

}  // namespace parcelo::platform
