// PST backups through backup::Manager against the real Dovecot: a folder that holds mail and
// has subfolders is one folder with its subfolders beneath it, every message in it once, as
// pypff, readpst and pffexport read the files (backend/tests/formats_pst_check.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "backup/manager.hpp"
#include "backup/worker_pool.hpp"
#include "engine_support.hpp"
#include "mime/message.hpp"

namespace parcelo {
namespace {

namespace fs = std::filesystem;
using Subjects = std::map<std::string, std::multiset<std::string>>;  // folder -> subjects

backup::Status finished(backup::Manager& m, const std::string& id) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
        auto s = m.status(id);
        if (!s || s->finished || std::chrono::steady_clock::now() > deadline)
            return s.value_or(backup::Status{});
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// What the checker lists of one PST, by folder. Every folder here holds mail, so each line is
// a message (an empty folder would list as a line without a subject).
Subjects listed(const fs::path& pst) {
    const std::string checker =
        std::string(PARCELO_SOURCE_DIR) + "/backend/tests/formats_pst_check.py";
    int status = 0;
    auto out = testing::python(
        "import runpy, sys\nsys.stderr = sys.stdout\nsys.argv = ['check', 'list', r'''" +
            pst.string() + "''']\nrunpy.run_path(r'''" + checker + "''', run_name='__main__')\n",
        &status);
    EXPECT_EQ(status, 0) << pst << "\n" << out;
    Subjects found;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        auto tab = l.find('\t');
        if (tab != std::string::npos) found[l.substr(0, tab)].insert(l.substr(tab + 1));
    }
    return found;
}

// The PST files of a run, by their path below the run folder.
std::vector<std::string> pst_files(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string subject_of(const std::string& message) {
    return mime::parse_header_info(message.substr(0, message.find("\r\n\r\n") + 2)).subject;
}

enum Mode { one_file, per_folder, split };

backup::Request request(Mode mode, const std::string& user, std::vector<std::string> folders) {
    backup::Request r;
    r.email = user;
    r.backup_id = "pst-" + std::to_string(mode);
    r.destination = testing::scratch_dir("pst");
    r.format = "pst";
    r.folder_names = std::move(folders);
    r.individual_pst_per_folder = mode == per_folder;
    r.split_pst = mode == split;
    r.split_pst_size = mode == split ? 1 : 0;  // GB: the parts themselves are the writer's test
    return r;
}

TEST(EnginePst, ParentWithMailAndSubfoldersAppearsOnceInEveryMode) {
    auto& d = testing::Dovecot::shared();
    auto ep = d.endpoint("alice");
    backup::Manager m(testing::scratch_dir("state-pst"));
    const std::vector<std::vector<std::string>> folders = {
        {"Work"}, {"Work", "Projects"}, {"Work", "Projects", "2023"}};
    Subjects server;  // by the folder's path below the run folder
    std::vector<std::string> names;
    for (const auto& f : folders) {
        std::string name;
        for (const auto& s : f) name += (name.empty() ? "" : "/") + s;
        names.push_back(name);
        for (const auto& msg : testing::server_messages(ep, name))
            server[name].insert(subject_of(msg.bytes));
        ASSERT_FALSE(server[name].empty()) << name;
    }
    for (Mode mode : {one_file, per_folder, split}) {
        SCOPED_TRACE(mode);
        auto r = request(mode, ep.user, names);
        ASSERT_TRUE(m.start(r, ep).ok());
        auto s = finished(m, r.backup_id);
        ASSERT_EQ(s.status, "COMPLETED") << s.error_message;
        fs::path root = s.temp_path;
        if (mode != per_folder) {
            ASSERT_EQ(pst_files(root), std::vector<std::string>{ep.user + ".pst"});
            EXPECT_EQ(listed(root / (ep.user + ".pst")), server);
            continue;
        }
        // One file per folder, where that folder's files would go, under its last name.
        std::vector<std::string> want_files;
        for (std::size_t i = 0; i < folders.size(); ++i) {
            want_files.push_back(names[i] + ".pst");
            Subjects want = {{folders[i].back(), server[names[i]]}};
            EXPECT_EQ(listed(root / want_files.back()), want) << names[i];
        }
        std::sort(want_files.begin(), want_files.end());
        EXPECT_EQ(pst_files(root), want_files);
    }
}

// `subjects` with every run of blanks as one space: a folded Subject reads with the blanks
// of its fold on one side and one space on the other.
Subjects blanks_as_one(const Subjects& subjects) {
    Subjects out;
    for (const auto& [folder, list] : subjects) {
        for (const auto& subject : list) {
            std::istringstream words(subject);
            std::string one, w;
            while (words >> w) one += (one.empty() ? "" : " ") + w;
            out[folder].insert(one);
        }
    }
    return out;
}

// The messages are read on the conversion threads and added on one: the PST holds every
// message of the folder once whatever the number of threads, with its attachments or without.
TEST(EnginePst, ConversionThreadsLoseAndDoubleNothing) {
    testing::Dovecot d("bulk");
    auto ep = d.endpoint("bulk");
    Subjects server;
    for (const auto& msg : testing::server_messages(ep, "INBOX"))
        server["INBOX"].insert(subject_of(msg.bytes));
    ASSERT_GT(server["INBOX"].size(), 1000u);
    backup::Manager m(testing::scratch_dir("state-pst-threads"));
    int serial = 0;
    for (bool attachments : {true, false}) {
        for (std::size_t threads : {1, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, attachments " +
                         (attachments ? "included" : "left out"));
            backup::WorkerPool::set_workers(threads);
            auto r = request(one_file, ep.user, {"INBOX"});
            r.backup_id += "-threads-" + std::to_string(++serial);
            r.include_attachments = attachments;
            ASSERT_TRUE(m.start(r, ep).ok());
            auto s = finished(m, r.backup_id);
            ASSERT_EQ(s.status, "COMPLETED") << s.error_message;
            EXPECT_EQ(s.total_saved, server["INBOX"].size());
            EXPECT_EQ(blanks_as_one(listed(fs::path(s.temp_path) / (ep.user + ".pst"))),
                      blanks_as_one(server));
        }
    }
    backup::WorkerPool::set_workers(0);
}

}  // namespace
}  // namespace parcelo
