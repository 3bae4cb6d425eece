#include "setup.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The stand-in launcher that records how it was started (tests/fake_backend/java).
const fs::path kFakeJava = fs::path(__FILE__).parent_path().parent_path().parent_path() / "tests" /
                           "fake_backend" / "java";
// Fixed so that the log's name is known beforehand: backend_777.log, which one test spells out.
constexpr std::uint32_t kShellPid = 777;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A throw-away install layout, application-data folder and temporary folder, and the record the
// stand-in launcher writes.
class SetupTest : public ::testing::Test {
protected:
    // Builds the state a plain start expects, except for two things left out on purpose: no Java
    // is installed, so each test chooses where it goes or leaves it missing, and m_data is not
    // created, so the code under test has to make it.
    void SetUp() override {
        char tmpl[] = "/tmp/setup-test-XXXXXX";
        // mkdtemp writes the final name over the six X's, so the template has to be a writable
        // array and not a pointer to a literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_install = m_root / "app";
        m_data = m_root / "home" / ".local" / "share" / "com.parcelo.app";
        m_tmp = m_root / "tmp";
        fs::create_directories(m_install / "resources");
        fs::create_directories(m_tmp);
        std::ofstream(m_install / "resources" / "backend.jar") << "";
        // Set in this process's own environment; the launcher learns where to write its record by
        // inheriting it.
        ASSERT_EQ(setenv("FAKE_BACKEND_RECORD", (m_root / "record.json").c_str(), 1), 0);

        m_env.resource_dir = m_install;
        m_env.app_data_dir = m_data;
        m_env.user_temp_dir = m_tmp;
        m_env.product_name = "Norlume Parcelo";
        m_env.shell_pid = kShellPid;
        m_env.null_device = "/dev/null";
    }
    void TearDown() override {
        // take() moves the child out of the shared state. It is killed and then waited for before
        // the folder goes, so that no process is left writing into the tree while it is being
        // removed.
        if (auto child = m_backend.take()) {
            (void)child->kill();
            (void)child->wait();
        }
        unsetenv("FAKE_BACKEND_RECORD");
        fs::remove_all(m_root);
    }

    void install_java(const fs::path& folder) {
        fs::create_directories(folder / "jdk" / "bin");
        fs::create_symlink(kFakeJava, folder / "jdk" / "bin" / "java");
    }

    // The record of the started launcher, once it has written it.
    nlohmann::json record() {
        const fs::path p = m_root / "record.json";
        // Waits at most 500 times 10 ms, about five seconds. If the record never appears, slurp
        // returns an empty string and parse throws, which fails the test instead of hanging it.
        for (int i = 0; i < 500 && !fs::exists(p); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nlohmann::json::parse(slurp(p));
    }

    // How many descriptors of this process refer to `file`.
    static int descriptors_open_on(const fs::path& file) {
        // Each entry of /proc/self/fd is a link to what the descriptor has open. The comparison is
        // by exact path, so `file` must be written the way the kernel resolves it.
        int n = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            // A descriptor can be gone by the time its link is read; the error then yields an
            // empty path, which does not match, instead of an exception.
            std::error_code ec;
            if (fs::read_symlink(entry.path(), ec) == file) ++n;
        }
        return n;
    }

    fs::path log_path() const { return m_data / ("backend_" + std::to_string(kShellPid) + ".log"); }

    // The four lines expected at the top of the log, in order. The resource and working folders
    // come from the fixture, so a test that changes either in m_env must build its own expected
    // text.
    std::string header(const fs::path& java, const fs::path& jar) const {
        return "Resource Dir: " + m_install.string() + "\nJava Exe: " + java.string() +
               "\nJAR Path: " + jar.string() + "\nWorking Dir: " + m_data.string() + "\n";
    }

    fs::path m_root, m_install, m_data, m_tmp;
    SetupEnv m_env;
    BackendState m_backend;
    TempDirState m_temp;
};

TEST_F(SetupTest, StartsTheBackendWithItsFixedCommandLine) {
    install_java(m_install / "resources");
    // Left behind by an earlier run: the old folder and its port files, and a log of the same pid.
    fs::create_directories(m_tmp / "Norlume Parcelo");
    // A stale port file could be mistaken for the new backend's, so the test requires that it is
    // gone after the start.
    std::ofstream(m_tmp / "Norlume Parcelo" / "port.txt") << "1234\n";
    fs::create_directories(m_data);
    // If the log were opened for appending, it would begin with these x's and the header check
    // further down would fail.
    std::ofstream(log_path()) << std::string(4096, 'x') << "\n";
    ASSERT_EQ(setenv("PARCELO_SETUP_TEST_MARK", "from the shell", 1), 0);

    testing::internal::CaptureStdout();
    auto done = prepare_and_launch(m_env, m_backend, m_temp);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(out, "Backend process started.\n");

    const fs::path run_dir = m_tmp / "Norlume Parcelo";
    EXPECT_EQ(m_temp.get(), run_dir);
    EXPECT_TRUE(fs::is_directory(run_dir));
    EXPECT_FALSE(fs::exists(run_dir / "port.txt"));
    // Mode 0700: the old folder was made with the default permissions, so the run has to replace
    // it or tighten it.
    EXPECT_EQ(fs::status(run_dir).permissions() & fs::perms::all, fs::perms::owner_all);
    // The header handle and the shell's copies of the child's two handles are closed.
    EXPECT_EQ(descriptors_open_on(log_path()), 0);

    const fs::path java = m_install / "resources" / "jdk" / "bin" / "java";
    const fs::path jar = m_install / "resources" / "backend.jar";
    const nlohmann::json rec = record();
    const std::vector<std::string> argv = rec["argv"];
    // The whole vector is compared because order matters: java takes what stands before -jar as
    // its own options and what follows the jar as the program's arguments. The port folder is
    // element 4, which later tests index directly.
    EXPECT_EQ(argv, (std::vector<std::string>{
                        java.string(),
                        "-Xms128m",
                        "-Xmx1024m",
                        "-XX:+UseG1GC",
                        "-Dapp.port.dir=" + run_dir.string(),
                        "-Djavax.net.ssl.trustStoreType=Windows-ROOT",
                        "-Djavax.net.ssl.trustStore=NUL",
                        "-Dhttps.protocols=TLSv1.2,TLSv1.3",
                        "-Djdk.tls.client.protocols=TLSv1.2,TLSv1.3",
                        "-Djava.net.preferIPv4Stack=true",
                        "-Dsun.net.http.allowRestrictedHeaders=true",
                        "-jar",
                        jar.string(),
                    }));
    // The system reports a working folder with links resolved, hence canonical() on the expected
    // side.
    EXPECT_EQ(rec["cwd"], fs::canonical(m_data).string());
    EXPECT_EQ(rec["environ"]["PARCELO_SETUP_TEST_MARK"], "from the shell");
    // The child's standard input must lead to the same place as this process's descriptor 0, so it
    // is inherited and not redirected like the two output streams.
    EXPECT_EQ(rec["stdin"], fs::read_symlink("/proc/self/fd/0").string());
    {
        // The braces end the life of what lock() returned before the polling below. The pid must
        // equal the one the launcher recorded for itself, which rules out a process in between.
        auto cell = m_backend.lock();
        ASSERT_TRUE(cell.value().has_value());
        EXPECT_EQ(cell.value()->pid(), rec["pid"].get<std::uint32_t>());
    }

    // Truncated, not appended to; the backend's own lines follow the header (both streams).
    std::string log;
    // The header is there at once, but the child's lines arrive when it gets to run, so the file
    // is read again for up to about five seconds.
    for (int i = 0; i < 500; ++i) {
        log = slurp(log_path());
        if (log.find("diagnostics on stderr") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Has to be an ASSERT: substr on the next line throws if the log is shorter than the header.
    ASSERT_TRUE(log.starts_with(header(java, jar))) << log;
    const std::string rest = log.substr(header(java, jar).size());
    EXPECT_NE(rest.find("fake backend: started\n"), std::string::npos) << rest;
    EXPECT_NE(rest.find("fake backend: diagnostics on stderr\n"), std::string::npos) << rest;
}

// A link left where the per-run folder goes (dangling or not) is removed as a link and the folder
// made in its place; its target is never touched.
TEST_F(SetupTest, LinkInPlaceOfThePerRunFolderIsReplaced) {
    const fs::path run_dir = m_tmp / "Norlume Parcelo";
    // The first target exists and holds a file, the second does not exist, which makes a working
    // link and a dangling one. Java is not installed here, so neither round leaves a child
    // running.
    for (const fs::path& target : {m_root / "elsewhere", m_root / "not-yet"}) {
        SCOPED_TRACE(target.string());
        // The first round leaves a real folder at this path, and creating the second link over it
        // would fail.
        fs::remove_all(run_dir);
        fs::create_directories(m_root / "elsewhere");
        std::ofstream(m_root / "elsewhere" / "port.txt") << "6666\n";
        fs::create_directory_symlink(target, run_dir);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto done = prepare_and_launch(m_env, m_backend, m_temp);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(done.ok()) << done.error().message;
        EXPECT_FALSE(fs::is_symlink(run_dir));
        EXPECT_TRUE(fs::is_directory(run_dir));
        // Emptying the folder through the link would have deleted this file, and making the folder
        // through the dangling link would have created not-yet.
        EXPECT_TRUE(fs::exists(m_root / "elsewhere" / "port.txt"));
        EXPECT_FALSE(fs::exists(m_root / "not-yet"));
    }
}

// A failed spawn is not a failed setup: the result is still ok, the reason goes to both the log
// and stderr, and the temporary folder stays recorded although no backend is held.
TEST_F(SetupTest, MissingJavaLeavesACriticalLineAndNoBackend) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto done = prepare_and_launch(m_env, m_backend, m_temp);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done.ok()) << done.error().message;

    // Not found inside resources: the second choice, beside the executable, untested.
    const fs::path java = m_install / "jdk" / "bin" / "java";
    // The system's text for ENOENT, followed by its number, 2.
    const std::string why = "No such file or directory (os error 2)";
    // Compared as a whole, so the critical line must directly follow the header and nothing may
    // come after it.
    EXPECT_EQ(slurp(log_path()), header(java, m_install / "resources" / "backend.jar") +
                                     "CRITICAL: Failed to spawn backend process: " + why + "\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Failed to spawn backend process: " + why + "\n");
    EXPECT_FALSE(m_backend.lock().value().has_value());
    EXPECT_EQ(m_temp.get(), m_tmp / "Norlume Parcelo");
}

TEST_F(SetupTest, WithoutResourcesFolderBothItemsComeFromBesideTheExecutable) {
    // The jar goes with the folder and none is put beside the executable, yet its path must still
    // reach the command line: the second choice is passed on without checking that it exists.
    fs::remove_all(m_install / "resources");
    install_java(m_install);
    m_env.product_name.reset();
    testing::internal::CaptureStdout();
    auto done = prepare_and_launch(m_env, m_backend, m_temp);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done.ok()) << done.error().message;
    const nlohmann::json rec = record();
    EXPECT_EQ(rec["argv"].front(), (m_install / "jdk" / "bin" / "java").string());
    EXPECT_EQ(rec["argv"].back(), (m_install / "backend.jar").string());
    // With no product name the folder is named after the framework's default.
    EXPECT_EQ(rec["argv"][4], "-Dapp.port.dir=" + (m_tmp / "Norlume App").string());
}

// The long-path marker is plain text on Linux, so folders named after it show the text rules: the
// header lines keep it, the port-folder option loses it wherever it stands.
TEST_F(SetupTest, LongPathMarkersOnlyLeaveThePortFolderOption) {
    install_java(m_install / "resources");
    // Four characters, two backslashes, a question mark and a backslash; on Linux they form an
    // ordinary folder name.
    const std::string marker = R"(\\?\)";
    m_env.app_data_dir = m_root / marker / "data";
    m_env.user_temp_dir = m_root / marker / "tmp";
    testing::internal::CaptureStdout();
    auto done = prepare_and_launch(m_env, m_backend, m_temp);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done.ok()) << done.error().message;
    const nlohmann::json rec = record();
    // Only the four marker characters are cut, not the separators around them: root/\\?\/tmp
    // becomes root//tmp, hence the double slash.
    EXPECT_EQ(rec["argv"][4], "-Dapp.port.dir=" + m_root.string() + "//tmp/Norlume Parcelo");
    const std::string log = slurp(m_env.app_data_dir.value() / "backend_777.log");
    // The newlines at both ends make this match a complete line, with the marker kept.
    EXPECT_NE(log.find("\nWorking Dir: " + m_root.string() + "/" + marker + "/data\n"),
              std::string::npos)
        << log;
}

// A resource folder in the long-path form: the header lines show the paths as found, prefix and
// all; the launch gets them without it.
TEST_F(SetupTest, HeaderLinesKeepTheLongPathPrefixTheLaunchDropsIt) {
    fs::remove_all(m_install / "resources");
    install_java(m_install);
    const std::string marker = R"(\\?\)";
    m_env.resource_dir = fs::path(marker + m_install.string());
    testing::internal::CaptureStdout();
    auto done = prepare_and_launch(m_env, m_backend, m_temp);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done.ok()) << done.error().message;
    const nlohmann::json rec = record();
    EXPECT_EQ(rec["argv"].front(), (m_install / "jdk" / "bin" / "java").string());
    EXPECT_EQ(rec["argv"].back(), (m_install / "backend.jar").string());
    // Written out because header() would give the install folder without the prefix. The working
    // folder was not given one, so its line stays plain.
    const std::string want = "Resource Dir: " + marker + m_install.string() + "\nJava Exe: " +
                             marker + (m_install / "jdk" / "bin" / "java").string() +
                             "\nJAR Path: " + marker + (m_install / "backend.jar").string() +
                             "\nWorking Dir: " + m_data.string() + "\n";
    const std::string log = slurp(log_path());
    // Only the front is compared, since the backend's own lines may already follow. A log that is
    // too short gives a mismatch here, not an exception.
    EXPECT_EQ(log.substr(0, want.size()), want);
}

TEST(RefuseForeignFolder, OnlyAPrivateFolderOfThisUserOrNone) {
    char tmpl[] = "/tmp/setup-foreign-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    struct Case {
        const char* name;
        // Puts one kind of thing at the given path, which the loop has cleared just before.
        std::function<void(const fs::path&)> make;
        bool ok;
    };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, true},
        {"private", [](const fs::path& p) { fs::create_directory(p); }, true},
        {"readable by others",
         [](const fs::path& p) {
             fs::create_directory(p);
             // Mode 0755: others may look but not write, and that is still accepted.
             fs::permissions(p, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
         },
         true},
        {"writable by others",
         [](const fs::path& p) {
             fs::create_directory(p);
             // Set separately because the process's umask would take write permission away from a
             // newly created folder.
             fs::permissions(p, fs::perms::all);
         },
         false},
        {"a link to a private folder",
         [&root](const fs::path& p) {
             // The target would pass by itself, so the refusal has to come from the path being a
             // link.
             fs::create_directory(root / "elsewhere");
             fs::create_directory_symlink(root / "elsewhere", p);
         },
         false},
        {"a file", [](const fs::path& p) { std::ofstream(p) << ""; }, false},
        // Only root can give a folder away.
        {"someone else's",
         [](const fs::path& p) {
             fs::create_directory(p);
             (void)::chown(p.c_str(), ::getuid() + 1, ::getgid());
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is a plain char pointer, so it is wrapped to compare the text and not the
        // address. Without root the folder would keep this user as its owner and be accepted, so
        // the case is left out.
        if (std::string_view(c.name) == "someone else's" && ::geteuid() != 0) continue;
        const fs::path dir = root / "Norlume Parcelo";
        fs::remove_all(dir);
        fs::remove_all(root / "elsewhere");
        c.make(dir);
        auto checked = refuse_foreign_folder(dir);
        EXPECT_EQ(checked.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(checked.error().message, "per-run temporary folder " + dir.string() +
                                                   " is not a private folder of this user");
        }
    }
    fs::remove_all(root);
}

// Where the log goes when it cannot be made: the null device, then fallback.log.
TEST_F(SetupTest, LogFallbacks) {
    fs::create_directories(log_path());  // a folder in its place: cannot be opened
    struct Case {
        const char* name;
        fs::path null_device;
        // Puts a folder where fallback.log goes, so that the last choice cannot be opened either.
        bool fallback_blocked;
        bool fatal;
        bool in_fallback;
    };
    const Case cases[] = {
        {"null device", "/dev/null", false, false, false},
        {"fallback.log", m_root / "no-such-folder" / "null", false, false, true},
        {"nothing opens", m_root / "no-such-folder" / "null", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the previous one's fallback.log, whose header would otherwise
        // be taken for this case's.
        fs::remove_all(m_data / "fallback.log");
        if (c.fallback_blocked) fs::create_directories(m_data / "fallback.log");
        m_env.null_device = c.null_device;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        auto done = prepare_and_launch(m_env, m_backend, m_temp);
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // Checked as a prefix because more may follow on stderr: Java is not installed here, so a
        // start that gets that far also reports the failed spawn. 21 is EISDIR, from the folder
        // standing in the log's place.
        EXPECT_TRUE(err.starts_with("Failed to create log file " + log_path().string() +
                                    ": Is a directory (os error 21)\n"))
            << err;
        EXPECT_EQ(done.ok(), !c.fatal);
        if (c.fatal) {
            EXPECT_TRUE(done.error().message.starts_with("failed to create fallback log file"));
            continue;
        }
        // With the null device in use there is no fallback.log; slurp then returns an empty
        // string, which does not start with the header, as the case expects.
        const std::string fallback = slurp(m_data / "fallback.log");
        EXPECT_EQ(fallback.starts_with("Resource Dir: "), c.in_fallback) << fallback;
    }
}

// Checks how run_setup ends on an error: one line on stderr and a call to the exit function with
// the fatal status, before a folder or a backend is recorded.
TEST_F(SetupTest, FatalStops) {
    struct Case {
        const char* name;
        std::function<void(SetupEnv&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"resource folder", [](SetupEnv& e) { e.resource_dir = fw::make_error("gone"); },
         "failed to get resource dir: gone"},
        {"application-data folder", [](SetupEnv& e) { e.app_data_dir = fw::make_error("gone"); },
         "failed to get app data dir: gone"},
        {"application-data folder blocked by a file",
         [this](SetupEnv& e) {
             // A regular file used as a parent folder makes the creation fail with "Not a
             // directory", even for root.
             std::ofstream(m_root / "file") << "";
             e.app_data_dir = m_root / "file" / "com.parcelo.app";
         },
         "failed to create app data dir: Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, so that one case's broken field does not carry over into the next.
        SetupEnv env = m_env;
        c.change(env);
        int status = -1;
        testing::internal::CaptureStderr();
        // The exit function is replaced by one that stores the status, so the test process lives
        // on. A status still at -1 means it was not called.
        auto done = run_setup(env, m_backend, m_temp, [&status](int s) { status = s; });
        const std::string err = testing::internal::GetCapturedStderr();
        // run_setup itself returns ok even here; the failure is told through the exit function
        // alone.
        EXPECT_TRUE(done.ok());
        EXPECT_EQ(status, kSetupFatalStatus);
        EXPECT_EQ(err, c.message + "\n");
        EXPECT_FALSE(m_temp.get().has_value());
        EXPECT_FALSE(m_backend.lock().value().has_value());
    }
}

}  // namespace
