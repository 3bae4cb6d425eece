// The engine's files behind one seam: created new and never over another, written, read at an
// offset, flushed to disk, renamed without replacing, removed. Linux: linux.files.cpp; Windows:
// windows.files.cpp (binary mode always, UTF-16 paths in the long-path form). What each call
// does on Windows is said next to it.
//
// A call that fails says so (false, -1 or an invalid File) and leaves errno set, in POSIX's
// terms on every platform (Windows' error codes are mapped: a full disk is ENOSPC, a taken name
// EEXIST), so callers word their errors and detect a full disk one way.
#pragma once

#include <common/result.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace parcelo::platform {

// How a new file is opened.
enum class Access { write, append, read_write };
// Who may read a new file: everyone (0644) or its owner alone (0600). Windows: the folder's
// inherited permissions either way.
enum class Readers { everyone, owner };
// Whether opening follows a symbolic link at the last component (O_NOFOLLOW; Windows: a
// reparse point is refused with ELOOP).
enum class Links { follow, refuse };

// What fstat tells about an open file, as far as the engine asks.
struct FileInfo {
    bool regular = false;
    // Windows: always true and false (a file's owner there is an ACL question).
    bool owned_by_user = false;
    bool open_to_others = false;  // group or others have any permission
};

// An open file, closed with the object. Movable, not copyable. Its descriptor is one of the C
// runtime's (Windows: _open_osfhandle over the CreateFileW handle, binary mode), so writers that
// take a descriptor (GMime, cairo, the containers) write through it.
class File {
public:
    File() = default;
    explicit File(int fd) : m_fd(fd) {}
    File(File&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Creates `path`, which must not exist (O_EXCL; Windows CREATE_NEW): EEXIST when it does.
    static File create_new(const std::filesystem::path& path, Access access,
                           Readers readers = Readers::everyone, Links links = Links::follow);
    // For writing: created when missing, emptied when present (O_TRUNC; Windows CREATE_ALWAYS).
    static File create_or_truncate(const std::filesystem::path& path);
    static File open_read(const std::filesystem::path& path, Links links = Links::follow);
    // An existing file, for reading and writing (neither created nor truncated).
    static File open_read_write(const std::filesystem::path& path);

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // Hands the descriptor to the caller, who closes it.
    int release() { return std::exchange(m_fd, -1); }
    // Closes now; false when the close reports an error (a delayed write that failed).
    bool close();

    // Writes all of `bytes` at the file position (again after an interrupted write).
    bool write_all(std::string_view bytes);
    // Writes all of `bytes` at `offset`, the file position unchanged. Windows: WriteFile with
    // the offset in OVERLAPPED.
    bool write_all_at(std::string_view bytes, std::uint64_t offset);
    // Up to `n` bytes at the file position: how many (0 at the end), -1 on error.
    std::int64_t read(char* into, std::size_t n);
    // Up to `n` bytes at `offset` in one read: how many (0 at the end), -1 on error. Windows:
    // ReadFile with the offset in OVERLAPPED.
    std::int64_t read_at(char* into, std::size_t n, std::uint64_t offset) const;
    // Sets the size (ftruncate; Windows SetFileInformationByHandle with the end of file).
    bool resize(std::uint64_t size);

    // Starts writing the file's data back without waiting, so that many files reach the disk as
    // one batch before flush() waits for each (sync_file_range). Windows: nothing to start;
    // flush() does it all.
    void start_write_back();
    // Data and metadata on disk (fsync; Windows FlushFileBuffers, which needs a File opened for
    // writing: one from open_read() cannot be flushed there).
    bool flush();
    // Data and what reading it back needs (fdatasync; Windows FlushFileBuffers).
    bool flush_data();

    // Takes an exclusive lock without waiting (flock; Windows LockFileEx with
    // LOCKFILE_FAIL_IMMEDIATELY): false when another holds it. Released with the file.
    bool try_lock();
    std::optional<FileInfo> info() const;
    // Takes every permission from group and others (fchmod 0600). Windows: nothing.
    bool restrict_to_owner();

private:
    int m_fd = -1;
};

// Writes all of `bytes` to the descriptor `fd` (one of File's, or one a library handed over).
bool write_all(int fd, std::string_view bytes);

// Gives `from` the name `to` only when `to` does not exist: EEXIST when it does, and nothing
// changes (renameat2 with RENAME_NOREPLACE; Windows MoveFileExW without
// MOVEFILE_REPLACE_EXISTING, with MOVEFILE_WRITE_THROUGH). Files and folders alike.
bool rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Gives `from` the name `to`, replacing a file there (rename; Windows MoveFileExW with
// MOVEFILE_REPLACE_EXISTING).
bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// A second name `to` for the file `from`, which keeps its own: EEXIST when `to` exists (link;
// Windows CreateHardLinkW).
bool link_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file, not a folder (unlink; Windows DeleteFileW).
bool remove_file(const std::filesystem::path& path);
// How many descriptors this process may have open at once (the soft RLIMIT_NOFILE; Windows: the
// C runtime's 8192).
std::size_t open_files_limit();
// Makes room for `count` descriptors (at most open_files_limit()) in the process's table now.
// Growing it in a process with several threads waits for all of them to pass a quiescent point
// (milliseconds on a busy machine); the thread that opens the next file past its size would
// wait instead. Windows: nothing (handles have no such table).
void reserve_descriptors(std::size_t count);
// restrict_to_owner() by name (chmod 0600). Windows: nothing.
bool restrict_to_owner(const std::filesystem::path& path);

// Whether a file can be created in `folder`, asked by creating an empty file of a name no other
// file has (it begins with `prefix`) and removing it again. The error's message is the system's
// reason, e.g. "Permission denied". Linux: mkstemp, close, unlink; Windows: CREATE_NEW with
// FILE_FLAG_DELETE_ON_CLOSE on a fresh name.
common::Result<void> probe_writable(const std::filesystem::path& folder, const std::string& prefix);

}  // namespace parcelo::platform
