// The Windows side of the process seam, with a real child (platform_test_child): its output in
// the files it was given, its arguments, folder and environment, exit codes, kill and waiting,
// the handles it inherits, and the job that ends it with its parent.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform_test_support.hpp"

namespace fw::platform::testing {
namespace {

class ProcessTest : public PlatformTest {
protected:
    // Runs the child with `args`, its standard output into a file; returns what it wrote.
    std::string run_for_output(std::vector<std::string> args,
                               const std::filesystem::path& dir = {}) {
        auto out = open_truncate(m_dir / "out.txt");
        EXPECT_TRUE(out);
        ProcessSpec launch{.program = child_program(), .args = std::move(args), .working_dir = dir};
        launch.stdout_handle = &*out;
        auto child = spawn(launch);
        EXPECT_TRUE(child) << child.error().message;
        if (!child) return {};
        auto status = child->wait();
        EXPECT_TRUE(status && *status == 0);
        return read_bytes(m_dir / "out.txt");
    }
};

TEST_F(ProcessTest, OutputAndErrorReachTheirFilesByteForByteWithTheExitCode) {
    auto out = open_truncate(m_dir / "out.bin");
    auto err = open_truncate(m_dir / "err.bin");
    ASSERT_TRUE(out && err);
    // Line feeds alone, a carriage return and a Ctrl-Z: text mode would change all three.
    ProcessSpec launch{.program = child_program(),
                     .args = {"write", "a\nb\r\n",
                              "e\x1a"
                              "f",
                              "3"},
                     .working_dir = {}};
    launch.stdout_handle = &*out;
    launch.stderr_handle = &*err;
    auto child = spawn(launch);
    ASSERT_TRUE(child) << child.error().message;
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 3);
    EXPECT_EQ(read_bytes(m_dir / "out.bin"), "a\nb\r\n");
    EXPECT_EQ(read_bytes(m_dir / "err.bin"),
              "e\x1a"
              "f");
    EXPECT_EQ(child->wait().value(), 3) << "a second wait gives the same status";
}

TEST_F(ProcessTest, ArgumentsArriveUnchanged) {
    const std::vector<std::string> args = {"plain",
                                           "with space",
                                           "quote\"inside",
                                           "trailing\\",
                                           "back\\\\\"slash",
                                           "tab\there",
                                           "",
                                           "\xc3\xbcnic\xc3\xb6"
                                           "de",
                                           "C:\\a b\\"};
    std::string expected;
    for (const auto& a : args) expected += "[" + a + "]\n";
    std::vector<std::string> with_mode = {"print-args"};
    with_mode.insert(with_mode.end(), args.begin(), args.end());
    EXPECT_EQ(run_for_output(with_mode), expected);
}

TEST_F(ProcessTest, TheChildRunsInTheGivenFolderWithTheParentsEnvironment) {
    const auto dir = m_dir / "work dir";
    std::filesystem::create_directories(dir);
    const std::u8string want = dir.u8string();
    EXPECT_EQ(run_for_output({"cwd"}, dir), std::string(want.begin(), want.end()) + "\n");
    ASSERT_EQ(_putenv("PARCELO_TEST_MARK=inherited value"), 0);
    EXPECT_EQ(run_for_output({"env", "PARCELO_TEST_MARK"}), "inherited value\n");
}

TEST_F(ProcessTest, KillEndsTheChildAndWaitingReportsIt) {
    // Not the test's own output: a child that Wine kills as it starts can hold on to it for a
    // while, and ctest waits for every holder.
    auto null = open_truncate(null_device());
    ASSERT_TRUE(null);
    ProcessSpec launch{.program = child_program(), .args = {"sleep"}, .working_dir = {}};
    launch.stdout_handle = &*null;
    launch.stderr_handle = &*null;
    auto child = spawn(launch);
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_FALSE(child->try_wait());
    EXPECT_FALSE(child->wait_for(std::chrono::milliseconds(50)));
    EXPECT_FALSE(child->request_stop()) << "nothing reaches a windowless process from outside";
    ASSERT_TRUE(child->kill());
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(child->try_wait(), 1);
    EXPECT_FALSE(child->kill()) << "a child that has been waited for cannot be killed";
}

TEST_F(ProcessTest, AMissingProgramIsTheSystemsError) {
    auto child = spawn({.program = m_dir / "no-such-program.exe", .args = {}, .working_dir = {}});
    ASSERT_FALSE(child);
    EXPECT_NE(child.error().message.find("(os error 2)"), std::string::npos)
        << child.error().message;
}

// An inheritable handle of the parent that spawn was not given stays out of the child.
TEST_F(ProcessTest, OnlyTheStandardHandlesAreInherited) {
    SECURITY_ATTRIBUTES inheritable{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                    .lpSecurityDescriptor = nullptr,
                                    .bInheritHandle = TRUE};
    HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
    EXPECT_EQ(run_for_output({"has-handle", value}), "closed\n");
    CloseHandle(event);
}

TEST_F(ProcessTest, ADuplicateSharesTheFilePositionAndOpeningTruncates) {
    {
        auto first = open_truncate(m_dir / "shared.txt");
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->write_all("a long first text"));
    }
    auto first = open_truncate(m_dir / "shared.txt");
    ASSERT_TRUE(first);
    auto second = first->duplicate();
    ASSERT_TRUE(second);
    ASSERT_TRUE(first->write_all("one\n"));
    ASSERT_TRUE(second->write_all("two\n"));
    EXPECT_EQ(read_bytes(m_dir / "shared.txt"), "one\ntwo\n");
    EXPECT_FALSE(FileHandle().write_all("x"));
    EXPECT_TRUE(open_truncate(null_device())) << "the null device opens like a file";
}

bool process_ends(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (!h) return true;
    // Generous: only a child that the job does not end at all runs into it.
    const bool ended = WaitForSingleObject(h, 20'000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(h, 1);
    CloseHandle(h);
    return ended;
}

// A middle process starts a grandchild and is killed; the grandchild ends with it only when it
// was started to.
class EndWithParent : public ProcessTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EndWithParent, TheGrandchildEndsWithItsParentOnlyWhenAsked) {
    const bool end_with_parent = GetParam();
    auto out = open_truncate(m_dir / "pid.txt");
    ASSERT_TRUE(out);
    ProcessSpec launch{.program = child_program(),
                     .args = {"hold-child", end_with_parent ? "end-with-parent" : "outlive"},
                     .working_dir = {}};
    launch.stdout_handle = &*out;
    launch.stderr_handle = &*out;
    auto middle = spawn(launch);
    ASSERT_TRUE(middle) << middle.error().message;
    std::string text;
    for (int i = 0; i < 2000 && text.find('\n') == std::string::npos; ++i) {
        ASSERT_FALSE(middle->try_wait()) << read_bytes(m_dir / "pid.txt");
        Sleep(10);
        text = read_bytes(m_dir / "pid.txt");
    }
    ASSERT_NE(text.find('\n'), std::string::npos) << "the middle process reported no grandchild";
    const auto grandchild = static_cast<DWORD>(std::stoul(text));
    ASSERT_TRUE(middle->kill());
    ASSERT_TRUE(middle->wait());
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                           FALSE, grandchild);
    if (!end_with_parent) {
        ASSERT_NE(h, nullptr) << "the grandchild should outlive its parent";
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(h, &code) && code == STILL_ACTIVE);
        TerminateProcess(h, 1);
    }
    if (h) CloseHandle(h);
    if (end_with_parent) {
        EXPECT_TRUE(process_ends(grandchild));
    }
}

INSTANTIATE_TEST_SUITE_P(Job, EndWithParent, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Asked" : "NotAsked"; });

}  // namespace
}  // namespace fw::platform::testing
