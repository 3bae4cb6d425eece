// The Windows side of the folder and opening seams: the user's folders, the command line,
// hidden folders and files past the classic path limit, and the opener's argument.
#include <string>

#include "platform_test_support.hpp"

namespace fw::platform::testing {
namespace {

namespace fs = std::filesystem;

struct UserFolder {
    const char* name;
    Result<fs::path> (*get)();
};

class UserFolders : public ::testing::TestWithParam<UserFolder> {};

TEST_P(UserFolders, AreAbsoluteFoldersThatExist) {
    auto dir = GetParam().get();
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_TRUE(dir->is_absolute()) << dir->string();
    EXPECT_TRUE(fs::is_directory(*dir)) << dir->string();
    EXPECT_NE(dir->native().back(), L'\\') << "no trailing separator: " << dir->string();
}

INSTANTIATE_TEST_SUITE_P(Known, UserFolders,
                         ::testing::Values(UserFolder{"RoamingData", &roaming_data_dir},
                                           UserFolder{"LocalData", &local_data_dir},
                                           UserFolder{"Temp", &user_temp_dir},
                                           UserFolder{"Runtime", &user_runtime_dir},
                                           UserFolder{"Executable", &executable_dir}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramIdentity, CommandLineStartsWithTheProgramAndNamesAreWindowsOnes) {
    auto args = command_line();
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args[0].find("platform_tests"), std::string::npos) << args[0];
    EXPECT_EQ(current_pid(), GetCurrentProcessId());
    EXPECT_STREQ(null_device(), "NUL");
    EXPECT_STREQ(java_launcher_name(), "java.exe");
}

class FolderTest : public PlatformTest {
protected:
    // A folder whose path is longer than the classic limit of 260 characters.
    fs::path long_folder() {
        fs::path p = m_dir;
        for (int i = 0; i < 6; ++i) p /= std::string(50, static_cast<char>('a' + i));
        std::error_code ec;
        fs::create_directories(L"\\\\?\\" + p.native(), ec);
        EXPECT_FALSE(ec) << ec.message();
        return p;
    }
};

// Wine keeps no archive or read-only attribute on folders, so "its other attributes" is the one
// it does keep: still a folder.
TEST_F(FolderTest, HidingAFolderMakesItHiddenAndSystem) {
    const fs::path plain = m_dir / "plain";
    fs::create_directories(plain);
    const fs::path deep = long_folder();
    ASSERT_GT(deep.native().size(), 300u);
    for (const fs::path& folder : {plain, deep}) {
        const std::wstring api =
            folder.native().size() >= MAX_PATH ? L"\\\\?\\" + folder.native() : folder.native();
        hide_folder(folder);
        const DWORD attrs = GetFileAttributesW(api.c_str());
        ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
        const DWORD want = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        EXPECT_EQ(attrs & want, want) << folder.string();
        EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY);
    }
    hide_folder(m_dir / "missing");  // a failure is ignored
}

TEST_F(FolderTest, FilesOpenPastTheClassicPathLimit) {
    const fs::path file = long_folder() / "log.txt";
    auto out = open_truncate(file);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_TRUE(out->write_all("kept\n"));
    out = FileHandle();
    EXPECT_EQ(read_bytes(L"\\\\?\\" + file.native()), "kept\n");
    auto missing = open_truncate(m_dir / "no such folder" / "x.txt");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("(os error 3)"), std::string::npos)
        << missing.error().message;
}

// The opener gets the target as one argument, whatever characters it holds.
TEST_F(FolderTest, TheOpenerReceivesTheTargetUnchanged) {
    const fs::path record = m_dir / "opened.txt";
    const std::u8string record_text = record.u8string();
    ASSERT_EQ(
        _putenv(
            ("PARCELO_TEST_RECORD=" + std::string(record_text.begin(), record_text.end())).c_str()),
        0);
    const std::string target = "C:\\some folder\\a \"quoted\" name & more\\";
    auto opened = open_with_system(target, child_program().string());
    ASSERT_TRUE(opened) << opened.error().message;
    std::string got;
    for (int i = 0; i < 2000 && got.find('\n') == std::string::npos; ++i) {
        Sleep(10);
        got = read_bytes(record);
    }
    ASSERT_EQ(_putenv("PARCELO_TEST_RECORD="), 0);
    EXPECT_EQ(got, target + "\n");
    EXPECT_FALSE(open_with_system(""));
}

}  // namespace
}  // namespace fw::platform::testing
