// The setup steps on Windows: the per-run folder, the backend log with its header, and the start
// of the backend, with the platform tests' helper child standing in for java.exe, in folders whose
// names need UTF-16.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "framework/platform.hpp"
#include "setup.hpp"
#include "shell_test_support.hpp"
#include "verbatim.hpp"

namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, so a log that was not written fails the comparison
// instead of throwing. Binary mode keeps line endings as they are on disk.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SetupTest : public ::testing::Test {
protected:
    // Lays out the install and temporary folders but only names m_data, and puts no java.exe
    // anywhere: each test decides whether a launcher exists.
    void SetUp() override {
        m_root = shell_testing::fresh_test_folder("setup-test");
        m_install = m_root / L"app \u00fc";
        m_data = m_root / "data";
        fs::create_directories(m_install / "resources");
        fs::create_directories(m_root / "tmp");
        // Only the path of the jar is compared, so an empty file is enough.
        std::ofstream(m_install / "resources" / "backend.jar") << "";
        m_env.resource_dir = m_install;
        m_env.app_data_dir = m_data;
        m_env.user_temp_dir = m_root / "tmp";
        m_env.product_name = "Norlume Parcelo";
        // A made-up number; the tests pass the same 777 to backend_log_path to find the log.
        m_env.shell_pid = 777;
        m_env.null_device = fw::platform::null_device();
    }
    void TearDown() override {
        // Windows does not delete the executable of a running process, so a child still held is
        // waited for before the folder goes. A test that took the child itself leaves nothing
        // here.
        if (auto child = m_backend.take()) (void)child->wait();
        // The system may close an ended child's copy of the log a moment after the wait.
        std::error_code ec;
        // The comma runs remove_all first and then tests ec, so the loop sleeps only after a
        // failure. It gives up after 100 tries, about two seconds, and ec keeps the last error for
        // the check below.
        for (int i = 0; i < 100 && (fs::remove_all(m_root, ec), ec); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(ec) << ec.message();
    }

    fs::path java() const { return m_install / "resources" / "jdk" / "bin" / "java.exe"; }
    // The four lines expected at the top of the log, each ended by a bare LF. They name the
    // launcher inside the resources folder, so they fit only the test that puts one there.
    std::string header() const {
        return "Resource Dir: " + display_path(m_install) + "\nJava Exe: " + display_path(java()) +
               "\nJAR Path: " + display_path(m_install / "resources" / "backend.jar") +
               "\nWorking Dir: " + display_path(m_data) + "\n";
    }
    // Both captures end before the result is returned, whether the launch worked or not, because
    // gtest allows one capture per stream at a time. Pass null for a stream the test does not
    // check.
    fw::Result<void> launch(std::string* out = nullptr, std::string* err = nullptr) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto done = prepare_and_launch(m_env, m_backend, m_temp);
        std::string o = testing::internal::GetCapturedStdout();
        std::string e = testing::internal::GetCapturedStderr();
        if (out) *out = o;
        if (err) *err = e;
        return done;
    }

    fs::path m_root, m_install, m_data;
    SetupEnv m_env;
    BackendState m_backend;
    TempDirState m_temp;
};

TEST_F(SetupTest, StartsTheLauncherFoundInTheResources) {
    fs::create_directories(java().parent_path());
    auto self = fw::platform::executable_dir();
    ASSERT_TRUE(self);
    // The copy gets the name java.exe at the place where the launcher is looked for, so a real
    // process starts without a Java runtime.
    fs::copy_file(*self / PARCELO_TEST_CHILD, java());
    std::string out;
    auto done = launch(&out);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(out, "Backend process started.\n");
    // The per-run folder is the user's temporary folder joined with product_name.
    EXPECT_EQ(m_temp.get(), m_root / "tmp" / "Norlume Parcelo");
    EXPECT_TRUE(fs::is_directory(m_root / "tmp" / "Norlume Parcelo"));
    // Taking the child out empties m_backend, so TearDown does not wait for it a second time.
    auto child = m_backend.take();
    ASSERT_TRUE(child);
    // The helper knows no mode "-Xms128m": it ends with 64, having written nothing.
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 64);
    // The whole log is compared, not just its start, so any output of the child would show up
    // here.
    EXPECT_EQ(slurp(backend_log_path(m_data, 777)), header());
}

TEST_F(SetupTest, AMissingLauncherLeavesACriticalLine) {
    std::string err;
    auto done = launch(nullptr, &err);
    // A launcher that cannot be started still counts as success for the caller; the failure shows
    // in the log, on stderr and in the empty m_backend.
    ASSERT_TRUE(done) << done.error().message;
    const std::string log = slurp(backend_log_path(m_data, 777));
    // With no launcher under resources, the path in the log is the one in the jdk folder directly
    // under the install folder.
    const std::string java_beside = display_path(m_install / "jdk" / "bin" / "java.exe");
    EXPECT_TRUE(log.starts_with("Resource Dir: " + display_path(m_install) +
                                "\nJava Exe: " + java_beside + "\n"))
        << log;
    EXPECT_NE(log.find("CRITICAL: Failed to spawn backend process: "), std::string::npos) << log;
    EXPECT_TRUE(err.starts_with("Failed to spawn backend process: ")) << err;
    EXPECT_FALSE(m_backend.lock().value().has_value());
}

// Works without the fixture, so it removes its own folder at the end.
TEST(RefuseForeignFolder, AFolderPassesAFileInItsPlaceDoesNot) {
    const fs::path dir = shell_testing::fresh_test_folder("setup-foreign");
    EXPECT_TRUE(refuse_foreign_folder(dir));  // missing
    ASSERT_TRUE(fw::platform::create_private_folder(dir));
    ASSERT_TRUE(fw::platform::create_private_folder(dir));  // there already
    EXPECT_TRUE(refuse_foreign_folder(dir));
    fs::remove_all(dir);
    // The folder has to be gone first, as the file takes its very name.
    std::ofstream(dir) << "";
    auto refused = refuse_foreign_folder(dir);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "per-run temporary folder " + display_path(dir) +
                                           " is not a private folder of this user");
    fs::remove_all(dir);
}

}  // namespace
