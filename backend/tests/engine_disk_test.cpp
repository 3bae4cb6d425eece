// Backups and the destination's disk: a disk that fills up mid-run, and what a finished run
// still holds open there. The small disk is a tmpfs in a mount namespace of the test's own
// thread (the job's threads start from it and see it; nothing else on the machine does).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "backup/manager.hpp"
#include "backup/outcome.hpp"
#include "backup/worker_pool.hpp"
#include "engine_support.hpp"

namespace parcelo {
namespace {

namespace fs = std::filesystem;
using testing::Dovecot;

// A tmpfs of `bytes` at `dir`, seen by this thread and the threads it starts from now on.
::testing::AssertionResult mount_small_disk(const fs::path& dir, std::size_t bytes) {
    if (::unshare(CLONE_NEWNS) != 0) return ::testing::AssertionFailure() << "unshare failed";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return ::testing::AssertionFailure() << "cannot make the mounts private";
    std::string size = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) != 0)
        return ::testing::AssertionFailure() << "cannot mount a tmpfs on " << dir;
    return ::testing::AssertionSuccess();
}

backup::Status run(backup::Manager& m, const imap::Endpoint& ep, const fs::path& dest,
                   const std::string& format, const std::string& id) {
    backup::Request r;
    r.email = ep.user;
    r.backup_id = id;
    r.destination = dest;
    r.format = format;
    r.folder_names = {"INBOX"};
    auto started = m.start(r, ep);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        auto s = m.status(id);
        if (!s || s->finished || std::chrono::steady_clock::now() > deadline)
            return s.value_or(backup::Status{});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Messages in the final files under `root`: one per file of a one-file-per-message format (an
// HTML page's attachments, in its "_files" folder, are not messages), the "From " lines of
// each MBOX (read by Python), none in a PST that never got its name.
std::size_t messages_in_final_files(const fs::path& root, const std::string& format) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path().extension() != "." + format) continue;
        if (e.path().parent_path().filename().string().ends_with("_files")) continue;
        if (format != "mbox" && format != "pst") {
            ++n;
        } else if (format == "mbox") {
            int status = 0;
            auto out = testing::python(
                "import mailbox\nprint(len(mailbox.mbox(r'''" + e.path().string() + "''')))\n",
                &status);
            EXPECT_EQ(status, 0);
            n += std::stoul(out);
        } else {
            ADD_FAILURE() << "a PST file was named although the disk was full: " << e.path();
        }
    }
    return n;
}

std::vector<fs::path> temporary_files(const fs::path& root) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.path().filename().string().rfind(".parcelo-", 0) == 0) out.push_back(e.path());
    }
    return out;
}

// Descriptors of this process that point into `dir`.
std::vector<std::string> open_under(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = fs::read_symlink(e.path(), ec);
        if (!ec && target.string().rfind(dir.string(), 0) == 0) out.push_back(target.string());
    }
    return out;
}

TEST(EngineDiskFull, FailsNamingTheDiskCountsOnlyFinalFilesAndRemovesItsTemporaryFiles) {
    Dovecot d("bulk");
    auto ep = d.endpoint("bulk");
    const std::size_t total = testing::server_messages(ep, "INBOX").size();
    fs::path disk = testing::scratch_dir("small-disk");
    ASSERT_TRUE(mount_small_disk(disk, 2u << 20));
    // The conversion threads are the process's: started anew from here, they see the disk too.
    backup::WorkerPool::set_workers(0);
    backup::Manager m(testing::scratch_dir("state"));
    // EML, HTML (a page and a folder beside it) and MHT convert on the shared threads; MBOX and
    // PST write one file per folder on the job's own thread.
    for (const std::string format : {"eml", "html", "mht", "mbox", "pst"}) {
        fs::path dest = disk / format;
        auto s = run(m, ep, dest, format, "full_" + format);
        EXPECT_EQ(s.status, "FAILED") << format;
        EXPECT_NE(s.error_message.find("disk is full"), std::string::npos)
            << format << ": " << s.error_message;
        EXPECT_LT(s.total_saved, total) << format;
        EXPECT_EQ(s.total_saved, messages_in_final_files(dest, format)) << format;
        EXPECT_NE(s.error_message.find(backup::grouped(total - s.total_saved) + " of "),
                  std::string::npos)
            << format << ": " << s.error_message;
        EXPECT_EQ(temporary_files(dest), std::vector<fs::path>{}) << format;
        EXPECT_EQ(open_under(dest), std::vector<std::string>{}) << format;
        // The run log says the file system failed, for the run and for each message left out.
        auto log = testing::read_file(s.log_file_path);
        EXPECT_NE(log.find("[file system] Backup failed: "), std::string::npos) << log;
        EXPECT_NE(log.find("[file system] Message UID "), std::string::npos) << log;
        fs::remove_all(dest);
    }
}

// A destination that is there but cannot be written: the run folder cannot be made, and the
// run log says the file system failed.
TEST(EngineReadOnly, TheRunLogNamesTheFileSystem) {
    auto ep = Dovecot::shared().endpoint("alice");
    fs::path disk = testing::scratch_dir("read-only-disk");
    ASSERT_TRUE(mount_small_disk(disk, 1u << 20));
    ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    backup::Manager m(testing::scratch_dir("state"));
    auto s = run(m, ep, disk, "eml", "read_only");
    EXPECT_EQ(s.status, "FAILED");
    EXPECT_NE(s.error_message.find("Cannot write to the destination folder"), std::string::npos)
        << s.error_message;
    auto log = testing::read_file(s.log_file_path);
    EXPECT_NE(log.find("[file system] Backup failed: Cannot write to the destination folder"),
              std::string::npos)
        << log;
}

// The finished job stays in the manager for status requests; the run folder's drive must still
// be free to unmount.
TEST(EngineHandles, AFinishedRunHoldsNothingOpenInTheDestination) {
    auto ep = Dovecot::shared().endpoint("alice");
    fs::path dest = testing::scratch_dir("handles");
    backup::Manager m(testing::scratch_dir("state"));
    for (const std::string format : {"eml", "mbox", "pst"}) {
        auto s = run(m, ep, dest, format, "handles_" + format);
        EXPECT_EQ(s.status, "COMPLETED") << format << ": " << s.error_message;
        EXPECT_EQ(open_under(dest), std::vector<std::string>{}) << format;
    }
}

}  // namespace
}  // namespace parcelo
