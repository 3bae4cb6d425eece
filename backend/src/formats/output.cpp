#include "formats/output.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "formats/safe_name.hpp"

namespace parcelo::formats {
namespace fs = std::filesystem;

namespace {

std::string lower(const std::string& s) {
    std::string out = s;
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

common::Error sys_error(const std::string& what) {
    return common::make_error(what + ": " + std::strerror(errno));
}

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

int rename_noreplace(const fs::path& from, const fs::path& to) {
    return static_cast<int>(
        syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

}  // namespace

Output::Output(Output&& o) noexcept { *this = std::move(o); }

Output& Output::operator=(Output&& o) noexcept {
    if (this != &o) {
        if (m_root_fd >= 0) ::close(m_root_fd);
        m_root = std::move(o.m_root);
        m_root_fd = o.m_root_fd;
        o.m_root_fd = -1;
        m_taken = std::move(o.m_taken);
        m_renames = std::move(o.m_renames);
        m_last_named = std::move(o.m_last_named);
        m_named_otherwise = std::move(o.m_named_otherwise);
        m_temp_serial = o.m_temp_serial;
        m_naming_gate = std::move(o.m_naming_gate);
    }
    return *this;
}

Output::~Output() {
    if (m_root_fd >= 0) ::close(m_root_fd);
}

common::Result<Output> Output::create(const fs::path& destination, const std::string& account,
                                      std::chrono::system_clock::time_point started) {
    std::time_t t = std::chrono::system_clock::to_time_t(started);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string base = run_prefix(account) + stamp;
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
    out.m_root_fd = ::open(out.m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (out.m_root_fd < 0) return sys_error("Cannot open " + out.m_root.string());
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
        if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) {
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
    for (int n = 1;; ++n) {
        std::string name =
            n == 1 ? safe + safe_ext : safe + " (" + std::to_string(n) + ")" + safe_ext;
        // Windows folds case: "A.eml" and "a.eml" are one file there.
        if (taken.count(lower(name))) continue;
        std::error_code ec;
        if (fs::exists(dir / name, ec)) continue;
        taken.insert(lower(name));
        return dir / name;
    }
}

fs::path Output::temp_name(const fs::path& dir) {
    std::lock_guard lock(m_mutex);
    return dir / (".parcelo-" + std::to_string(++m_temp_serial) + ".part");
}

void Output::rename_later(fs::path tmp, fs::path final) {
    std::lock_guard lock(m_mutex);
    m_last_named = final;
    m_renames.emplace_back(std::move(tmp), std::move(final));
}

fs::path Output::named(const fs::path& final) const {
    std::lock_guard lock(m_mutex);
    auto it = m_named_otherwise.find(final);
    return it == m_named_otherwise.end() ? final : it->second;
}

common::Result<void> Output::sync() {
    std::lock_guard lock(m_mutex);
    if (syncfs(m_root_fd) != 0) return sys_error("Cannot flush " + m_root.string() + " to disk");
    if (m_renames.empty()) return {};
    std::set<fs::path> dirs;
    for (auto& [tmp, final] : m_renames) {
        fs::path target = final;
        // The name was reserved; something outside this run may still have taken it.
        for (int n = 2; rename_noreplace(tmp, target) != 0; ++n) {
            if (errno != EEXIST) return sys_error("Cannot rename " + tmp.string());
            target = final.parent_path() / (final.stem().string() + " (" + std::to_string(n) + ")" +
                                            final.extension().string());
        }
        if (target != final) m_named_otherwise[final] = target;
        dirs.insert(final.parent_path());
    }
    m_renames.clear();
    for (const auto& d : dirs) {
        int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return sys_error("Cannot open " + d.string());
        int rc = ::fsync(fd);
        ::close(fd);
        if (rc != 0) return sys_error("Cannot flush " + d.string() + " to disk");
    }
    return {};
}

}  // namespace parcelo::formats
