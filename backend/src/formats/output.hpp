// The folder of one backup run and the rules for writing into it safely:
// - every name is made safe and stays inside the run folder;
// - no file ever replaces another (names get " (2)", " (3)"... and renames refuse to replace);
// - data goes to a temporary name first and gets its final name only once it is on disk.
// Durability is batched: sync() flushes the whole file system once (syncfs), then renames
// what was written, then flushes the folders that changed; a message counts as saved only
// after the sync() that follows its write.
#pragma once

#include <chrono>
#include <common/result.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace parcelo::formats {

class Output {
public:
    // Creates "<destination>/<account>_<YYYYMMDD-HHMMSS>" (local time of `started`).
    static common::Result<Output> create(const std::filesystem::path& destination,
                                         const std::string& account,
                                         std::chrono::system_clock::time_point started);
    // Whether `destination` holds a run folder of `account` (named as create() names them).
    static bool holds_runs(const std::filesystem::path& destination, const std::string& account);
    Output(Output&&) noexcept;
    Output& operator=(Output&&) noexcept;
    ~Output();

    const std::filesystem::path& root() const { return m_root; }

    // The folder for a mail folder's path segments (each made safe), created when missing.
    common::Result<std::filesystem::path> folder(const std::vector<std::string>& segments);
    // A free final name "<stem><ext>" in `dir` (stem made safe and cut), reserved for the
    // caller: "<stem> (2)<ext>" and so on when taken.
    std::filesystem::path reserve(const std::filesystem::path& dir, const std::string& stem,
                                  const std::string& ext);
    // A temporary name in `dir` that no final name can take.
    std::filesystem::path temp_name(const std::filesystem::path& dir);
    // Gives `tmp` the name `final` at the next sync().
    void rename_later(std::filesystem::path tmp, std::filesystem::path final);
    // The `final` of the last rename_later().
    const std::filesystem::path& last_named() const { return m_last_named; }
    // The name a sync() gave to what was to be named `final` (another when it was taken).
    std::filesystem::path named(const std::filesystem::path& final) const;
    common::Result<void> sync();
    // Writers of one file per message may run on several threads at once: every call above is
    // safe from any thread, and `gate` is called at the start of each reserve() (outside the
    // lock), so the caller can hold a message back until the names before its own are given.
    void set_naming_gate(std::function<void()> gate) { m_naming_gate = std::move(gate); }

private:
    Output() = default;
    std::filesystem::path m_root;
    int m_root_fd = -1;
    std::map<std::filesystem::path, std::set<std::string>> m_taken;  // lower-cased names
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> m_renames;
    std::filesystem::path m_last_named;
    std::map<std::filesystem::path, std::filesystem::path> m_named_otherwise;
    std::uint64_t m_temp_serial = 0;
    std::function<void()> m_naming_gate;
    mutable std::mutex m_mutex;  // guards the members above, not moved with them
};

}  // namespace parcelo::formats
