// The folder of one backup run and the rules for writing into it safely:
// - every name is made safe and stays inside the run folder;
// - no file ever replaces another (names get " (2)", " (3)"... and renames refuse to replace);
// - data goes to a temporary name first and gets its final name only once it is on disk;
// - temporary names that never got their final name are removed when the Output goes, and
//   those a killed run left behind by the next run into the destination.
// Durability is batched and touches only this run's files: every temporary file's write-back
// has started (as write_temp() ends it, else at the start of sync()) before sync() waits for
// each (fsync), renames what is complete, then flushes the folders that changed; a message
// counts as saved only after the sync() that follows its write. A sync may run on another
// thread than the writing: take_batch() swaps out what it covers, and the files written after
// wait for the next. The run's folders stay open, so that names in them are looked up, created
// and renamed without walking their paths again.
#pragma once

#include <chrono>
#include <common/result.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "formats/new_file.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace parcelo::formats {

class Output {
public:
    // Creates "<destination>/<account>_<YYYYMMDD-HHMMSS>" (local time of `started`).
    static common::Result<Output> create(const std::filesystem::path& destination,
                                         const std::string& account,
                                         std::chrono::system_clock::time_point started);
    // Whether `destination` holds a run folder of `account` (named as create() names them).
    static bool holds_runs(const std::filesystem::path& destination, const std::string& account);
    // Removes the temporary files of runs of `account` into `destination` that ended without
    // removing them (killed), leaving alone every run that is still going; how many it removed.
    static std::size_t remove_leftovers(const std::filesystem::path& destination,
                                        const std::string& account);
    Output(Output&&) noexcept;
    Output& operator=(Output&&) noexcept;
    ~Output();

    const std::filesystem::path& root() const { return m_root; }
    // Descriptors an Output keeps open at most (files between their write and their sync, and
    // the run's folders).
    static std::size_t descriptors_kept();

    // The folder for a mail folder's path segments (each made safe), created when missing.
    common::Result<std::filesystem::path> folder(const std::vector<std::string>& segments);
    // A free final name "<stem><ext>" in `dir` (stem made safe and cut), reserved for the
    // caller: "<stem> (2)<ext>" and so on when taken by this run, or on disk in a folder this
    // run did not make.
    std::filesystem::path reserve(const std::filesystem::path& dir, const std::string& stem,
                                  const std::string& ext);
    // A temporary name in `dir` that no final name can take. Whatever is written there is
    // made durable by the next sync() and removed with the Output unless renamed.
    std::filesystem::path temp_name(const std::filesystem::path& dir);
    // A temporary name in `dir` (as temp_name()) created and filled by `fill`, as fill_new_file()
    // does: on failure nothing is left and the error says what failed. Its write-back starts at
    // once, and the file stays open until the next sync() has flushed it.
    common::Result<std::filesystem::path> write_temp(const std::filesystem::path& dir,
                                                     const FillFile& fill);
    // write_temp() with `bytes` as the whole content.
    common::Result<std::filesystem::path> write_temp(const std::filesystem::path& dir,
                                                     std::string_view bytes);
    // Empty temporary files made ahead, each kept open, for the next write_temp() calls in the
    // folder the last one wrote in: there a write takes one and creates no file of its own. For
    // a thread beside the writing: tops them up to `count` (at most 64, fewer where the process
    // may open few files) and lets go those of another folder; how many it made. What is not
    // taken goes with drop_spares() or with the Output.
    std::size_t make_spares(std::size_t count);
    void drop_spares();
    // Gives `tmp` the name `final` at the next sync().
    void rename_later(std::filesystem::path tmp, std::filesystem::path final);
    // The name a sync() gave to what was to be named `final` (another when it was taken).
    std::filesystem::path named(std::filesystem::path final) const;
    common::Result<void> sync();

    // What one sync() makes durable: the temporary files handed out so far, their renames and
    // the folders made, taken from the Output at once, so that the next files can be written
    // while another thread syncs these. Batches are synced one at a time, in the order taken.
    class Batch;
    // Takes what the next sync() would make durable, less the temporary files and renames of
    // the messages after `through` (as set_owner() numbers them): those wait for a later batch.
    // A file still being written may be taken: it is flushed as far as it is written and, its
    // rename coming later, given back.
    Batch take_batch(std::uint64_t through = kEveryMessage);
    static constexpr std::uint64_t kEveryMessage = ~std::uint64_t(0);
    // sync() of what `batch` holds, outside the lock but for short look-ups. What did not get
    // its final name (all of it on failure) goes back to the Output, as if never taken.
    common::Result<void> sync(Batch& batch);
    // Writers of one file per message may run on several threads at once: every call above is
    // safe from any thread, and `gate` is called at the start of each reserve() (outside the
    // lock), so the caller can hold a message back until the names before its own are given.
    void set_naming_gate(std::function<void()> gate) { m_naming_gate = std::move(gate); }
    // `owner`, called on the thread that hands out a temporary name or asks for a rename,
    // numbers the message it belongs to, for take_batch(): 0 for what any batch takes (all of
    // it when there is no owner: a writer on one thread).
    void set_owner(std::function<std::uint64_t()> owner) { m_owner = std::move(owner); }
    // For tests: the names reserve() has looked at so far.
    std::uint64_t reserve_probes() const { return m_probes; }
    // For tests: the temporary files sync() has opened again by name to flush them.
    std::uint64_t reopened() const { return m_reopened; }

private:
    // The maps below are keyed by a path's text: paths that reach them are built one way, and
    // comparing text costs far less than comparing paths component by component.
    using Key = std::filesystem::path::string_type;
    // A temporary name, a file or folder, and its file while write_temp() keeps it open.
    struct Temp {
        std::filesystem::path path;
        platform::File file;
        std::uint64_t owner = 0;  // as set_owner() numbers it
    };
    struct Rename {
        std::filesystem::path tmp, final;
        std::uint64_t owner = 0;
    };

    Output() = default;
    // With m_mutex held: the next temporary name in `dir`, handed out for message `by`.
    std::filesystem::path next_temp(const std::filesystem::path& dir, std::uint64_t by);
    std::uint64_t owner() const { return m_owner ? m_owner() : 0; }
    const platform::Folder* kept_folder(const std::filesystem::path& dir) const;
    // Taking the lock: the next name of a stem in `dir` not taken yet, now taken.
    std::string claim_name(const std::filesystem::path& dir, const std::string& safe,
                           const std::string& safe_ext, const std::string& number_key);
    // kept_folder() taking the lock: a kept folder stays until the Output goes.
    const platform::Folder* find_folder(const std::filesystem::path& dir) const;
    // A folder this run has just made: remembered as its own, and kept open while there is room.
    void keep_folder(const std::filesystem::path& dir);
    using FillTemp =
        std::function<common::Result<void>(platform::File&, const std::filesystem::path& tmp)>;
    common::Result<std::filesystem::path> fill_temp(const std::filesystem::path& dir,
                                                    const FillTemp& fill);
    platform::File open_temp(const std::filesystem::path& tmp);
    // Through `folder` when `from` and `to` are both in it, else by path.
    bool rename_noreplace(const platform::Folder* folder, const std::filesystem::path& from,
                          const std::filesystem::path& to) const;
    common::Result<std::filesystem::path> rename_as_next(const std::filesystem::path& tmp,
                                                         const std::filesystem::path& final);
    common::Result<void> make_durable(Batch& batch);
    common::Result<void> rename_all(Batch& batch, std::set<std::filesystem::path>& dirs);
    common::Result<void> flush_folders(const std::set<std::filesystem::path>& dirs);
    void give_back(Batch& batch);
    void remove_temps();
    static void drop(std::vector<Temp>& spares);  // closes and removes them

    std::filesystem::path m_root;
    platform::File m_running;                      // the run's mark, locked while the Output lives
    std::map<Key, std::set<std::string>> m_taken;  // lower-cased names
    // By folder and lower-cased "<stem>|<ext>": the number reserve() tries first.
    std::map<Key, std::map<std::string, int>> m_next_number;
    std::uint64_t m_probes = 0;
    std::uint64_t m_reopened = 0;
    std::map<Key, Temp> m_temps;                 // handed out, not renamed yet
    std::size_t m_open_temps = 0;                // of them, files write_temp() keeps open
    std::map<Key, platform::Folder> m_folders;   // the run's, kept open
    std::set<Key> m_made;                        // every folder this run made
    std::set<std::filesystem::path> m_new_dirs;  // made since the last sync
    std::vector<Rename> m_renames;
    std::map<Key, std::filesystem::path> m_named_otherwise;
    std::uint64_t m_temp_serial = 0;
    std::vector<Temp> m_spares;  // made ahead in m_spares_in, not handed out yet
    std::filesystem::path m_spares_in;
    std::filesystem::path m_spare_dir;  // where write_temp() wrote last: where to make them
    std::function<void()> m_naming_gate;
    std::function<std::uint64_t()> m_owner;
    mutable std::mutex m_mutex;  // guards the members above, not moved with them
};

class Output::Batch {
public:
    bool empty() const { return m_temps.empty() && m_renames.empty() && m_new_dirs.empty(); }

private:
    friend class Output;
    std::map<Key, Temp> m_temps;
    std::vector<Rename> m_renames;
    std::set<std::filesystem::path> m_new_dirs;
    std::size_t m_open = 0;  // of m_temps, files write_temp() kept open
};

}  // namespace parcelo::formats
