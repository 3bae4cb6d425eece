#include "formats/output.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <common/ascii.hpp>
#include <common/date_text.hpp>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>

#include "formats/new_file.hpp"
#include "formats/safe_name.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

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

// Whether `p` names an entry of the folder `dir` itself: `dir`, a separator, then a name
// with no separator (the paths reaching here are built by joining, never with a trailing one).
bool in_folder(const fs::path& p, const fs::path& dir) {
    const auto& s = p.native();
    const auto& d = dir.native();
    if (s.size() <= d.size() + 1 || s.compare(0, d.size(), d) != 0) return false;
    auto rest = std::basic_string_view<fs::path::value_type>(s).substr(d.size());
    auto is_sep = [](fs::path::value_type c) {
        return c == '/' || c == fs::path::preferred_separator;
    };
    if (!is_sep(rest[0])) return false;
    rest.remove_prefix(1);
    return std::none_of(rest.begin(), rest.end(), is_sep);
}

common::Error sys_error(const std::string& what) {
    int code = disk_full_errno(errno) ? kDiskFull : 0;
    return common::make_error(what + ": " + std::strerror(errno), code);
}

// Descriptors an Output keeps at most: files from their write to the next sync (one batch of
// messages between syncs fits), and the run's folders; beyond them, names are used by path.
// Files take an eighth of what the process may open at most, leaving the rest to the other
// jobs, connections and databases.
std::size_t kept_files_limit() {
    static const std::size_t limit =
        std::clamp<std::size_t>(platform::open_files_limit() / 8, 16, 512);
    return limit;
}
constexpr std::size_t kKeptFolders = 64;
// Files made ahead (make_spares()) at most: a few, and no more than a quarter of the files.
std::size_t spares_limit() { return std::min<std::size_t>(64, kept_files_limit() / 4); }

// In the root of a run folder while its run goes on (locked by it): a run folder that holds
// this mark unlocked belongs to a run that was killed.
constexpr const char* kRunningMark = ".parcelo-running";

// Names are UTF-8 in the engine; std::filesystem takes a std::string in the system's narrow code
// page on Windows, so names become paths and paths become text through u8string.
fs::path utf8_path(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}

std::string utf8_text(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// utf8_text(p.filename()) of a path built by joining a name to a folder; where paths are UTF-8
// already, without making a path of the name first (this runs several times per message).
// A template, so that the branch for the other kind of path is not compiled (Windows' paths
// are UTF-16).
template <class Path>
std::string leaf_text(const Path& p) {
    if constexpr (std::is_same_v<typename Path::value_type, char>) {
        const std::string& s = p.native();
        return s.substr(s.find_last_of('/') + 1);
    } else {
        return utf8_text(p.filename());
    }
}

// The temporary names of this program: Output::temp_name()'s and the spools' (mime::Spool).
bool temporary_name(std::string_view name) {
    auto ends = [&](std::string_view s) {
        return name.size() >= s.size() && name.substr(name.size() - s.size()) == s;
    };
    if (name.rfind(".parcelo-spool-", 0) == 0) return ends(".tmp");
    if (name.rfind(".parcelo-", 0) != 0 || !ends(".part")) return false;
    return all_digits(name.substr(9, name.size() - 9 - 5));
}

// Locks the mark of the run folder `root`, made when `create`; invalid when missing or locked.
platform::File lock_mark(const fs::path& root, bool create) {
    fs::path mark = root / kRunningMark;
    auto file = create ? platform::File::create_new(mark, platform::Access::read_write)
                       : platform::File::open_read_write(mark);
    if (!file.valid() || !file.try_lock()) return {};
    return file;
}

}  // namespace

std::size_t Output::descriptors_kept() {
    return kept_files_limit() + kKeptFolders + spares_limit();
}

Output::Output(Output&& o) noexcept { *this = std::move(o); }

Output& Output::operator=(Output&& o) noexcept {
    if (this != &o) {
        remove_temps();
        m_root = std::move(o.m_root);
        m_running = std::move(o.m_running);
        m_taken = std::move(o.m_taken);
        m_next_number = std::move(o.m_next_number);
        m_probes = o.m_probes;
        m_reopened = o.m_reopened;
        m_temps = std::move(o.m_temps);
        m_open_temps = std::exchange(o.m_open_temps, 0);
        m_folders = std::move(o.m_folders);
        m_made = std::move(o.m_made);
        m_new_dirs = std::move(o.m_new_dirs);
        m_renames = std::move(o.m_renames);
        m_named_otherwise = std::move(o.m_named_otherwise);
        m_temp_serial = o.m_temp_serial;
        m_spares = std::move(o.m_spares);
        m_spare_dir = std::move(o.m_spare_dir);
        m_spares_in = std::move(o.m_spares_in);
        m_naming_gate = std::move(o.m_naming_gate);
        m_owner = std::move(o.m_owner);
    }
    return *this;
}

Output::~Output() { remove_temps(); }

// What never got its final name is of no use to anyone: a failed run must not leave it
// filling the destination.
void Output::remove_temps() {
    bool left = false;
    // A temporary name may be a folder (an HTML page's attachments), files and all.
    for (auto& [key, temp] : m_temps) {
        temp.file.close();
        std::error_code ec;
        fs::remove_all(temp.path, ec);
        left |= bool(ec);
    }
    m_temps.clear();
    m_open_temps = 0;
    drop(m_spares);
    if (!m_running.valid()) return;
    if (!left) platform::remove_file(m_root / kRunningMark);
    m_running.close();
}

common::Result<Output> Output::create(const fs::path& destination, const std::string& account,
                                      std::chrono::system_clock::time_point started) {
    const std::tm local = common::local_clock_fields(std::chrono::system_clock::to_time_t(started));
    std::string base = run_prefix(account) + common::compact_date_time(local);
    Output out;
    std::error_code ec;
    fs::create_directories(destination, ec);
    for (int n = 1; n < 1000; ++n) {
        fs::path p = destination / utf8_path(n == 1 ? base : base + " (" + std::to_string(n) + ")");
        if (platform::make_folder(p)) {
            out.m_root = p;
            break;
        }
        if (errno != EEXIST) return sys_error("Cannot create the backup folder " + utf8_text(p));
    }
    if (out.m_root.empty())
        return common::make_error("Cannot find a free name for the backup folder in " +
                                  utf8_text(destination));
    out.m_running = lock_mark(out.m_root, true);
    if (!out.m_running.valid()) return sys_error("Cannot write in " + utf8_text(out.m_root));
    out.m_new_dirs.insert(out.m_root);
    out.keep_folder(out.m_root);
    return out;
}

bool Output::holds_runs(const fs::path& destination, const std::string& account) {
    std::string prefix = run_prefix(account);
    std::error_code ec;
    for (fs::directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = utf8_text(it->path().filename());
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
        p /= utf8_path(safe);
        if (platform::make_folder(p)) {
            m_new_dirs.insert(p);
            keep_folder(p);
        } else if (errno != EEXIST) {
            return sys_error("Cannot create the folder " + utf8_text(p));
        }
    }
    return p;
}

fs::path Output::reserve(const fs::path& dir, const std::string& stem, const std::string& ext) {
    if (m_naming_gate) m_naming_gate();
    std::string safe = safe_component(stem, 140);
    // Extensions can come from a message (an attachment's name): safe like the stem.
    std::string safe_ext = safe_extension(ext, 20);
    const std::string number_key = common::ascii_lower(safe) + "|" + common::ascii_lower(safe_ext);
    const platform::Folder* folder = nullptr;
    bool made = false;
    {
        std::lock_guard lock(m_mutex);
        folder = kept_folder(dir);
        made = m_made.count(dir.native()) > 0;
    }
    for (;;) {
        std::string name = claim_name(dir, safe, safe_ext, number_key);
        // In a folder this run made, every name is this run's: one that something outside
        // the run puts there meanwhile only moves our file to the next free name when it is
        // renamed (rename_all()). Elsewhere a name may be taken on disk already. The look is
        // made outside the lock, the name held meanwhile: a sync renaming in this folder holds
        // the look up, and must not hold up every other call with it.
        std::error_code ec;
        if (made || !(folder ? folder->has(name) : fs::exists(dir / utf8_path(name), ec)))
            return dir / utf8_path(name);
        std::lock_guard lock(m_mutex);
        m_taken[dir.native()].erase(common::ascii_lower(name));  // this run never took it
    }
}

// The first name of "<safe><safe_ext>", "<safe> (2)<safe_ext>"... that this run has not taken,
// taken now.
std::string Output::claim_name(const fs::path& dir, const std::string& safe,
                               const std::string& safe_ext, const std::string& number_key) {
    std::lock_guard lock(m_mutex);
    auto& taken = m_taken[dir.native()];
    // Numbers below the one found last for this stem are all taken (names are only ever
    // added): many messages with one date and subject do not try them all again.
    int& next = m_next_number[dir.native()][number_key];
    for (int n = std::max(next, 1);; ++n) {
        ++m_probes;
        std::string name =
            n == 1 ? safe + safe_ext : safe + " (" + std::to_string(n) + ")" + safe_ext;
        // Windows folds case: "A.eml" and "a.eml" are one file there.
        if (!taken.insert(common::ascii_lower(name)).second) continue;
        next = n + 1;
        return name;
    }
}

fs::path Output::temp_name(const fs::path& dir) {
    std::uint64_t by = owner();
    std::lock_guard lock(m_mutex);
    return next_temp(dir, by);
}

fs::path Output::next_temp(const fs::path& dir, std::uint64_t by) {
    fs::path p = dir / (".parcelo-" + std::to_string(++m_temp_serial) + ".part");
    Temp& temp = m_temps[p.native()];
    temp.path = p;
    temp.owner = by;
    return p;
}

const platform::Folder* Output::kept_folder(const fs::path& dir) const {
    auto it = m_folders.find(dir.native());
    return it == m_folders.end() ? nullptr : &it->second;
}

const platform::Folder* Output::find_folder(const fs::path& dir) const {
    std::lock_guard lock(m_mutex);
    return kept_folder(dir);
}

// Only folders this run made: their paths stay theirs while it goes on.
void Output::keep_folder(const fs::path& dir) {
    m_made.insert(dir.native());
    if (m_folders.size() >= kKeptFolders) return;
    if (auto f = platform::Folder::open(dir); f.valid())
        m_folders.emplace(dir.native(), std::move(f));
}

common::Result<fs::path> Output::write_temp(const fs::path& dir, const FillFile& fill) {
    return fill_temp(dir, [&](platform::File& file, const fs::path&) { return fill(file.fd()); });
}

common::Result<fs::path> Output::write_temp(const fs::path& dir, std::string_view bytes) {
    return fill_temp(dir, [&](platform::File& file, const fs::path& tmp) -> common::Result<void> {
        if (!file.write_all(bytes)) return file_error("write", tmp);
        return {};
    });
}

common::Result<fs::path> Output::fill_temp(const fs::path& dir, const FillTemp& fill) {
    fs::path tmp;
    const platform::Folder* folder = nullptr;
    platform::File file;
    std::uint64_t by = owner();
    {
        std::lock_guard lock(m_mutex);
        if (m_spare_dir.native() != dir.native()) m_spare_dir = dir;
        if (!m_spares.empty() && m_spares_in.native() == dir.native()) {
            tmp = std::move(m_spares.back().path);
            file = std::move(m_spares.back().file);
            m_spares.pop_back();
            Temp& temp = m_temps[tmp.native()];
            temp.path = tmp;
            temp.owner = by;
        } else {
            tmp = next_temp(dir, by);
            folder = kept_folder(dir);  // kept until the Output goes: safe outside the lock
        }
    }
    // Writers on several threads fill their files at once, outside the lock.
    if (!file.valid()) {
        file = folder ? folder->create_new(leaf_text(tmp), platform::Access::write)
                      : platform::File::create_new(tmp, platform::Access::write);
    }
    if (!file.valid()) return file_error("create", tmp);
    auto r = fill(file, tmp);
    std::unique_lock lock(m_mutex);
    if (r && m_open_temps < kept_files_limit()) {
        // A sync that ran while it was being created may have let the name go: it is back.
        Temp& temp = m_temps[tmp.native()];
        if (temp.path.empty()) temp.path = tmp;
        temp.owner = by;
        temp.file = std::move(file);
        ++m_open_temps;
        return tmp;
    }
    lock.unlock();
    if (!file.close() && r) r = file_error("write", tmp);
    if (!r) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return r.error();
    }
    return tmp;
}

std::size_t Output::make_spares(std::size_t count) {
    fs::path dir;
    const platform::Folder* folder = nullptr;
    std::vector<Temp> old;
    std::size_t have = 0;
    {
        std::lock_guard lock(m_mutex);
        folder = kept_folder(m_spare_dir);
        if (m_spares_in.native() != m_spare_dir.native()) {
            old.swap(m_spares);
            m_spares_in = m_spare_dir;
        }
        dir = m_spares_in;
        have = m_spares.size();
    }
    drop(old);
    std::size_t made = 0;
    for (; folder && have + made < std::min(count, spares_limit()); ++made) {
        fs::path tmp;
        {
            std::lock_guard lock(m_mutex);
            tmp = dir / (".parcelo-" + std::to_string(++m_temp_serial) + ".part");
        }
        Temp spare{tmp, folder->create_new(leaf_text(tmp), platform::Access::write)};
        if (!spare.file.valid()) break;  // the writing will meet the same and say so
        std::lock_guard lock(m_mutex);
        if (m_spare_dir.native() != dir.native()) {  // the writing has gone on to another folder
            old.push_back(std::move(spare));
            break;
        }
        m_spares.push_back(std::move(spare));
    }
    drop(old);
    return made;
}

void Output::drop_spares() {
    std::vector<Temp> spares;
    {
        std::lock_guard lock(m_mutex);
        spares.swap(m_spares);
    }
    drop(spares);
}

void Output::drop(std::vector<Temp>& spares) {
    for (auto& spare : spares) {
        spare.file.close();
        platform::remove_file(spare.path);
    }
    spares.clear();
}

platform::File Output::open_temp(const fs::path& tmp) {
    const platform::Folder* folder = nullptr;
    {
        std::lock_guard lock(m_mutex);
        ++m_reopened;
        folder = kept_folder(tmp.parent_path());
    }
    return folder ? folder->open_read(leaf_text(tmp)) : platform::File::open_read(tmp);
}

bool Output::rename_noreplace(const platform::Folder* folder, const fs::path& from,
                              const fs::path& to) const {
    return folder ? folder->rename_noreplace(leaf_text(from), leaf_text(to))
                  : platform::rename_noreplace(from, to);
}

// `final` was taken by something outside this run: "<stem> (2)<ext>" and so on.
common::Result<fs::path> Output::rename_as_next(const fs::path& tmp, const fs::path& final) {
    const platform::Folder* folder =
        tmp.parent_path() == final.parent_path() ? find_folder(final.parent_path()) : nullptr;
    for (int n = 2;; ++n) {
        fs::path target =
            final.parent_path() / utf8_path(utf8_text(final.stem()) + " (" + std::to_string(n) +
                                            ")" + utf8_text(final.extension()));
        if (rename_noreplace(folder, tmp, target)) return target;
        if (errno != EEXIST) return sys_error("Cannot rename " + utf8_text(tmp));
    }
}

void Output::rename_later(fs::path tmp, fs::path final) {
    std::uint64_t by = owner();
    std::lock_guard lock(m_mutex);
    m_renames.push_back({std::move(tmp), std::move(final), by});
}

fs::path Output::named(fs::path final) const {
    std::lock_guard lock(m_mutex);
    auto it = m_named_otherwise.find(final.native());
    return it == m_named_otherwise.end() ? final : it->second;
}

common::Result<void> Output::sync() {
    Batch batch = take_batch();
    return sync(batch);
}

Output::Batch Output::take_batch(std::uint64_t through) {
    Batch batch;
    auto taken = [&](std::uint64_t owner) { return owner == 0 || owner <= through; };
    std::lock_guard lock(m_mutex);
    for (auto it = m_temps.begin(); it != m_temps.end();) {
        auto at = it++;
        if (taken(at->second.owner)) batch.m_temps.insert(m_temps.extract(at));
    }
    // The renames stay in the order given, those left behind too.
    auto later = std::stable_partition(m_renames.begin(), m_renames.end(),
                                       [&](const Rename& r) { return taken(r.owner); });
    batch.m_renames.assign(std::make_move_iterator(m_renames.begin()),
                           std::make_move_iterator(later));
    m_renames.erase(m_renames.begin(), later);
    batch.m_new_dirs.swap(m_new_dirs);
    for (const auto& [key, temp] : batch.m_temps) batch.m_open += temp.file.valid();
    return batch;
}

common::Result<void> Output::sync(Batch& batch) {
    auto r = make_durable(batch);
    std::set<fs::path> dirs;
    for (const auto& d : batch.m_new_dirs) dirs.insert(d.parent_path());
    if (r) r = rename_all(batch, dirs);
    if (r) r = flush_folders(dirs);
    give_back(batch);
    // Its files are closed by now, flushed or given back.
    std::lock_guard lock(m_mutex);
    m_open_temps -= batch.m_open;
    batch.m_open = 0;
    return r;
}

common::Result<void> Output::rename_all(Batch& batch, std::set<fs::path>& dirs) {
    // Most renames stay in the folder of the one before: its path is worked out once.
    fs::path dir;
    const platform::Folder* folder = nullptr;
    for ([[maybe_unused]] auto& [tmp, final, owner] : batch.m_renames) {
        if (dir.empty() || !in_folder(final, dir)) {
            dir = final.parent_path();
            folder = find_folder(dir);
            dirs.insert(dir);
        }
        // The name was reserved; something outside this run may still have taken it.
        if (!rename_noreplace(in_folder(tmp, dir) ? folder : nullptr, tmp, final)) {
            if (errno != EEXIST) return sys_error("Cannot rename " + utf8_text(tmp));
            auto target = rename_as_next(tmp, final);
            if (!target) return target.error();
            std::lock_guard lock(m_mutex);
            m_named_otherwise[final.native()] = std::move(*target);
        }
        batch.m_temps.erase(tmp.native());
    }
    batch.m_renames.clear();
    return {};
}

// What a batch did not name stays the Output's: a file named once complete is flushed again
// by the next sync; after a failure, what never got its final name goes with the Output.
void Output::give_back(Batch& batch) {
    for (auto& [key, temp] : batch.m_temps) temp.file.close();
    std::lock_guard lock(m_mutex);
    m_temps.merge(batch.m_temps);
    batch.m_renames.clear();
    batch.m_new_dirs.clear();
}

// Every temporary file's write-back starts before the first wait, so the disk sees them as
// one batch; only this run's files are flushed, never the whole file system.
common::Result<void> Output::make_durable(Batch& batch) {
    auto& temps = batch.m_temps;
    for (auto it = temps.begin(); it != temps.end();) {
        if (it->second.file.valid()) {
            it->second.file.start_write_back();
            ++it;
            continue;
        }
        auto file = open_temp(it->second.path);
        if (!file.valid() && errno == ENOENT) {  // a write that failed took its file away
            it = temps.erase(it);
            continue;
        }
        if (!file.valid()) return file_error("open", it->second.path);
        file.start_write_back();
        ++it;
    }
    for (auto& [key, temp] : temps) {
        const fs::path& t = temp.path;
        platform::File reopened;
        if (!temp.file.valid()) reopened = open_temp(t);
        platform::File& file = temp.file.valid() ? temp.file : reopened;
        if (!file.valid()) return file_error("open", t);
        if (!file.flush()) return file_error("flush", t);
        if (temp.file.valid() && !temp.file.close()) return file_error("flush", t);
    }
    return {};
}

common::Result<void> Output::flush_folders(const std::set<fs::path>& dirs) {
    for (const auto& d : dirs) {
        platform::Folder opened;
        const platform::Folder* folder = find_folder(d);
        if (!folder) {
            opened = platform::Folder::open(d);
            if (!opened.valid()) return sys_error("Cannot open " + utf8_text(d));
            folder = &opened;
        }
        if (!folder->sync()) return sys_error("Cannot flush " + utf8_text(d) + " to disk");
    }
    return {};
}

std::size_t Output::remove_leftovers(const fs::path& destination, const std::string& account) {
    std::string prefix = run_prefix(account);
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = utf8_text(it->path().filename());
        if (name.rfind(prefix, 0) != 0 || !run_suffix(std::string_view(name).substr(prefix.size())))
            continue;
        auto mark = lock_mark(it->path(), false);
        if (!mark.valid()) continue;  // finished cleanly, or still going
        std::error_code walk_ec;
        for (fs::recursive_directory_iterator f(it->path(), walk_ec), fend; !walk_ec && f != fend;
             f.increment(walk_ec)) {
            if (!temporary_name(utf8_text(f->path().filename()))) continue;
            // A temporary folder (an HTML page's attachments) goes with what it holds.
            std::error_code rm_ec;
            if (f->is_directory(rm_ec)) {
                f.disable_recursion_pending();
                removed += fs::remove_all(f->path(), rm_ec) > 0;
            } else if (f->is_regular_file(rm_ec) && fs::remove(f->path(), rm_ec)) {
                ++removed;
            }
        }
        if (!walk_ec) platform::remove_file(it->path() / kRunningMark);
    }
    return removed;
}

}  // namespace parcelo::formats
