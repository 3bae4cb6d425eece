#include "formats/output.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <common/ascii.hpp>
#include <common/date_text.hpp>
#include <cstring>
#include <ctime>

#include "formats/new_file.hpp"
#include "formats/safe_name.hpp"

namespace parcelo::formats {
namespace fs = std::filesystem;

namespace {

// What the name of every run folder of `account` starts with.
std::string run_prefix(const std::string& account) { return safe_component(account, 100) + "_"; }

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// "<YYYYMMDD>-<HHMMSS>", then nothing or " (<n>)": the rest of a run folder's name.
bool run_suffix(std::string_view s) {
    if (s.size() < 15 || !all_digits(s.substr(0, 8)) || s[8] != '-' ||
        !all_digits(s.substr(9, 6))) {
        return false;
    }
    std::string_view rest = s.substr(15);
    return rest.empty() || (rest.size() > 3 && rest.substr(0, 2) == " (" && rest.back() == ')' &&
                            all_digits(rest.substr(2, rest.size() - 3)));
}

common::Error sys_error(const std::string& what) {
    int code = disk_full_errno(errno) ? kDiskFull : 0;
    return common::make_error(what + ": " + std::strerror(errno), code);
}

// In the root of a run folder while its run goes on (locked by it): a run folder that holds
// this mark unlocked belongs to a run that was killed.
constexpr const char* kRunningMark = ".parcelo-running";

// The temporary names of this program: Output::temp_name()'s and the spools' (mime::Spool).
bool temporary_name(std::string_view name) {
    auto ends = [&](std::string_view s) {
        return name.size() >= s.size() && name.substr(name.size() - s.size()) == s;
    };
    if (name.rfind(".parcelo-spool-", 0) == 0) return ends(".tmp");
    if (name.rfind(".parcelo-", 0) != 0 || !ends(".part")) return false;
    return all_digits(name.substr(9, name.size() - 9 - 5));
}

// Locks the mark of the run folder `root`, made when `create`; -1 when missing or locked.
int lock_mark(const fs::path& root, bool create) {
    fs::path mark = root / kRunningMark;
    int fd = ::open(mark.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0), 0644);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int rename_noreplace(const fs::path& from, const fs::path& to) {
    return static_cast<int>(
        syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

}  // namespace

Output::Output(Output&& o) noexcept { *this = std::move(o); }

Output& Output::operator=(Output&& o) noexcept {
    if (this != &o) {
        remove_temps();
        m_root = std::move(o.m_root);
        m_running_fd = std::exchange(o.m_running_fd, -1);
        m_taken = std::move(o.m_taken);
        m_next_number = std::move(o.m_next_number);
        m_probes = o.m_probes;
        m_temps = std::move(o.m_temps);
        m_new_dirs = std::move(o.m_new_dirs);
        m_renames = std::move(o.m_renames);
        m_named_otherwise = std::move(o.m_named_otherwise);
        m_temp_serial = o.m_temp_serial;
        m_naming_gate = std::move(o.m_naming_gate);
    }
    return *this;
}

Output::~Output() { remove_temps(); }

// What never got its final name is of no use to anyone: a failed run must not leave it
// filling the destination.
void Output::remove_temps() {
    bool left = false;
    // A temporary name may be a folder (an HTML page's attachments), files and all.
    for (const auto& t : m_temps) {
        std::error_code ec;
        fs::remove_all(t, ec);
        left |= bool(ec);
    }
    m_temps.clear();
    if (m_running_fd < 0) return;
    if (!left) ::unlink((m_root / kRunningMark).c_str());
    ::close(m_running_fd);
    m_running_fd = -1;
}

common::Result<Output> Output::create(const fs::path& destination, const std::string& account,
                                      std::chrono::system_clock::time_point started) {
    const std::tm local = common::local_clock_fields(std::chrono::system_clock::to_time_t(started));
    std::string base = run_prefix(account) + common::compact_date_time(local);
    Output out;
    std::error_code ec;
    fs::create_directories(destination, ec);
    for (int n = 1; n < 1000; ++n) {
        fs::path p = destination / (n == 1 ? base : base + " (" + std::to_string(n) + ")");
        if (::mkdir(p.c_str(), 0755) == 0) {
            out.m_root = p;
            break;
        }
        if (errno != EEXIST) return sys_error("Cannot create the backup folder " + p.string());
    }
    if (out.m_root.empty())
        return common::make_error("Cannot find a free name for the backup folder in " +
                                  destination.string());
    out.m_running_fd = lock_mark(out.m_root, true);
    if (out.m_running_fd < 0) return sys_error("Cannot write in " + out.m_root.string());
    out.m_new_dirs.insert(out.m_root);
    return out;
}

bool Output::holds_runs(const fs::path& destination, const std::string& account) {
    std::string prefix = run_prefix(account);
    std::error_code ec;
    for (fs::directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code type_ec;
        if (name.rfind(prefix, 0) == 0 &&
            run_suffix(std::string_view(name).substr(prefix.size())) && it->is_directory(type_ec)) {
            return true;
        }
    }
    return false;
}

common::Result<fs::path> Output::folder(const std::vector<std::string>& segments) {
    std::lock_guard lock(m_mutex);
    fs::path p = m_root;
    for (const auto& s : segments) {
        std::string safe = safe_component(s, 100);
        // Two server folders whose safe names collide ("a:b" and "a_b") share a folder; the
        // file names inside never collide (reserve()).
        p /= safe;
        if (::mkdir(p.c_str(), 0755) == 0) {
            m_new_dirs.insert(p);
        } else if (errno != EEXIST) {
            return sys_error("Cannot create the folder " + p.string());
        }
    }
    return p;
}

fs::path Output::reserve(const fs::path& dir, const std::string& stem, const std::string& ext) {
    if (m_naming_gate) m_naming_gate();
    std::lock_guard lock(m_mutex);
    auto& taken = m_taken[dir];
    std::string safe = safe_component(stem, 140);
    // Extensions can come from a message (an attachment's name): safe like the stem.
    std::string safe_ext = safe_extension(ext, 20);
    // Numbers below the one found last for this stem are all taken (names are only ever
    // added): many messages with one date and subject do not try them all again.
    int& next = m_next_number[dir][common::ascii_lower(safe) + "|" + common::ascii_lower(safe_ext)];
    for (int n = std::max(next, 1);; ++n) {
        ++m_probes;
        std::string name =
            n == 1 ? safe + safe_ext : safe + " (" + std::to_string(n) + ")" + safe_ext;
        // Windows folds case: "A.eml" and "a.eml" are one file there.
        if (taken.count(common::ascii_lower(name))) continue;
        std::error_code ec;
        if (fs::exists(dir / name, ec)) continue;
        taken.insert(common::ascii_lower(name));
        next = n + 1;
        return dir / name;
    }
}

fs::path Output::temp_name(const fs::path& dir) {
    std::lock_guard lock(m_mutex);
    fs::path p = dir / (".parcelo-" + std::to_string(++m_temp_serial) + ".part");
    m_temps.insert(p);
    return p;
}

void Output::rename_later(fs::path tmp, fs::path final) {
    std::lock_guard lock(m_mutex);
    m_renames.emplace_back(std::move(tmp), std::move(final));
}

fs::path Output::named(const fs::path& final) const {
    std::lock_guard lock(m_mutex);
    auto it = m_named_otherwise.find(final);
    return it == m_named_otherwise.end() ? final : it->second;
}

common::Result<void> Output::sync() {
    std::lock_guard lock(m_mutex);
    if (auto d = make_durable(); !d) return d;
    std::set<fs::path> dirs;
    for (const auto& d : m_new_dirs) dirs.insert(d.parent_path());
    m_new_dirs.clear();
    for (auto& [tmp, final] : m_renames) {
        fs::path target = final;
        // The name was reserved; something outside this run may still have taken it.
        for (int n = 2; rename_noreplace(tmp, target) != 0; ++n) {
            if (errno != EEXIST) return sys_error("Cannot rename " + tmp.string());
            target = final.parent_path() / (final.stem().string() + " (" + std::to_string(n) + ")" +
                                            final.extension().string());
        }
        m_temps.erase(tmp);
        if (target != final) m_named_otherwise[final] = target;
        dirs.insert(final.parent_path());
    }
    m_renames.clear();
    return flush_folders(dirs);
}

// Every temporary file's write-back starts before the first wait, so the disk sees them as
// one batch; only this run's files are flushed, never the whole file system.
common::Result<void> Output::make_durable() {
    for (auto it = m_temps.begin(); it != m_temps.end();) {
        int fd = ::open(it->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {  // a write that failed took its file away
            it = m_temps.erase(it);
            continue;
        }
        if (fd < 0) return file_error("open", *it);
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close(fd);
        ++it;
    }
    for (const auto& t : m_temps) {
        int fd = ::open(t.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return file_error("open", t);
        int rc = ::fsync(fd);
        ::close(fd);
        if (rc != 0) return file_error("flush", t);
    }
    return {};
}

common::Result<void> Output::flush_folders(const std::set<fs::path>& dirs) {
    for (const auto& d : dirs) {
        int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return sys_error("Cannot open " + d.string());
        int rc = ::fsync(fd);
        ::close(fd);
        if (rc != 0) return sys_error("Cannot flush " + d.string() + " to disk");
    }
    return {};
}

std::size_t Output::remove_leftovers(const fs::path& destination, const std::string& account) {
    std::string prefix = run_prefix(account);
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0 || !run_suffix(std::string_view(name).substr(prefix.size())))
            continue;
        int fd = lock_mark(it->path(), false);
        if (fd < 0) continue;  // finished cleanly, or still going
        std::error_code walk_ec;
        for (fs::recursive_directory_iterator f(it->path(), walk_ec), fend; !walk_ec && f != fend;
             f.increment(walk_ec)) {
            if (!temporary_name(f->path().filename().string())) continue;
            // A temporary folder (an HTML page's attachments) goes with what it holds.
            std::error_code rm_ec;
            if (f->is_directory(rm_ec)) {
                f.disable_recursion_pending();
                removed += fs::remove_all(f->path(), rm_ec) > 0;
            } else if (f->is_regular_file(rm_ec) && fs::remove(f->path(), rm_ec)) {
                ++removed;
            }
        }
        if (!walk_ec) ::unlink((it->path() / kRunningMark).c_str());
        ::close(fd);
    }
    return removed;
}

}  // namespace parcelo::formats
