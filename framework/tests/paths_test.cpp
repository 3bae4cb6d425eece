// The application's folders from the XDG environment.
#include "framework/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "framework/platform.hpp"

namespace {

namespace fs = std::filesystem;

// Sets or clears environment variables for one test and restores them afterwards.
class Env {
public:
    // Saves the old value just on the first call for a name. A test may set the same name several
    // times, and a later save would record the test's own value as the original.
    void set(const char* name, const char* value) {
        if (!m_saved.count(name)) {
            // An empty optional records that the variable was not set, which differs from set to
            // an empty text. The value is copied because setenv may invalidate the pointer from
            // getenv.
            const char* old = std::getenv(name);
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~Env() {
        for (auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

TEST(Paths, DataAndLogFoldersFollowXdgDataHomeOrHome) {
    struct Case {
        const char* xdg_data_home;
        const char* home;
        const char* data;
    };
    for (auto c :
         std::vector<Case>{{"/x/data", "/x/home", "/x/data/com.parcelo.app"},
                           {nullptr, "/x/home", "/x/home/.local/share/com.parcelo.app"},
                           // relative values are not XDG folders and are ignored
                           {"relative", "/x/home", "/x/home/.local/share/com.parcelo.app"}}) {
        // The unset case has a null pointer, so it needs a text of its own for the trace.
        SCOPED_TRACE(c.xdg_data_home ? c.xdg_data_home : "(unset)");
        // Declared inside the loop, so the environment is restored after each case and before the
        // next one saves it.
        Env env;
        env.set("XDG_DATA_HOME", c.xdg_data_home);
        env.set("HOME", c.home);
        fw::PathResolver paths("com.parcelo.app");
        EXPECT_EQ(paths.app_data_dir().value(), fs::path(c.data));
        EXPECT_EQ(paths.app_local_data_dir().value(), fs::path(c.data));
        EXPECT_EQ(paths.app_log_dir().value(), fs::path(c.data) / "logs");
    }
}

TEST(Paths, ResourceFolderIsTheExecutablesFolder) {
    fw::PathResolver paths("com.parcelo.app");
    // On Linux this link points to the running test program, so the expected folder holds wherever
    // the build puts it.
    EXPECT_EQ(paths.resource_dir().value(), fs::read_symlink("/proc/self/exe").parent_path());
}

TEST(Paths, TheTemporaryFolderIsTheUsersOwn) {
    Env env;
    env.set("TMPDIR", "/x/tmp");
    EXPECT_EQ(fw::platform::user_temp_dir().value(), fs::path("/x/tmp"));
    // TMPDIR has to be cleared first; the next check then shows that the runtime folder takes its
    // place.
    env.set("TMPDIR", nullptr);
    env.set("XDG_RUNTIME_DIR", "/x/run");
    EXPECT_EQ(fw::platform::user_temp_dir().value(), fs::path("/x/run"));
    EXPECT_EQ(fw::platform::user_runtime_dir().value(), fs::path("/x/run"));

    // Neither set: a private folder under /tmp, refused when others can write into it.
    env.set("XDG_RUNTIME_DIR", nullptr);
    env.set("USER", ("fw-paths-test-" + std::to_string(::getpid())).c_str());
    auto made = fw::platform::user_temp_dir();
    ASSERT_TRUE(made.ok()) << made.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(made->c_str(), &st), 0);
    // The mask drops the file type bits that stat also reports in st_mode, leaving the
    // permissions: 0700, the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod(made->c_str(), 0777);
    // The folder exists already, now with mode 0777, and the same call must fail instead of
    // returning it.
    EXPECT_FALSE(fw::platform::user_temp_dir().ok());
    fs::remove(*made);
}

}  // namespace
