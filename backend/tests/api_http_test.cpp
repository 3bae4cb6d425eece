// The backend over its real HTTP interface, against the Dovecot of scripts/dovecot: accounts,
// folders, backups to completion, the refusals, a restart, and the jar started as the shell
// starts it. One Dovecot serves the whole suite.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "api_test_support.hpp"

using namespace apitest;
using nlohmann::json;

namespace {

// Sent as Origin where a test acts as one of the pages; the answer must return it in
// Access-Control-Allow-Origin.
const char* k_origin = "parcelo://localhost";

// A sentence as written: it ends in one closing mark, and no two marks meet ("failed.).",
// "failed.:"); a closing bracket or quote between them does not part them.
::testing::AssertionResult ends_once(const std::string& text) {
    // Six marks count when looking for doubled ones, but just three of them may close a text, so a
    // sentence cut off at a comma or colon fails in the next check.
    const std::string marks = ".!?:;,";
    // The empty check must come first, because back() on an empty string is undefined.
    if (text.empty() || std::string(".!?").find(text.back()) == std::string::npos)
        return ::testing::AssertionFailure() << "does not end in a closing mark: " << text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (marks.find(text[i]) == std::string::npos) continue;
        // From the mark at i, j skips closing brackets and quotes and looks at what follows. In
        // "failed.)." the first dot is at 6, j passes the bracket at 7 and meets the dot at 8, so
        // 6 is reported. In "localhost:1" a digit follows the colon, which is fine. An ellipsis
        // would be refused too.
        std::size_t j = i + 1;
        while (j < text.size() && (text[j] == ')' || text[j] == '"' || text[j] == '\'')) ++j;
        if (j < text.size() && marks.find(text[j]) != std::string::npos)
            return ::testing::AssertionFailure() << "doubled marks at " << i << ": " << text;
    }
    return ::testing::AssertionSuccess();
}

// Holds the one mail server for the whole run. GoogleTest calls SetUp() before the first test and
// TearDown() after the last, and the static member lets each fixture reach the server without
// passing it around.
class Suite : public ::testing::Environment {
public:
    // Created here and not by a static initialiser, so merely listing the tests launches no
    // server.
    void SetUp() override { dovecot = std::make_unique<Dovecot>(); }
    void TearDown() override { dovecot.reset(); }
    static inline std::unique_ptr<Dovecot> dovecot;
};
// GoogleTest takes ownership of the environment and deletes it, hence new without a delete. The
// variable exists so that the registration runs during static initialisation, before the tests are
// started.
[[maybe_unused]] auto* g_suite = ::testing::AddGlobalTestEnvironment(new Suite);

// A backend with a data folder of its own, and a recorder in place of the file manager.
struct Fixture {
    // Declared first because the paths below are built from it in order; moving it down would make
    // them read an object not yet constructed.
    TempDir root{"api-backend"};
    fs::path data = root.path / "data";
    fs::path home = root.path / "home";
    // The parent folder is not created by the fixture, and the last part holds a blank, so a
    // backend that becomes ready has coped with both.
    fs::path port_dir = root.path / "missing" / "Norlume Parcelo";
    fs::path opened = root.path / "opened.txt";
    // Declared last and so destroyed first: the process is stopped before root removes the folders
    // it writes to.
    std::unique_ptr<Backend> backend;

    Fixture() {
        // Just the home folder is made in advance; the data folder and the port folder are left to
        // the backend.
        fs::create_directories(home);
        auto opener = root.path / "opener.sh";
        // The script appends each argument it gets as a line of its own, so the lines in
        // opened.txt count the arguments handed over. The temporary stream is closed at the end of
        // this statement, which leaves the script complete before it is made executable.
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string()
                              << "'\n";
        fs::permissions(opener, fs::perms::owner_all);
    }

    std::map<std::string, std::string> env() const {
        // This map is the whole environment of the process: spawn() passes it on as it is and adds
        // nothing from the test's own. What the backend needs from outside has to be listed here.
        return {{"HOME", home.string()},
                {"XDG_DATA_HOME", data.string()},
                {"SSL_CERT_FILE", Suite::dovecot->ca_file()},
                {"PARCELO_OPENER", (root.path / "opener.sh").string()},
                {"PATH", "/usr/bin:/bin"},
                {"LANG", "C.UTF-8"}};
    }

    bool start() {
        // The new process is spawned before the assignment destroys the old Backend. A test that
        // restarts must therefore call stop() first, or two processes share one data folder for a
        // while. The log is opened for appending, so it holds the output of both runs.
        backend = std::make_unique<Backend>(std::vector<std::string>{PARCELO_BACKEND_EXE},
                                            std::vector<std::string>{}, env(), port_dir,
                                            root.path / "backend.log");
        return backend->wait_ready();
    }

    Answer get(const std::string& path, Headers h = {}) {
        // The port is read at each call and not kept, so requests still reach the backend after a
        // restart has given it another one.
        return call("127.0.0.1", backend->port(), "GET", path, "", h);
    }
    Answer post(const std::string& path, const json& body, Headers h = {}) {
        return call("127.0.0.1", backend->port(), "POST", path, body.dump(), h);
    }

    // Builds the body of the account requests from defaults: an empty password means the right one
    // as Dovecot knows it, and port 0 means the port Dovecot serves. Hence a caller cannot send an
    // empty password through this method and has to set the field afterwards.
    json account(const std::string& email, std::string password = {}, int port = 0,
                 std::string host = "localhost") {
        if (password.empty()) password = Suite::dovecot->password(email);
        return json{{"email", email},
                    {"appPassword", password},
                    {"imapServer", host},
                    {"imapPort", port ? port : Suite::dovecot->imaps_port()}};
    }

    json backup_body(const std::string& format, const std::string& email, const fs::path& dest,
                     std::vector<std::string> folders) {
        return json{{"email", email},
                    {"backupId", email + "_" + std::to_string(::getpid()) + format},
                    {"destinationPath", "\\\\?\\" + dest.string()},
                    {"format", format},
                    {"folderNames", folders},
                    {"startDate", nullptr},
                    {"endDate", nullptr},
                    {"includeAttachments", true},
                    {"individualPstPerFolder", false},
                    {"incrementalMode", false},
                    {"splitPst", false},
                    {"splitPstSize", nullptr}};
    }

    // Polls as the pages do until the status is final or the end rule is met.
    json wait_for_end(const std::string& id, int seconds = 90) {
        json last;
        // With the default of 90 seconds this makes up to 900 polls, 100 ms apart. The time the
        // requests take comes on top, so the limit is a lower bound.
        for (int i = 0; i < seconds * 10; ++i) {
            auto a = get("/api/backup/status?backupId=" + encode(id));
            // This object has no "status" field, so a caller reading it with an empty default sees
            // no COMPLETED and fails, with the code and body in its message.
            if (a.status != 200) return json{{"httpStatus", a.status}, {"body", a.body}};
            last = a.json();
            std::string s = last.value("status", "");
            if (last.value("finished", false) || s == "COMPLETED" || s == "FAILED" ||
                s == "CANCELLED")
                return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Reached when time runs out. The caller gets the last answer, whose status is not a final
        // one, so its own check reports how far the run came.
        return last;
    }
};

class Http : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, which is why the tests
        // use the server and f.backend without checking them again.
        ASSERT_TRUE(Suite::dovecot && Suite::dovecot->ok()) << "Dovecot did not start";
        ASSERT_TRUE(f.start()) << f.root.path << "\n" << (f.backend ? f.backend->log() : "");
    }
    // GoogleTest builds a new Http object for each test, so accounts, port folder, log and process
    // start afresh every time. Dovecot alone is shared, and its mail should stay as it was.
    Fixture f;
    const std::string alice = "alice@example.test";
    const std::string bob = "bob@example.test";
};

TEST_F(Http, ListensOnBothLoopbacksAndWritesBothPortFiles) {
    auto pid_file = slurp(f.port_dir / ("port_" + std::to_string(f.backend->pid()) + ".txt"));
    // The comparison is exact: the file holds the digits of the port and no line end.
    EXPECT_EQ(pid_file, std::to_string(f.backend->port()));
    EXPECT_EQ(slurp(f.port_dir / "port.txt"), pid_file);
    for (const char* host : {"127.0.0.1", "::1"}) {
        // An IPv6 address needs brackets in a Host header to part it from the port, giving
        // "[::1]:8080" for port 8080, while the client is handed the bare address.
        std::string h = std::string(host) == "::1" ? "[::1]" : host;
        auto a = call(host, f.backend->port(), "GET", "/api/health", "",
                      {{"Host", h + ":" + std::to_string(f.backend->port())}});
        EXPECT_EQ(a.status, 200) << host;
        EXPECT_EQ(a.body, "OK") << host;
    }
    // A process killed by the signal itself would give -15 here, so 0 shows that it caught SIGTERM
    // and left by a normal exit.
    EXPECT_EQ(f.backend->stop(), 0) << "SIGTERM ends it cleanly";
}

TEST_F(Http, RefusesWhatDoesNotComeFromThePages) {
    const std::string port = std::to_string(f.backend->port());
    struct Case {
        const char* name;
        std::string method;
        Headers headers;
        int status;
        std::string allow_origin;  // expected Access-Control-Allow-Origin ("" = none)
    };
    const Case cases[] = {
        {"no Origin", "GET", {}, 200, ""},
        {"page origin", "GET", {{"Origin", k_origin}}, 200, k_origin},
        {"other page origin",
         "GET",
         {{"Origin", "http://parcelo.localhost"}},
         200,
         "http://parcelo.localhost"},
        {"localhost Host", "GET", {{"Host", "localhost:" + port}}, 200, ""},
        {"foreign Host (rebinding)", "GET", {{"Host", "evil.example:" + port}}, 403, ""},
        {"Host without port", "GET", {{"Host", "127.0.0.1"}}, 403, ""},
        {"Host with another port", "GET", {{"Host", "127.0.0.1:1"}}, 403, ""},
        {"foreign Origin", "GET", {{"Origin", "https://evil.example"}}, 403, ""},
        {"opaque Origin", "GET", {{"Origin", "null"}}, 403, ""},
        {"image of a foreign page", "GET", {{"Sec-Fetch-Mode", "no-cors"}}, 403, ""},
        {"preflight of the pages",
         "OPTIONS",
         {{"Origin", k_origin},
          {"Access-Control-Request-Method", "POST"},
          {"Access-Control-Request-Headers", "content-type"}},
         204,
         k_origin},
        {"preflight of a foreign page",
         "OPTIONS",
         {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}},
         403,
         ""},
    };
    // Where a case lists no Host, the client adds the proper one for this address and port. Each
    // case thus departs from an accepted request just in what its name says.
    for (const auto& c : cases) {
        auto a = call("127.0.0.1", f.backend->port(), c.method, "/api/accounts", "", c.headers);
        EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
        // header() gives an empty string for a header that is absent, so this line also checks
        // that refused callers get no permission to read the answer.
        EXPECT_EQ(a.header("Access-Control-Allow-Origin"), c.allow_origin) << c.name;
        if (c.status == 403) {
            EXPECT_NE(a.body.find("Forbidden"), std::string::npos) << c.name;
        }
        if (!c.allow_origin.empty()) {
            // The permission depends on who asks, so a cache must not hand the answer for one
            // origin to another.
            EXPECT_EQ(a.header("Vary"), "Origin") << c.name;
        }
        if (c.status == 204) {
            EXPECT_NE(a.header("Access-Control-Allow-Methods").find("POST"), std::string::npos);
            EXPECT_EQ(a.header("Access-Control-Allow-Headers"), "Content-Type");
        }
    }
    // A refused post changes nothing.
    auto refused =
        f.post("/api/add-account", f.account(alice), {{"Origin", "https://evil.example"}});
    EXPECT_EQ(refused.status, 403);
    // The refused post carried the right password, so an account in this list would mean that the
    // work was done before the origin was checked.
    EXPECT_EQ(f.get("/api/accounts").json(), json::array());
}

// Local programs that connect and say nothing, or send a request a byte a second, hold no
// worker the pages need: the pages' request is answered while they wait, and they are cut off.
TEST_F(Http, IdleAndSlowClientsCannotFreezeTheInterface) {
    const int port = f.backend->port();
    std::vector<RawConnection> idle, slow;
    // The vectors have to be filled before the thread below starts: it walks through slow by
    // reference, and growth would move the connections away under it.
    for (int i = 0; i < 500; ++i) idle.emplace_back(port);
    for (int i = 0; i < 20; ++i) slow.emplace_back(port);
    for (const auto& c : idle) ASSERT_TRUE(c.connected());
    for (const auto& c : slow) ASSERT_TRUE(c.connected());
    // With a five-digit port the head has 51 bytes: 26 for the request line, 21 for Host and its
    // value, 4 for the line ends. At one byte a second it takes about 51 s.
    const std::string head =
        "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    std::atomic<bool> stop{false};
    std::thread drip([&] {
        for (std::size_t i = 0; i < head.size() && !stop; ++i) {
            // The result is ignored because a failed send is the expected end: the backend has cut
            // that client off, and the others go on.
            for (auto& c : slow) c.send(head.substr(i, 1));
            // The second is waited out in tenths so that the thread notices stop soon and join()
            // does not hold up the test.
            for (int tenth = 0; tenth < 10 && !stop; ++tenth)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Gives the idle and slow clients time to take hold of whatever they can before the pages'
    // request comes.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // A liveness bound, not a speed test: without the limits this waited well over 25 s.
    auto answer = call("127.0.0.1", port, "GET", "/api/health", "", {}, /*timeout_s=*/10);
    EXPECT_EQ(answer.status, 200) << "the pages' request was not answered within 10 s";
    EXPECT_EQ(answer.body, "OK");

    // The byte-a-second head would take a minute to arrive; the backend ends it well before.
    int slow_open = 0, idle_open = 0;
    for (auto& c : slow) slow_open += c.closed_within(25000) ? 0 : 1;
    for (auto& c : idle) idle_open += c.closed_within(1000) ? 0 : 1;
    // From the start of the thread to the join no ASSERT may be used: it would return early and
    // destroy a joinable std::thread, which ends the whole test program.
    stop = true;
    drip.join();
    EXPECT_EQ(slow_open, 0) << "slow clients still connected";
    EXPECT_EQ(idle_open, 0) << "idle clients still connected";
    EXPECT_EQ(f.get("/api/health").body, "OK");
}

// A header line without end is cut off once it is longer than any request may be, instead of
// growing the backend's memory for as long as the request deadline allows.
TEST_F(Http, AHeadWithoutEndIsCutOff) {
    const int port = f.backend->port();
    RawConnection c(port);
    // The head breaks off inside a header value, so all that follows belongs to the same line.
    ASSERT_TRUE(c.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nX-Long: "));
    // 256 << 10 is 262144 bytes, and 256 such chunks make the 64 MiB named below.
    const std::string chunk(256 << 10, 'a');
    int sent = 0;
    while (sent < 256 && c.send_within(chunk, 5000)) ++sent;
    EXPECT_LT(sent, 256) << "the backend took in a 64 MiB header line";
    // The loop above also ends when the backend merely stops reading for 5 s. This check tells the
    // two apart: the connection must really be closed.
    EXPECT_TRUE(c.closed_within(5000));
    EXPECT_EQ(f.get("/api/health").body, "OK");
}

// The browser keeps a connection for its next requests and may send them back to back; a
// request read ahead with the one before must be answered too.
TEST_F(Http, AnswersEveryRequestOfAKeptConnection) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(f.backend->port()) + "\r\n";
    const std::string get = "GET /api/health HTTP/1.1\r\n" + host + "\r\n";
    const std::string body = R"({"email":"nobody@x.test"})";
    const std::string post =
        "POST /api/delete-account HTTP/1.1\r\n" + host +
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    const std::string last = "GET /api/health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    RawConnection c(f.backend->port());
    // Three requests leave in one piece, so the second and third can already lie in the backend's
    // buffer while it answers the first. The last one follows separately and asks for the close.
    ASSERT_TRUE(c.send(get + post + get));
    ASSERT_TRUE(c.send(last));
    // receive() returns as soon as the peer closes, so the 10 s are used up just when the backend
    // keeps the connection open.
    std::string got = c.receive(10000);
    EXPECT_TRUE(c.peer_closed()) << "Connection: close ends it";
    std::vector<std::string> statuses;
    // "HTTP/1.1 " has nine characters, so the three digits of the status begin at at + 9.
    for (auto at = got.find("HTTP/1.1 "); at != std::string::npos;
         at = got.find("HTTP/1.1 ", at + 1))
        statuses.push_back(got.substr(at + 9, 3));
    // The 404 belongs to the post, whose address has no account. The 200 after it shows that the
    // body was read to its exact length; a byte too many or too few would spoil the next request
    // line.
    EXPECT_EQ(statuses, (std::vector<std::string>{"200", "404", "200", "200"})) << got;
}

TEST_F(Http, AccountsAddUpdateDetailsListDelete) {
    const Headers page = {{"Origin", k_origin}};
    auto added = f.post("/api/add-account", f.account(alice), page);
    EXPECT_EQ(added.status, 200);
    EXPECT_EQ(added.body, "Account verified and added successfully!");
    EXPECT_EQ(f.post("/api/add-account", f.account(alice)).body, "User already exists!");

    // Refusals of the server are sentences with a non-2xx status; nothing is stored.
    struct Refusal {
        const char* name;
        json body;
        const char* words;
    };
    const int closed_port = 1;  // nobody serves port 1 on loopback here
    // "ogin" matches both "Login" and "login". The last case leaves the port at 0, so it reaches
    // the serving Dovecot under another host and is refused for the name, not for a missing
    // server.
    const Refusal refusals[] = {
        {"wrong password", f.account(bob, "not-the-password"), "ogin"},
        {"nobody listens", f.account(bob, {}, closed_port, "127.0.0.1"), ""},
        {"certificate does not name the host",
         f.account(bob, {}, 0, Suite::dovecot->env().value("IMAP_MISMATCH_HOST", "127.0.0.2")), ""},
    };
    for (const auto& r : refusals) {
        auto a = f.post("/api/add-account", r.body);
        EXPECT_GE(a.status, 400) << r.name << ": " << a.body;
        EXPECT_FALSE(a.body.empty()) << r.name;
        EXPECT_NE(a.body.find(r.words), std::string::npos) << r.name << ": " << a.body;
        EXPECT_TRUE(ends_once(a.body)) << r.name;
    }
    // All three refused requests were for bob, so alice alone shows that none of them left an
    // entry behind.
    EXPECT_EQ(f.get("/api/accounts").json(), json::array({alice}));

    // Details: the password is not handed out; an unknown address gives an empty body.
    auto details = f.get("/api/account-details?email=" + encode(alice), page).json();
    EXPECT_EQ(details["email"], alice);
    EXPECT_EQ(details["imapServer"], "localhost");
    EXPECT_EQ(details["imapPort"], Suite::dovecot->imaps_port());
    EXPECT_EQ(details["appPassword"], "");
    // The address holds a plus and an ampersand. encode() turns them into %2B and %26; unencoded,
    // the first could be read as a blank and the second would end the parameter.
    auto none = f.get("/api/account-details?email=" + encode("x+y&z@example.test"));
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "");

    // Update verifies too (here against a port nobody serves); a refusal stores nothing.
    auto bad_update = f.post("/api/update-account", f.account(alice, {}, closed_port, "127.0.0.1"));
    EXPECT_GE(bad_update.status, 400) << bad_update.body;
    // The refused update carried port 1, so the serving port shows that the old entry was left
    // whole.
    EXPECT_EQ(f.get("/api/account-details?email=" + encode(alice)).json()["imapPort"],
              Suite::dovecot->imaps_port());
    auto updated = f.post("/api/update-account", f.account(alice, {}, 0, "127.0.0.1"));
    EXPECT_EQ(updated.body, "Account updated successfully!");
    EXPECT_EQ(f.get("/api/account-details?email=" + encode(alice)).json()["imapServer"],
              "127.0.0.1");
    EXPECT_EQ(f.post("/api/update-account", f.account("nobody@example.test", "x")).status, 404);

    // A password with blanks, quotes and a backslash; then removal.
    EXPECT_EQ(f.post("/api/add-account", f.account(bob)).body,
              "Account verified and added successfully!");
    EXPECT_EQ(f.get("/api/accounts").json(), json::array({alice, bob}));
    auto removed = f.post("/api/delete-account", json{{"email", bob}}, page);
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.json()["success"], true);
    auto again = f.post("/api/delete-account", json{{"email", bob}});
    // Deleting twice is not taken as success: the second call finds no account and says so in
    // status, flag and message alike.
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.json()["success"], false);
    EXPECT_FALSE(again.json().value("message", "").empty());
    EXPECT_EQ(f.get("/api/accounts").json(), json::array({alice}));
}

// The pages never see the saved password, so an update with an empty one logs in with the saved
// one (the server accepts only the right password) and keeps it; a new one is verified first.
TEST_F(Http, UpdateKeepsTheSavedPasswordUnlessANewOneIsGiven) {
    ASSERT_EQ(f.post("/api/add-account", f.account(alice)).status, 200);
    auto with_password = [&](std::string password, int port = 0, std::string email = {}) {
        // account() would replace an empty password with the right one, so it gets a dummy, and
        // the field is overwritten afterwards with what the case wants, even if that is empty.
        json body = f.account(email.empty() ? alice : email, "x", port);
        body["appPassword"] = password;
        return body;
    };
    struct Case {
        const char* name;
        json body;
        int status;
        std::string answer;  // the whole answer, or its start when it ends in "..."
    };
    const Case cases[] = {
        {"empty: the saved one logs in", with_password(""), 200, "Account updated successfully!"},
        {"empty, server not there", with_password("", 1), 422, "Cannot reach localhost:1..."},
        {"a wrong new one", with_password("not-the-password"), 422, "Login failed: ..."},
        {"unknown account", with_password("", 0, "nobody@example.test"), 404,
         "No account with the address nobody@example.test is connected."},
    };
    for (const auto& c : cases) {
        auto a = f.post("/api/update-account", c.body);
        EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
        // The length is checked first so that size() - 3 cannot wrap around. "Login failed: ..."
        // has 17 characters, so the first 14 are compared and the server's own words may follow.
        bool prefix = c.answer.size() > 3 && c.answer.compare(c.answer.size() - 3, 3, "...") == 0;
        if (prefix) {
            EXPECT_EQ(a.body.substr(0, c.answer.size() - 3),
                      c.answer.substr(0, c.answer.size() - 3))
                << c.name;
            EXPECT_TRUE(ends_once(a.body)) << c.name;
        } else {
            EXPECT_EQ(a.body, c.answer) << c.name;
        }
        // Listing the folders needs a login with the stored password. Run after each case, it
        // would show at once if a refused update had overwritten it.
        EXPECT_EQ(f.get("/api/folders?email=" + encode(alice)).status, 200)
            << c.name << ": the saved password still opens the mailbox";
    }
    EXPECT_EQ(f.get("/api/account-details?email=" + encode(alice)).json()["imapPort"],
              Suite::dovecot->imaps_port());
}

// The backend has no folder picker of its own: it says so, instead of offering a folder nobody
// chose as if it had been picked.
TEST_F(Http, BrowseSaysThatNoPickerCanBeShown) {
    // The folder exists so that a backend falling back to a usual place would have one to offer;
    // the check on the home path below would then catch it.
    fs::create_directories(f.home / "Documents");
    auto a = f.get("/api/browse", {{"Origin", k_origin}});
    EXPECT_EQ(a.status, 501) << a.body;
    EXPECT_TRUE(ends_once(a.body));
    EXPECT_EQ(a.body.find(f.home.string()), std::string::npos) << a.body;
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), k_origin) << "the pages can read why";
}

// Searches depth first and returns a pointer into the given tree, or null if no node has that
// name. The tree must outlive the pointer. Each node visited needs "fullName" and "children",
// since reading a missing key of a const json is undefined.
const json* find_node(const json& nodes, const std::string& full_name) {
    for (const auto& n : nodes) {
        if (n["fullName"] == full_name) return &n;
        if (auto* inner = find_node(n["children"], full_name)) return inner;
    }
    return nullptr;
}

TEST_F(Http, FoldersAsNodes) {
    ASSERT_EQ(f.post("/api/add-account", f.account(alice)).status, 200);
    auto a = f.get("/api/folders?email=" + encode(alice) + "&backupId=" + encode(alice + "_1"));
    ASSERT_EQ(a.status, 200) << a.body;
    json tree = a.json();
    ASSERT_TRUE(tree.is_array());
    // The expected numbers come from the manifest of the test mail and not from the mailbox, so
    // they are independent of what the backend counts.
    auto counts = Suite::dovecot->folder_counts(alice);
    for (const char* name : {"INBOX", "Work/Projects", "[Gmail]/All Mail"}) {
        const json* node = find_node(tree, name);
        ASSERT_NE(node, nullptr) << name << " in " << tree.dump();
        EXPECT_EQ((*node)["messageCount"], counts[name]) << name;
        EXPECT_TRUE((*node)["selectable"].get<bool>()) << name;
        for (const char* field : {"name", "fullName", "children", "messageCount", "selectable"})
            EXPECT_TRUE(node->contains(field)) << name << " lacks " << field;
    }
    // "[Gmail]" is here just as the parent of other folders: it has to appear in the tree so that
    // "All Mail" has a place, but must not be offered for a backup.
    const json* gmail = find_node(tree, "[Gmail]");
    ASSERT_NE(gmail, nullptr);
    EXPECT_FALSE((*gmail)["selectable"].get<bool>());
    // The result is used without a null check because the loop above has already asserted that
    // this folder is found.
    EXPECT_EQ((*find_node(tree, "Work/Projects"))["name"], "Projects");
    EXPECT_EQ(f.get("/api/folders?email=" + encode("nobody@example.test")).status, 404);
}

TEST_F(Http, BackupRequestsThatAreRefused) {
    ASSERT_EQ(f.post("/api/add-account", f.account(alice)).status, 200);
    auto dest = f.root.path / "out";
    // A body that would be accepted. Each case changes a copy of it in one respect, so the status
    // can be put down to that change.
    auto good = f.backup_body("eml", alice, dest, {"INBOX"});
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        int status;
    };
    std::ofstream(f.root.path / "a-file") << "x";
    const Case cases[] = {
        {"unknown account", [](json& j) { j["email"] = "nobody@example.test"; }, 404},
        {"relative destination", [](json& j) { j["destinationPath"] = "\\\\?\\out"; }, 400},
        {"destination is a file",
         [&](json& j) { j["destinationPath"] = (f.root.path / "a-file").string(); }, 400},
        {"dates reversed",
         [](json& j) {
             j["startDate"] = "2021-06-02";
             j["endDate"] = "2021-06-01";
         },
         400},
        {"date not a date", [](json& j) { j["startDate"] = "01/06/2021"; }, 400},
        {"split size 51", [](json& j) { j["splitPstSize"] = 51; }, 400},
        {"folders missing", [](json& j) { j.erase("folderNames"); }, 400},
        {"flag of the wrong type", [](json& j) { j["includeAttachments"] = 1; }, 400},
    };
    for (const auto& c : cases) {
        // The copy keeps the change of one case from leaking into the next.
        json body = good;
        c.change(body);
        auto a = f.post("/api/eml/backup", body);
        EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
        EXPECT_GT(a.body.size(), 10u) << c.name << " needs a sentence";
    }
    auto bad_json = call("127.0.0.1", f.backend->port(), "POST", "/api/eml/backup", "{not json");
    EXPECT_EQ(bad_json.status, 400);
    EXPECT_EQ(f.post("/api/xyz/backup", good).status, 404);
    EXPECT_EQ(f.get("/api/backup/status?backupId=" + encode("no_such")).status, 404);
    // A missing id is a malformed request and gives 400, while an id that names no run gives 404
    // in the line before.
    EXPECT_EQ(f.get("/api/backup/status").status, 400);
    EXPECT_EQ(
        call("127.0.0.1", f.backend->port(), "POST", "/api/backup/cancel?backupId=no_such").status,
        404);
    // Most cases above name this usable destination, so its absence shows that the folder is not
    // made before the whole request has been accepted.
    EXPECT_FALSE(fs::exists(dest)) << "nothing started, nothing written";

    // Formats without a writer yet answer 501 naming the format.
    int unwritten = 0;
    for (std::string format : {"pst", "msg", "mht", "html", "pdf", "docx", "doc", "csv"}) {
        json body = f.backup_body(format, alice, dest, {"INBOX"});
        auto a = f.post("/api/" + format + "/backup", body);
        // A format that has gained a writer answers differently and is passed over, so the test
        // need not change with each new writer.
        if (a.status != 501) continue;
        ++unwritten;
        std::string upper = format;
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
        EXPECT_NE(a.body.find(upper), std::string::npos) << a.body;
    }
    std::cout << unwritten << " formats answer 501 for now\n";
}

// The extension is compared with its dot, as in ".eml". The error code makes a folder that cannot
// be opened count as 0 instead of throwing.
int count_files(const fs::path& dir, const std::string& ext) {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file() && it->path().extension() == ext) ++n;
    return n;
}

// Counts with Python's mailbox module, so the files are judged by a reader other than the backend.
// The script and its result go beside dir and not into it, which leaves the backup untouched.
int count_mbox_messages(const fs::path& dir) {
    auto script = dir.parent_path() / "count.py";
    std::ofstream(script) << "import mailbox, pathlib, sys\n"
                             "n = 0\n"
                             "for p in pathlib.Path(sys.argv[1]).rglob('*.mbox'):\n"
                             "    n += len(mailbox.mbox(str(p), create=False))\n"
                             "print(n)\n";
    auto out = dir.parent_path() / "count.txt";
    // The quotes let paths hold blanks, as "out mbox" does; a path with a single quote in it would
    // break the command.
    std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + dir.string() + "' > '" +
                      out.string() + "'";
    // -1 can never equal the expected count, so a script that fails also fails the test.
    if (std::system(cmd.c_str()) != 0) return -1;
    return std::stoi(slurp(out));
}

TEST_F(Http, EmlAndMboxBackupsToCompletion) {
    ASSERT_EQ(f.post("/api/add-account", f.account(alice)).status, 200);
    auto counts = Suite::dovecot->folder_counts(alice);
    const std::vector<std::string> folders = {"INBOX", "Work/Projects"};
    int expected = counts["INBOX"] + counts["Work/Projects"];
    // With an expected count above 0, the default of 0 used for missing fields below cannot pass
    // for a match.
    ASSERT_GT(expected, 0);
    for (std::string format : {"eml", "mbox"}) {
        SCOPED_TRACE(format);
        auto dest = f.root.path / ("out " + format);
        auto body = f.backup_body(format, alice, dest, folders);
        auto started = f.post("/api/" + format + "/backup", body, {{"Origin", k_origin}});
        ASSERT_EQ(started.status, 200) << started.body;
        EXPECT_FALSE(started.body.empty());
        json end = f.wait_for_end(body["backupId"]);
        ASSERT_EQ(end.value("status", ""), "COMPLETED") << end.dump();
        EXPECT_TRUE(end.value("finished", false));
        EXPECT_EQ(end["backupId"], body["backupId"]);
        EXPECT_EQ(end.value("totalSaved", 0), expected);
        EXPECT_EQ(end.value("totalMessages", 0), expected);
        fs::path temp = end.value("tempPath", "");
        ASSERT_FALSE(temp.empty());
        // rfind() with position 0 tests for a prefix. As dest has no long-path prefix, this also
        // shows that the backend dropped the one it was sent.
        EXPECT_EQ(temp.string().rfind(dest.string(), 0), 0u) << temp << " lies under " << dest;
        if (format == "eml") {
            EXPECT_EQ(count_files(temp, ".eml"), expected);
        } else {
            EXPECT_EQ(count_mbox_messages(temp), expected);
        }
        // A late Stop changes nothing about a finished run.
        auto cancel = call("127.0.0.1", f.backend->port(), "POST",
                           "/api/backup/cancel?backupId=" + encode(body["backupId"]));
        // A known run that has ended still answers 200; 404 is kept for ids nobody started.
        EXPECT_EQ(cancel.status, 200) << cancel.body;
        EXPECT_EQ(f.wait_for_end(body["backupId"]).value("status", ""), "COMPLETED");
        fs::path log = end.value("logFilePath", "");
        EXPECT_TRUE(fs::is_regular_file(log)) << log;

        // The pages open the output folder and the log (a file opens its folder).
        auto opened = f.get("/api/open-folder?path=" + encode("\\\\?\\" + temp.string()));
        EXPECT_EQ(opened.status, 200) << opened.body;
        EXPECT_EQ(f.get("/api/open-folder?path=" + encode(log.string())).status, 200);
    }
    std::string recorded;
    // The opener runs as a process of its own and may write after the answer has come, so this
    // waits up to 100 times 20 ms, about 2 s. Two formats with two calls each make four lines.
    for (int i = 0; i < 100 && std::count(recorded.begin(), recorded.end(), '\n') < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        recorded = slurp(f.opened);
    }
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 4) << recorded;
    EXPECT_EQ(recorded.find(".log"), std::string::npos) << "folders only: " << recorded;
    EXPECT_EQ(f.get("/api/open-folder?path=" + encode("/no/such/folder")).status, 404);
}

TEST_F(Http, AccountsSurviveARestartWithThePasswordSealed) {
    ASSERT_EQ(f.post("/api/add-account", f.account(alice)).status, 200);
    EXPECT_EQ(f.backend->stop(), 0);
    const std::string password = Suite::dovecot->password(alice);
    // Looked at after the stop, when the backend has finished writing.
    for (const auto& entry : fs::directory_iterator(f.data / "com.parcelo.app")) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(slurp(entry.path()).find(password), std::string::npos)
            << "password in the clear in " << entry.path();
    }
    // Proves that the log is really written to; without it, the search for the password in the
    // next line could pass on an empty file.
    EXPECT_NE(slurp(f.root.path / "backend.log").find("Account added"), std::string::npos);
    EXPECT_EQ(slurp(f.root.path / "backend.log").find(password), std::string::npos) << "logged";
    ASSERT_TRUE(f.start());
    EXPECT_EQ(f.get("/api/accounts").json(), json::array({alice}));
    // The stored password still opens the mailbox.
    EXPECT_EQ(f.get("/api/folders?email=" + encode(alice)).status, 200);
}

TEST(Process, PortFolderThatCannotBeWrittenEndsTheBackend) {
    TempDir root{"api-process"};
    std::ofstream(root.path / "plain-file") << "x";
    // The port folder would lie beneath a regular file, so creating it fails for root as well,
    // which a folder without write permission would not ensure.
    Backend b({PARCELO_BACKEND_EXE}, {}, {{"HOME", root.path.string()}, {"PATH", "/usr/bin:/bin"}},
              root.path / "plain-file" / "ports", root.path / "log");
    // wait_ready() also gives false when time runs out. The log text and the failure status below
    // show that the backend gave up by itself.
    EXPECT_FALSE(b.wait_ready(10000));
    std::string log = b.log();
    EXPECT_NE(log.find("port folder"), std::string::npos) << log;
    EXPECT_NE(b.stop(), 0) << "ends with a failure status";
}

// The jar with the shell's 13 arguments: the port file carries the JVM's own pid.
TEST(Process, JarStartedAsTheShellStartsIt) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the JVM cannot load a library built with AddressSanitizer";
#endif
    TempDir root{"api-jar"};
    fs::path java = fs::path(PARCELO_RESOURCES_DIR) / "jdk" / "bin" / "java";
    if (!fs::exists(java)) java = "/usr/bin/java";
    // Not ASCII, one character beyond the BMP: the bridge must hand the JVM's text over as UTF-8.
    fs::path port_dir = root.path / "Norlume Parcelo \u2603\U0001D11E";
    fs::create_directories(root.path / "home");
    // Backend puts its port option between the two lists: java with 3 options, the port folder, 6
    // properties, then -jar and its path, 13 in all counting java. The option has to come before
    // -jar, because what follows the jar goes to the program and not to the JVM.
    Backend b({java.string(), "-Xms128m", "-Xmx1024m", "-XX:+UseG1GC"},
              {"-Djavax.net.ssl.trustStoreType=Windows-ROOT", "-Djavax.net.ssl.trustStore=NUL",
               "-Dhttps.protocols=TLSv1.2,TLSv1.3", "-Djdk.tls.client.protocols=TLSv1.2,TLSv1.3",
               "-Djava.net.preferIPv4Stack=true", "-Dsun.net.http.allowRestrictedHeaders=true",
               "-jar", (fs::path(PARCELO_RESOURCES_DIR) / "backend.jar").string()},
              {{"HOME", (root.path / "home").string()},
               {"XDG_DATA_HOME", (root.path / "data").string()},
               {"PATH", "/usr/bin:/bin"},
               {"LANG", "C.UTF-8"}},
              port_dir, root.path / "backend.log");
    ASSERT_TRUE(b.wait_ready(30000)) << b.log();
    EXPECT_EQ(slurp(port_dir / "port.txt"), std::to_string(b.port()));
    // The IPv6 loopback must answer too, although the command line above sets
    // java.net.preferIPv4Stack.
    for (const char* host : {"127.0.0.1", "::1"}) {
        auto a = call(host, b.port(), "GET", "/api/health", "",
                      {{"Host", "localhost:" + std::to_string(b.port())}});
        EXPECT_EQ(a.body, "OK") << host;
    }
    EXPECT_TRUE(fs::is_directory(root.path / "data" / "com.parcelo.app"));
    int status = b.stop();
    EXPECT_TRUE(status == 0 || status == 143) << status << "\n" << b.log();  // 143: JVM on SIGTERM
    EXPECT_EQ(b.log().find("Exception"), std::string::npos) << b.log();
}

}  // namespace
