// The backend's own logic that needs no server: request checks, the origin and host rules, the
// sealing of passwords, the accounts database and the port files.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "api/connection_table.hpp"
#include "api/requests.hpp"
#include "api/security.hpp"
#include "app/paths.hpp"
#include "store/account_store.hpp"
#include "store/secret_box.hpp"

namespace fs = std::filesystem;
using namespace parcelo;
using nlohmann::json;

namespace {

// Calls the backend's parsing, checking, sealing and storage functions in process and compares
// their results with fixed expectations. Tests that touch the disk make their own throw-away
// folder, which goes away with the test, and read written files back raw to compare their bytes.
// Request tests start from one valid body and change a single thing, so a refusal can be traced to
// that change. Refusals are matched by status code or by a fragment of the sentence, which leaves
// the rest of the wording free. Table and security tests run lists of cases through one loop and
// name the failing case in the output.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string of its own and not a temporary path.
        std::string tmpl = (fs::temp_directory_path() / "api-unit-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    // Both calls report trouble through the error code, because an exception leaving a destructor
    // would end the whole test program.
    ~TempDir() {
        std::error_code ec;
        // Entries cannot be deleted from a folder its owner may not write to, so the rights come
        // back before the removal. This touches the top folder alone, not the ones below it.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// line ends and sealed bytes as they are on disk.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A body that parses when the expected format is "eml"; tests copy it and spoil one field. The
// inner braces around "INBOX" make a JSON array of one text, as folderNames needs, not a bare
// text.
json good_backup(const std::string& dest) {
    return json{{"email", "a@example.test"},
                {"backupId", "a@example.test_1700000000000"},
                {"destinationPath", dest},
                {"format", "eml"},
                {"folderNames", {"INBOX"}},
                {"startDate", nullptr},
                {"endDate", nullptr},
                {"includeAttachments", true},
                {"individualPstPerFolder", false},
                {"incrementalMode", false},
                {"splitPst", false},
                {"splitPstSize", nullptr}};
}

}  // namespace

TEST(BackupRequest, AcceptsWhatThePagesSend) {
    // Without the C++ escapes this is \\?\/tmp/x: the long-path prefix of Windows before a Unix
    // path. The parser has to take off the prefix and keep /tmp/x.
    auto body = good_backup("\\\\?\\/tmp/x");
    // A range of one day is valid, since a start is refused only when it lies after the end. The
    // leap day shows that the calendar is consulted as well.
    body["startDate"] = "2024-02-29";
    body["endDate"] = "2024-02-29";
    auto r = api::parse_backup_request(body.dump(), "eml");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->destination, fs::path("/tmp/x"));
    EXPECT_EQ(r->start_date, "2024-02-29");
    EXPECT_EQ(r->folder_names, std::vector<std::string>{"INBOX"});
    EXPECT_TRUE(r->include_attachments);
}

TEST(BackupRequest, RefusesEachFaultWithASentence) {
    struct Case {
        const char* name;
        // Spoils a fresh copy of the valid body, so a case needs to state just its difference.
        std::function<void(json&)> change;
        const char* words;  // part of the expected sentence
    };
    // The split sizes 0, 51 and 2.5 are refused although splitPst is still false in the valid
    // body: the range is checked whether or not splitting is on. The last case does the reverse,
    // turning splitting on while the size stays null.
    const Case cases[] = {
        {"no email", [](json& j) { j.erase("email"); }, "email is missing"},
        {"email not text", [](json& j) { j["email"] = 5; }, "email must be a text"},
        {"blank email", [](json& j) { j["email"] = "  "; }, "address is empty"},
        {"no backupId", [](json& j) { j.erase("backupId"); }, "backupId is missing"},
        {"format differs", [](json& j) { j["format"] = "mbox"; }, "does not match"},
        {"folders not list", [](json& j) { j["folderNames"] = "INBOX"; }, "list of folder"},
        {"empty folders", [](json& j) { j["folderNames"] = json::array(); }, "at least one"},
        {"folder not text", [](json& j) { j["folderNames"] = {1}; }, "non-empty folder name"},
        {"bad date", [](json& j) { j["startDate"] = "2024-2-1"; }, "YYYY-MM-DD"},
        {"no such day", [](json& j) { j["endDate"] = "2023-02-29"; }, "YYYY-MM-DD"},
        {"date not text", [](json& j) { j["startDate"] = 20240101; }, "text or null"},
        {"dates reversed",
         [](json& j) {
             // Both dates are set because the valid body has null for each, and null against a
             // date is not a reversed range.
             j["startDate"] = "2024-05-02";
             j["endDate"] = "2024-05-01";
         },
         "lies after"},
        {"flag not bool", [](json& j) { j["incrementalMode"] = "yes"; }, "true or false"},
        {"flag missing", [](json& j) { j.erase("includeAttachments"); }, "is missing"},
        {"split 0", [](json& j) { j["splitPstSize"] = 0; }, "1 to 50"},
        {"split 51", [](json& j) { j["splitPstSize"] = 51; }, "1 to 50"},
        {"split fraction", [](json& j) { j["splitPstSize"] = 2.5; }, "1 to 50"},
        {"split on without size", [](json& j) { j["splitPst"] = true; }, "split size is missing"},
    };
    for (const auto& c : cases) {
        // Built anew for each case; otherwise the faults would pile up and an earlier one could
        // answer for a later one.
        json body = good_backup("/tmp/x");
        c.change(body);
        auto r = api::parse_backup_request(body.dump(), "eml");
        // Has to stop the test on failure, because the next lines read the error, which a
        // successful result does not have.
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, 400) << c.name;
        EXPECT_NE(r.error().message.find(c.words), std::string::npos)
            << c.name << ": " << r.error().message;
    }
    // The first two are not complete JSON, the last two are valid JSON but not objects. All four
    // must end as a 400, not as an exception.
    for (const char* body : {"", "{", "[1]", "\"x\""}) {
        auto r = api::parse_backup_request(body, "eml");
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error().code, 400);
    }
}

TEST(BackupRequest, SplitSizeBoundsAreInclusive) {
    // Together with the refused 0 and 51 of the previous test this pins the range to 1 to 50 with
    // both ends included.
    for (int size : {1, 50}) {
        auto body = good_backup("/tmp/x");
        body["splitPst"] = true;
        body["splitPstSize"] = size;
        auto r = api::parse_backup_request(body.dump(), "eml");
        ASSERT_TRUE(r) << size;
        EXPECT_EQ(r->split_pst_size, size);
    }
}

TEST(Dates, CalendarRules) {
    // 2024 is a leap year by the rule of four, and 2000 because it divides by 400. 1900 below
    // divides by 100 but not by 400, so it has no 29 February.
    for (auto ok : {"2024-02-29", "2000-02-29", "1999-12-31", "2023-01-01"})
        EXPECT_TRUE(api::is_valid_date(ok)) << ok;
    // Besides impossible days, the shape is strict: two digits for the month, dashes, nothing
    // after the day, and no year 0000.
    for (auto bad : {"1900-02-29", "2023-13-01", "2023-00-10", "2023-04-31", "2023-4-01",
                     "2023/04/01", "2023-04-01T00", "", "0000-01-01"})
        EXPECT_FALSE(api::is_valid_date(bad)) << bad;
}

TEST(Destination, MustBeAnAbsoluteWritableFolder) {
    TempDir tmp;
    // Neither level exists yet, so the call has to create the parent as well as the folder itself.
    auto nested = tmp.path / "new" / "deeper";
    auto made = api::prepare_destination("\\\\?\\" + nested.string());
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(fs::is_empty(nested)) << "the write probe must not stay behind";

    EXPECT_FALSE(api::prepare_destination("relative/folder"));
    EXPECT_FALSE(api::prepare_destination(""));
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the check looks at it.
    std::ofstream(tmp.path / "file") << "x";
    EXPECT_FALSE(api::prepare_destination((tmp.path / "file").string())) << "a file";
    if (::geteuid() != 0) {  // root writes anywhere
        fs::create_directory(tmp.path / "ro");
        // Replaces the mode instead of adding to it, leaving read and search rights without write.
        // The folder exists and can be listed, yet a file cannot be created in it.
        fs::permissions(tmp.path / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(api::prepare_destination((tmp.path / "ro").string()));
    }
}

TEST(OpenFolder, AFileOpensTheFolderHoldingIt) {
    TempDir tmp;
    std::ofstream(tmp.path / "backup.log") << "x";
    auto file = api::folder_to_open((tmp.path / "backup.log").string());
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, tmp.path);
    // A folder is returned as itself, where a file gave its parent; the long-path prefix is
    // stripped here too.
    auto dir = api::folder_to_open("\\\\?\\" + tmp.path.string());
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, tmp.path);
    auto missing = api::folder_to_open((tmp.path / "nope").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, 404);
    EXPECT_FALSE(api::folder_to_open("relative"));
}

TEST(AccountBody, FieldsAndTypes) {
    // Address and server come with blanks around them and are trimmed. The password has blanks at
    // its ends and inside, and must survive unchanged because they may be part of it.
    auto ok = api::parse_account(
        R"({"email":" a@x.test ","appPassword":" p w ","imapServer":" imap.x.test ","imapPort":993})",
        api::AccountForm::add);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->email, "a@x.test");
    EXPECT_EQ(ok->password, " p w ") << "the password is kept as sent";
    EXPECT_EQ(ok->imap_server, "imap.x.test");

    // One fault per body: no address, empty password, empty server, then a port that is null, text
    // or above 65535, a line break inside the server name, a password that is a number, and no
    // JSON at all. In the raw string \r\n is a JSON escape, so the parser sees real control
    // characters.
    const char* bad[] = {
        R"({"appPassword":"p","imapServer":"h","imapPort":993})",
        R"({"email":"a@x","appPassword":"","imapServer":"h","imapPort":993})",
        R"({"email":"a@x","appPassword":"p","imapServer":"","imapPort":993})",
        R"({"email":"a@x","appPassword":"p","imapServer":"h","imapPort":null})",
        R"({"email":"a@x","appPassword":"p","imapServer":"h","imapPort":"993"})",
        R"({"email":"a@x","appPassword":"p","imapServer":"h","imapPort":70000})",
        R"({"email":"a@x","appPassword":"p","imapServer":"h\r\nx","imapPort":993})",
        R"({"email":"a@x","appPassword":7,"imapServer":"h","imapPort":993})",
        "not json",
    };
    for (const char* body : bad) {
        auto r = api::parse_account(body, api::AccountForm::add);
        EXPECT_FALSE(r) << body;
        // EXPECT_FALSE lets the loop go on after a failure, so the error is read only when there
        // is one.
        if (!r) {
            EXPECT_EQ(r.error().code, 400);
        }
    }
    // On update an empty password means "keep the stored one".
    EXPECT_TRUE(
        api::parse_account(R"({"email":"a@x","appPassword":"","imapServer":"h","imapPort":143})",
                           api::AccountForm::update));
}

TEST(Security, HostOriginAndFetchMode) {
    const int port = 4321;
    struct Case {
        // Lists rather than single values, so that a header missing or sent twice can be
        // expressed. Two Host headers are refused even when they are equal.
        std::vector<std::string> hosts, origins;
        std::optional<std::string> mode;
        bool allowed;
    };
    // Host must be a loopback name with the port in use, in either letter case. An origin may be
    // absent, but one that is present has to be a known page origin without a port. The fetch
    // modes no-cors and navigate are refused even where no Origin came along.
    const Case cases[] = {
        {{"127.0.0.1:4321"}, {}, std::nullopt, true},
        {{"[::1]:4321"}, {"parcelo://localhost"}, "cors", true},
        {{"LOCALHOST:4321"}, {"http://parcelo.localhost"}, std::nullopt, true},
        {{"127.0.0.1"}, {}, std::nullopt, false},          // no port
        {{"127.0.0.1:4322"}, {}, std::nullopt, false},     // another port
        {{"evil.example:4321"}, {}, std::nullopt, false},  // DNS rebinding
        {{}, {}, std::nullopt, false},                     // no Host
        {{"127.0.0.1:4321", "127.0.0.1:4321"}, {}, std::nullopt, false},
        {{"127.0.0.1:4321"}, {"https://evil.example"}, "cors", false},
        {{"127.0.0.1:4321"}, {"null"}, std::nullopt, false},
        {{"127.0.0.1:4321"}, {"parcelo://localhost:1"}, std::nullopt, false},
        {{"127.0.0.1:4321"}, {"parcelo://localhost", "parcelo://localhost"}, "cors", false},
        {{"127.0.0.1:4321"}, {}, "no-cors", false},  // an <img> of a foreign page
        {{"127.0.0.1:4321"}, {}, "navigate", false},
    };
    for (const auto& c : cases) {
        auto v = api::check_request({"GET", c.hosts, c.origins, c.mode}, port);
        EXPECT_EQ(v.allowed, c.allowed) << (c.hosts.empty() ? "" : c.hosts[0]) << " / "
                                        << (c.origins.empty() ? "" : c.origins[0]);
        if (!v.allowed) {
            EXPECT_FALSE(v.reason.empty());
        } else if (!c.origins.empty()) {
            // The accepted origin is handed back exactly as it was sent.
            EXPECT_EQ(v.origin, c.origins[0]);
        }
    }
}

// A full table makes room by shutting one connection down: the one idle longest, else the one
// whose request has been arriving longest; connections being answered are never cut.
TEST(ConnectionTable, MakesRoomIdleFirstThenOldestArrival) {
    using Phase = api::ConnectionTable::Phase;
    struct Case {
        const char* name;
        std::vector<Phase> phases;  // of the connections already in, oldest first
        int shut;                   // which of them the newcomer shuts down; -1: none
        bool admitted;
    };
    const Case cases[] = {
        {"oldest idle", {Phase::idle, Phase::idle}, 0, true},
        {"idle before an older arrival", {Phase::reading, Phase::idle}, 1, true},
        {"oldest arrival", {Phase::reading, Phase::reading}, 0, true},
        {"an arrival before an answer", {Phase::handling, Phase::reading}, 1, true},
        {"all being answered", {Phase::handling, Phase::handling}, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capacity equals the connections already in, so the newcomer always meets a full
        // table.
        api::ConnectionTable table(c.phases.size());
        // One socket pair more than the phases, the last being the newcomer. Element 0 of a pair
        // goes into the table and element 1 plays the client that watches it.
        std::vector<std::array<int, 2>> pairs(c.phases.size() + 1);
        for (auto& p : pairs) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, p.data()), 0);
        for (std::size_t i = 0; i < c.phases.size(); ++i) ASSERT_TRUE(table.admit(pairs[i][0]));
        // Phases are set after all admissions and in the same order, so index 0 is the oldest both
        // by admission and by change of phase.
        for (std::size_t i = 0; i < c.phases.size(); ++i) table.set_phase(pairs[i][0], c.phases[i]);
        EXPECT_EQ(table.admit(pairs.back()[0]), c.admitted);
        for (std::size_t i = 0; i < c.phases.size(); ++i) {
            char byte;
            // A return of 0 means the other end was shut down. An open connection with nothing to
            // read gives -1 at once, because MSG_DONTWAIT keeps the call from blocking.
            bool shut = ::recv(pairs[i][1], &byte, 1, MSG_DONTWAIT) == 0;
            EXPECT_EQ(shut, static_cast<int>(i) == c.shut) << "connection " << i;
        }
        // The connection that was shut down gives up its place at once: with two idle ones and a
        // newcomer the count is 2, not 3. A refused newcomer leaves it at 2 as well.
        EXPECT_EQ(table.live(), c.phases.size());
        for (auto& p : pairs) {
            // Also called for the connection already pushed out and for a refused newcomer, which
            // must not lower the count a second time; the check after the loop expects exactly 0.
            table.remove(p[0]);
            ::close(p[0]);
            ::close(p[1]);
        }
        EXPECT_EQ(table.live(), 0u);
    }
}

TEST(ConnectionTable, StoppingShutsEveryConnectionAndAdmitsNoMore) {
    api::ConnectionTable table(4);
    int a[2], b[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    ASSERT_TRUE(table.admit(a[0]));
    // This phase protects a connection when room is needed, but not when the whole table is
    // stopped.
    table.set_phase(a[0], api::ConnectionTable::Phase::handling);
    table.close_all();
    char byte;
    EXPECT_EQ(::recv(a[1], &byte, 1, MSG_DONTWAIT), 0) << "even one being answered";
    // One of four places is taken, so this refusal comes from the stop and not from a lack of
    // room.
    EXPECT_FALSE(table.admit(b[0]));
    table.remove(a[0]);
    for (int fd : {a[0], a[1], b[0], b[1]}) ::close(fd);
}

TEST(SecretBox, SealsAndOpensOnlyWithKeyAndContext) {
    store::Key key{}, other{};
    key[0] = 1;
    other[0] = 2;
    // The third argument is the context, here the account's address; opening needs the same one.
    // The text mixes quotes, a backslash and a character outside ASCII to show that bytes come
    // back unchanged.
    auto sealed = store::seal(key, "p a\"s\\s w'd ☃", "a@x");
    auto opened = store::open(key, sealed, "a@x");
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, "p a\"s\\s w'd ☃");
    EXPECT_FALSE(store::open(other, sealed, "a@x"));
    EXPECT_FALSE(store::open(key, sealed, "b@x")) << "bound to its account";
    auto tampered = sealed;
    // A single flipped bit must make opening fail instead of yielding a slightly different
    // password.
    tampered.back() ^= 1;
    EXPECT_FALSE(store::open(key, tampered, "a@x"));
    EXPECT_NE(store::seal(key, "same", "a@x"), store::seal(key, "same", "a@x")) << "fresh nonce";
}

TEST(SecretBox, KeyFileIsPrivateAndStable) {
    TempDir tmp;
    auto file = tmp.path / "accounts.key";
    auto first = store::load_or_create_key_file(file);
    ASSERT_TRUE(first) << first.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::chmod(file.c_str(), 0644);
    // The second call has to read the existing key. A new one would leave passwords sealed with
    // the first unreadable.
    auto second = store::load_or_create_key_file(file);
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "loose permissions are tightened";
    std::ofstream(file, std::ios::trunc) << "garbage";
    // A damaged file is an error and not a reason to make a new key, which could not open what the
    // old one sealed.
    EXPECT_FALSE(store::load_or_create_key_file(file));
}

TEST(AccountStore, KeepsAccountsAcrossOpeningsWithoutClearPasswords) {
    TempDir tmp;
    const std::string password = "Unique-Pass-8472 \"quoted\"";
    {
        // With the secret service off, the key is kept as accounts.key beside the database, the
        // file that is deleted further down.
        auto s = store::AccountStore::open(tmp.path, {.use_secret_service = false});
        ASSERT_TRUE(s) << s.error().message;
        auto& db = **s;
        EXPECT_EQ(*db.add({"b@x", password, "imap.x", 993}), store::Change::done);
        EXPECT_EQ(*db.add({"a@x", "other", "imap.x", 143}), store::Change::done);
        // A second add of the same address changes nothing: the original password is still
        // expected after reopening.
        EXPECT_EQ(*db.add({"b@x", "again", "imap.y", 993}), store::Change::exists);
        EXPECT_EQ(*db.update({"a@x", "new", "imap.z", 1143}), store::Change::done);
        EXPECT_EQ(*db.update({"c@x", "new", "imap.z", 993}), store::Change::missing);
        EXPECT_EQ(*db.remove("c@x"), store::Change::missing);
        // A quote in the address is data, not SQL.
        EXPECT_EQ(*db.add({"o'neil@x\"; DROP TABLE accounts;--", "p", "h", 993}),
                  store::Change::done);
        EXPECT_EQ(*db.remove("o'neil@x\"; DROP TABLE accounts;--"), store::Change::done);
    }
    auto s = store::AccountStore::open(tmp.path, {.use_secret_service = false});
    ASSERT_TRUE(s);
    auto list = (*s)->list();
    ASSERT_TRUE(list);
    // The order is that of adding, not of the alphabet, and the removed account leaves no trace.
    EXPECT_EQ(*list, (std::vector<std::string>{"b@x", "a@x"}));
    auto a = (*s)->get("a@x");
    // Two layers: the outer one says whether the lookup worked, the inner one whether the account
    // exists. An unknown address is therefore a success with nothing inside.
    ASSERT_TRUE(a && *a);
    EXPECT_EQ((*a)->password, "new");
    EXPECT_EQ((*a)->imap_server, "imap.z");
    EXPECT_EQ((*a)->imap_port, 1143);
    auto b = (*s)->get("b@x");
    ASSERT_TRUE(b && *b);
    EXPECT_EQ((*b)->password, password);
    EXPECT_FALSE(*(*s)->get("nobody@x"));
    EXPECT_EQ(slurp(tmp.path / "accounts.db").find(password), std::string::npos);

    // Without its key file the passwords stay sealed: a clear error, not garbage.
    s->reset();
    fs::remove(tmp.path / "accounts.key");
    auto again = store::AccountStore::open(tmp.path, {.use_secret_service = false});
    ASSERT_TRUE(again);
    auto lost = (*again)->get("b@x");
    ASSERT_FALSE(lost);
    EXPECT_NE(lost.error().message.find("cannot be read"), std::string::npos);
    // Unlike get, this lookup does not depend on the password being opened: it returns the server
    // settings and leaves the password empty.
    auto listed = (*again)->find("b@x");
    ASSERT_TRUE(listed && *listed) << "the account itself is not lost";
    EXPECT_EQ((*listed)->imap_server, "imap.x");
    EXPECT_EQ((*listed)->password, "");
}

TEST(PortFiles, WrittenWithPidAndGenericName) {
    TempDir tmp;
    auto dir = tmp.path / "Norlume Parcelo";  // missing, with a blank
    ASSERT_TRUE(app::write_port_files(dir, 51234, 777));
    EXPECT_EQ(slurp(dir / "port_777.txt"), "51234");
    EXPECT_EQ(slurp(dir / "port.txt"), "51234");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
        << "no temporary file left";
    std::ofstream(tmp.path / "plain") << "x";
    // A folder cannot be created below a regular file, so this fails for root too.
    auto blocked = app::write_port_files(tmp.path / "plain" / "sub", 1, 1);
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().message.find("port folder"), std::string::npos);
}

TEST(CommandLine, PortFolderFromTheShellsArguments) {
    // The value contains a blank and still arrives whole, since it is one element of the list. The
    // long-path prefix is removed from it.
    std::vector<std::string> args = {"-Xms128m", "-Dapp.port.dir=\\\\?\\/tmp/Norlume Parcelo",
                                     "-Djava.net.preferIPv4Stack=true", "-jar", "backend.jar"};
    EXPECT_EQ(app::port_dir_argument(args), "/tmp/Norlume Parcelo");
    EXPECT_FALSE(app::port_dir_argument({"-jar", "backend.jar"}));
}

TEST(DataDir, FollowsXdgDataHome) {
    const char* saved_xdg = std::getenv("XDG_DATA_HOME");
    const char* saved_home = std::getenv("HOME");
    // Copied into strings because the pointers from getenv may stop being valid once setenv
    // changes the variables. The environment is shared by the whole process, so it is put back at
    // the end.
    std::string keep = saved_xdg ? saved_xdg : "", keep_home = saved_home ? saved_home : "";
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(*app::data_dir(), fs::path("/srv/data/com.parcelo.app"));
    ::setenv("XDG_DATA_HOME", "relative", 1);  // ignored, as the XDG rules say
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(*app::data_dir(), fs::path("/home/u/.local/share/com.parcelo.app"));
    // A variable that was not set has to be unset again; an empty value would be a different
    // environment for later tests.
    if (saved_xdg)
        ::setenv("XDG_DATA_HOME", keep.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    if (saved_home) ::setenv("HOME", keep_home.c_str(), 1);
}
