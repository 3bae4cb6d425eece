/*
 * Runs real child processes on Linux to pin down what spawn and the handle it returns promise:
 * what a child inherits, how a failed start is reported, and how a running child is waited for,
 * stopped or killed. Tests that check output send it to a log file in a temporary folder and
 * compare the text once the child has been waited for. A derived fixture puts a forked process
 * between the test and the spawned one, so that the middle one can be killed and the fate of the
 * last observed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "framework/platform.hpp"

namespace fs = std::filesystem;
using namespace fw::platform;

namespace {

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and is copied to m_dir only afterwards.
        char tmpl[] = "/tmp/fw-process-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
    // comparison in the caller.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Runs `/bin/sh -c script` with both output streams on one log file and waits for it.
    std::string run_shell(const std::string& script, std::vector<std::string> extra = {}) {
        auto log = open_truncate(m_dir / "out.log");
        EXPECT_TRUE(log.ok());
        // Both handles refer to one open file and share its position, so output and error text
        // follow each other instead of overwriting from the start.
        auto out = log->duplicate();
        EXPECT_TRUE(out.ok());
        ProcessSpec launch;
        launch.program = "/bin/sh";
        // With `sh -c`, the word after the script becomes $0. The "sh" fills that place, so the
        // first element of `extra` is $1 in the script.
        launch.args = {"-c", script, "sh"};
        launch.args.insert(launch.args.end(), extra.begin(), extra.end());
        launch.working_dir = m_dir;
        launch.stdout_handle = &out.value();
        launch.stderr_handle = &log.value();
        auto child = spawn(launch);
        EXPECT_TRUE(child.ok()) << child.error().message;
        // EXPECT_TRUE lets the function go on after a failure, so this return keeps a failed
        // result from being dereferenced below.
        if (!child) return {};
        auto status = child->wait();
        EXPECT_TRUE(status.ok());
        return slurp(m_dir / "out.log");
    }

    fs::path m_dir;
};

TEST_F(ProcessTest, ChildGetsWorkingFolderArgumentsEnvironmentAndHandles) {
    ASSERT_EQ(setenv("FW_PROCESS_TEST", "inherited", 1), 0);
    const std::string out =
        run_shell("pwd; printf '<%s>' \"$1\"; echo; echo \"$FW_PROCESS_TEST\"; echo to-err >&2",
                  {"-Dapp.port.dir=/tmp/Norlume Parcelo"});
    // The folder is made canonical because pwd prints the resolved path, which differs from m_dir
    // where /tmp is a symbolic link. The angle brackets show that an argument containing a space
    // arrived as one word.
    EXPECT_EQ(out, fs::canonical(m_dir).string() + "\n<-Dapp.port.dir=/tmp/Norlume Parcelo>\n" +
                       "inherited\nto-err\n");
}

// The log is written through several duplicates: each write follows the last one, whoever made it.
TEST_F(ProcessTest, DuplicatesShareOneFilePositionAndOpenTruncates) {
    {
        // The leftover has 41 bytes and the text expected at the end only 21, so without
        // truncation its last 20 bytes would still be in the file. The block closes the stream
        // before the file is opened again.
        std::ofstream old(m_dir / "shared.log");
        old << "a much longer leftover of an earlier run\n";
    }
    auto log = open_truncate(m_dir / "shared.log");
    ASSERT_TRUE(log.ok());
    auto header = log->duplicate();
    auto out = log->duplicate();
    ASSERT_TRUE(header.ok() && out.ok());
    ASSERT_TRUE(header->write_all("header\n").ok());
    ProcessSpec launch;
    launch.program = "/bin/sh";
    launch.args = {"-c", "echo out; echo err >&2"};
    launch.working_dir = m_dir;
    launch.stdout_handle = &out.value();
    launch.stderr_handle = &log.value();
    auto child = spawn(launch);
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(child->wait().ok());
    // The shared position stands at 7 after the header and at 15 after the child's two lines, so
    // this text lands at the end. With a position of its own, this handle would still be at 7 and
    // overwrite what the child wrote.
    ASSERT_TRUE(header->write_all("after\n").ok());
    EXPECT_EQ(slurp(m_dir / "shared.log"), "header\nout\nerr\nafter\n");
}

TEST_F(ProcessTest, NoOtherDescriptorOfTheParentReachesTheChild) {
    const int opened = ::open(m_dir.c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(opened, 0);
    // dup2 leaves close-on-exec off for the new descriptor, so 47 would survive into the child
    // unless spawn keeps it out. A leak would then read "0 1 2 3 47 ".
    ASSERT_EQ(::dup2(opened, 47), 47);
    ::close(opened);
    // The listing's own glob holds the lowest free descriptor, 3, while it reads the folder.
    const std::string out = run_shell("for f in /proc/$$/fd/*; do printf '%s ' \"${f##*/}\"; done");
    ::close(47);
    EXPECT_EQ(out, "0 1 2 3 ");
}

// A folder that cannot be entered or a program that cannot be executed must fail spawn itself, not
// appear later as the exit status of a child.
TEST_F(ProcessTest, StartFailuresCarryTheSystemText) {
    struct Case {
        const char* name;
        fs::path program;
        fs::path working_dir;
        const char* text;
    };
    // The second case names a folder as the program, which the system refuses to execute even for
    // root. The third uses a program that exists, so its error can only come from the working
    // folder.
    const Case cases[] = {
        {"missing program", m_dir / "jdk" / "bin" / "java", m_dir, "No such file or directory"},
        {"not executable", m_dir, m_dir, "Permission denied"},
        {"missing working folder", "/bin/true", m_dir / "gone", "No such file or directory"},
    };
    for (const Case& c : cases) {
        ProcessSpec launch;
        launch.program = c.program;
        launch.working_dir = c.working_dir;
        auto child = spawn(launch);
        ASSERT_FALSE(child.ok()) << c.name;
        EXPECT_NE(child.error().message.find(c.text), std::string::npos)
            << c.name << ": " << child.error().message;
        EXPECT_NE(child.error().message.find("(os error "), std::string::npos) << c.name;
    }
}

TEST_F(ProcessTest, KillWaitAndTryWait) {
    ProcessSpec launch;
    launch.program = "/bin/sleep";
    launch.args = {"30"};
    launch.working_dir = m_dir;
    auto child = spawn(launch);
    ASSERT_TRUE(child.ok());
    EXPECT_GT(child->pid(), 0u);
    EXPECT_EQ(child->try_wait(), std::nullopt);
    ASSERT_TRUE(child->kill().ok());
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    // Death by a signal is reported as 128 plus the signal number, as shells do: SIGKILL is 9,
    // which gives 137. The status is kept, so the later calls return it again.
    EXPECT_EQ(*status, 128 + SIGKILL);
    EXPECT_EQ(child->try_wait(), 128 + SIGKILL);
    // Already waited for: the kill fails, the wait answers at once.
    EXPECT_FALSE(child->kill().ok());
    EXPECT_EQ(child->wait().value(), 128 + SIGKILL);

    // The changed spec is spawned a second time; an ordinary exit code comes back as it is,
    // without the 128.
    launch.program = "/bin/sh";
    launch.args = {"-c", "exit 3"};
    auto quick = spawn(launch);
    ASSERT_TRUE(quick.ok());
    EXPECT_EQ(quick->wait().value(), 3);
}

TEST_F(ProcessTest, StopRequestAndBoundedWait) {
    ProcessSpec launch;
    launch.program = "/bin/sh";
    // Ends with its own status on the request, as a program that handles it does.
    launch.args = {"-c", "trap 'exit 7' TERM; : > ready; while :; do sleep 0.05; done"};
    launch.working_dir = m_dir;
    auto child = spawn(launch);
    ASSERT_TRUE(child.ok());
    // The script creates the file after it has set its trap. A request sent earlier would end the
    // shell by the signal's default action, giving 143 instead of 7. The loop gives up after 500
    // rounds of 10 ms, about five seconds.
    for (int i = 0; i < 500 && !fs::exists(m_dir / "ready"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(child->wait_for(std::chrono::milliseconds(20)), std::nullopt);
    ASSERT_TRUE(child->request_stop().ok());
    // A shell runs its trap only after the current foreground command ends, which the 0.05 second
    // sleeps keep short.
    EXPECT_EQ(child->wait_for(std::chrono::seconds(10)), 7);
    EXPECT_FALSE(child->request_stop().ok());
    // Even a zero timeout yields the status here, because the child's end was already recorded by
    // the wait before.
    EXPECT_EQ(child->wait_for(std::chrono::milliseconds(0)), 7);
}

// A stand-in for the shell: a process of the test's own that starts `/bin/sleep 30` and then
// waits to be killed. The test process adopts the orphans of its children, so it can reap the
// sleeper once its parent is gone and see how it ended.
class ParentDeathTest : public ProcessTest {
protected:
    void SetUp() override {
        ProcessTest::SetUp();
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }

    // The stand-in's pid and the sleeper's (-1 when its start failed).
    std::pair<pid_t, pid_t> start_parent(bool end_with_parent) {
        int report[2];
        EXPECT_EQ(pipe(report), 0);
        const pid_t parent = fork();
        // The forked copy must not return into the test framework, so it stays in the pause loop
        // until a signal ends it. The pid travels through the pipe because the two processes share
        // no memory after the fork.
        if (parent == 0) {
            ProcessSpec launch;
            launch.program = "/bin/sleep";
            launch.args = {"30"};
            launch.end_with_parent = end_with_parent;
            auto child = spawn(launch);
            const pid_t pid = child ? static_cast<pid_t>(child->pid()) : -1;
            (void)!write(report[1], &pid, sizeof pid);
            for (;;) pause();
        }
        close(report[1]);
        pid_t child = -1;
        EXPECT_EQ(read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
        close(report[0]);
        return {parent, child};
    }

    // The status of an adopted child once it ends within `limit`; nothing while it runs on.
    static std::optional<int> reap(pid_t pid, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            // waitpid gives 0 while the process runs, so the loop polls every 10 ms. The returned
            // value is the raw wait status, to be taken apart with the W macros, unlike the
            // 128-based one from Child.
            if (waitpid(pid, &status, WNOHANG) == pid) return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
};

TEST_F(ParentDeathTest, AChildThatEndsWithItsParentIsAskedToStopWhenItIsKilled) {
    struct Case {
        const char* name;
        bool end_with_parent;
        bool ends;
    };
    const Case cases[] = {
        {"ends with its parent", true, true},
        {"outlives its parent", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [parent, child] = start_parent(c.end_with_parent);
        ASSERT_GT(child, 0);
        ASSERT_EQ(kill(parent, SIGKILL), 0);
        // Once the parent is reaped, the sleeper has been passed on to this process, so the
        // polling below can find it. Both bounds, 10 and 1 seconds, are well under its 30 second
        // sleep, so it cannot end by itself meanwhile.
        ASSERT_EQ(waitpid(parent, nullptr, 0), parent);
        // Generous: the signal comes as the parent ends; the bound only catches "never".
        const auto status = reap(child, std::chrono::seconds(c.ends ? 10 : 1));
        EXPECT_EQ(status.has_value(), c.ends);
        if (status) {
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
        } else {
            // A sleeper that is still running is killed and reaped here, so that it does not
            // outlast the test.
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
}

// Linux ties a parent-death signal to the thread that created the child, so a child started on a
// short-lived thread could be signalled while the process lives on.
TEST_F(ProcessTest, AChildThatEndsWithItsParentStartsOnlyOnTheMainThread) {
    ProcessSpec launch;
    launch.program = "/bin/true";
    launch.end_with_parent = true;
    std::optional<fw::Result<Child>> elsewhere;
    // The join comes before the result is read, so no lock is needed. The same spec then succeeds
    // on the main thread, which shows that the thread alone was the cause.
    std::thread([&] { elsewhere.emplace(spawn(launch)); }).join();
    ASSERT_FALSE(elsewhere->ok());
    EXPECT_NE(elsewhere->error().message.find("main thread"), std::string::npos);
    auto here = spawn(launch);
    ASSERT_TRUE(here.ok()) << here.error().message;
    EXPECT_EQ(here->wait().value(), 0);
}

TEST(PlatformNames, LinuxValues) {
    EXPECT_STREQ(null_device(), "/dev/null");
    EXPECT_STREQ(java_launcher_name(), "java");
    EXPECT_EQ(current_pid(), static_cast<std::uint32_t>(getpid()));
}

}  // namespace
