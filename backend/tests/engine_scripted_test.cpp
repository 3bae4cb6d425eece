// Backups against a small scripted IMAP server on loopback, for answers Dovecot never gives:
// a FETCH whose body is NIL, a UID the server leaves out of its answer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "backup/manager.hpp"
#include "backup/state.hpp"
#include "engine_support.hpp"

namespace parcelo {
namespace {

namespace fs = std::filesystem;

// Answers one command line (without CRLF) with the lines to send back; the tag comes first.
using Script = std::function<std::string(const std::string& tag, const std::string& command)>;

const std::string kClose = "<close>";
const std::string kReset = "<reset>";  // drops the connection with a TCP reset instead

// Plain IMAP on 127.0.0.1 (loopback may go without TLS). A client's TLS hello is answered with
// the greeting and then closed, as a plain server would.
class ScriptedServer {
public:
    explicit ScriptedServer(Script script) : m_script(std::move(script)) {
        m_listen = testing::listen_on_loopback(m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        m_stop = true;
        shutdown(m_listen, SHUT_RDWR);
        close(m_listen);
        m_thread.join();
        for (auto& t : m_sessions) t.join();
    }
    std::uint16_t port() const { return m_port; }

private:
    void serve() {
        while (!m_stop) {
            int c = accept(m_listen, nullptr, nullptr);
            if (c < 0) return;
            m_sessions.emplace_back([this, c] { session(c); });
        }
    }
    static bool send_all(int fd, const std::string& s) {
        return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    void session(int fd) {
        std::string in;
        char buf[4096];
        bool ok = send_all(fd, "* OK [CAPABILITY IMAP4rev1] scripted server ready\r\n");
        pollfd p{fd, POLLIN, 0};
        while (ok && !m_stop) {
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            if (buf[0] == 0x16 && in.empty()) break;  // a TLS hello
            in.append(buf, static_cast<std::size_t>(n));
            for (std::size_t eol; ok && (eol = in.find("\r\n")) != std::string::npos;) {
                std::string line = in.substr(0, eol);
                in.erase(0, eol + 2);
                auto sp = line.find(' ');
                std::string tag = line.substr(0, sp);
                std::string command = sp == std::string::npos ? "" : line.substr(sp + 1);
                std::string answer = m_script(tag, command);
                // A script ends an answer with kClose (or kReset) to drop the connection after it.
                bool reset = answer.ends_with(kReset);
                bool close_after = reset || answer.ends_with(kClose);
                if (close_after) answer.resize(answer.size() - kClose.size());
                ok = send_all(fd, answer) && !close_after;
                if (reset) {
                    linger hard{1, 0};
                    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                }
            }
        }
        close(fd);
    }
    Script m_script;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_sessions;
};

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Whether `uid` is in a UID set such as "1:3,5".
bool in_set(const std::string& set, int uid) {
    std::size_t at = 0;
    while (at < set.size()) {
        std::size_t end = set.find(',', at);
        std::string part = set.substr(at, end == std::string::npos ? std::string::npos : end - at);
        auto colon = part.find(':');
        int lo = std::stoi(part.substr(0, colon));
        int hi = colon == std::string::npos ? lo : std::stoi(part.substr(colon + 1));
        if (uid >= lo && uid <= hi) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

// One INBOX of three UIDs; `fetch` holds the untagged answer for each UID the server sends.
// A server that `stalls` sends them and then never ends the FETCH.
Script inbox(std::map<int, std::string> fetch, bool stalls = false) {
    return [fetch, stalls](const std::string& tag, const std::string& c) -> std::string {
        std::string ok = tag + " OK done\r\n";
        if (starts_with(c, "CAPABILITY")) return "* CAPABILITY IMAP4rev1\r\n" + ok;
        if (starts_with(c, "LOGIN")) return tag + " OK [CAPABILITY IMAP4rev1] logged in\r\n";
        if (starts_with(c, "LIST")) return "* LIST (\\HasNoChildren) \"/\" INBOX\r\n" + ok;
        if (starts_with(c, "EXAMINE"))
            return "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + tag + " OK [READ-ONLY] done\r\n";
        if (starts_with(c, "UID SEARCH")) return "* SEARCH 1 2 3\r\n" + ok;
        if (starts_with(c, "UID FETCH")) {
            std::string set = c.substr(10, c.find(' ', 10) - 10), out;
            for (const auto& [uid, item] : fetch)
                if (in_set(set, uid)) out += item;
            return stalls ? out : out + ok;
        }
        if (starts_with(c, "LOGOUT")) return "* BYE bye\r\n" + ok;
        return ok;
    };
}

std::string fetch_item(int uid, const std::string& body_item) {
    return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
           " INTERNALDATE \"01-Jan-2022 10:00:00 +0000\" RFC822.SIZE 40 BODY[] " + body_item +
           ")\r\n";
}

std::string literal(const std::string& bytes) {
    return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes;
}

imap::Endpoint endpoint(const ScriptedServer& server) {
    imap::Endpoint ep;
    ep.host = "127.0.0.1";
    ep.port = server.port();
    ep.user = "user@example.test";
    ep.password = "secret";
    ep.timeout = std::chrono::seconds(20);
    return ep;
}

// An incremental EML backup of INBOX, waited for.
backup::Status run_incremental_eml(backup::Manager& m, const imap::Endpoint& ep,
                                   const fs::path& dest, const std::string& id) {
    backup::Request r;
    r.email = ep.user;
    r.backup_id = id;
    r.destination = dest;
    r.format = "eml";
    r.folder_names = {"INBOX"};
    r.incremental = true;
    EXPECT_TRUE(m.start(r, ep).ok());
    backup::Status s;
    for (int i = 0; i < 3000; ++i) {
        s = m.status(id).value_or(backup::Status{});
        if (s.finished) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return s;
}

// A backup of `r` on a manager whose state is in `state`, waited for until it ends (30 s at
// most); the account and the destination are filled in here.
backup::Status backup_of(const imap::Endpoint& ep, backup::Request r, const fs::path& state) {
    backup::Manager m(state);
    r.email = ep.user;
    r.destination = testing::scratch_dir(r.backup_id + "-out");
    backup::Status s;
    if (auto started = m.start(r, ep); !started.ok()) {
        s.error_message = "not started: " + started.error().message;
        return s;
    }
    for (int i = 0; i < 6000 && !s.finished; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        s = *m.status(r.backup_id);
    }
    return s;
}

// An EML backup of `folders` under the id `id`.
backup::Status inbox_backup(const imap::Endpoint& ep, const std::string& id,
                            std::vector<std::string> folders = {"INBOX"}) {
    backup::Request r;
    r.backup_id = id;
    r.format = "eml";
    r.folder_names = std::move(folders);
    return backup_of(ep, r, testing::scratch_dir(id + "-state"));
}

// Only what the server really sent counts as saved; what it did not send is logged by UID, and
// an incremental run asks for it again.
TEST(EngineScripted, MessagesTheServerDoesNotSendAreNotCountedAsSaved) {
    const std::string message = "Subject: one\r\nFrom: a@example.test\r\n\r\nbody\r\n";
    ScriptedServer server(inbox({{1, fetch_item(1, literal(message))}, {2, fetch_item(2, "NIL")}}));
    auto ep = endpoint(server);

    auto state = testing::scratch_dir("scripted-state");
    auto dest = testing::scratch_dir("scripted-out");
    backup::Manager m(state);
    for (const char* id : {"scripted_1", "scripted_2"}) {
        backup::Status s = run_incremental_eml(m, ep, dest, id);
        // Messages left out make the run fail, with the count in plain words.
        ASSERT_EQ(s.status, "FAILED") << s.error_message;
        EXPECT_EQ(s.error_message, std::string(id) == "scripted_1"
                                       ? "2 of 3 messages could not be saved; the log lists them."
                                       : "2 of 2 messages could not be saved; the log lists them.");
        // The second run finds UID 1 saved and asks again for the two that were not.
        EXPECT_EQ(s.total_messages, std::string(id) == "scripted_1" ? 3u : 2u);
        EXPECT_EQ(s.total_saved, std::string(id) == "scripted_1" ? 1u : 0u);

        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(s.temp_path)) {
            if (e.is_regular_file()) files.push_back(testing::read_file(e.path()));
        }
        if (std::string(id) == "scripted_1") {
            EXPECT_EQ(files, std::vector<std::string>{message});
        } else {
            EXPECT_TRUE(files.empty());
        }
        auto log = testing::read_file(s.log_file_path);
        EXPECT_NE(log.find("UID 2 in \"INBOX\" not saved: the server sent no content"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("UID 3 in \"INBOX\" not saved: the server did not send it"),
                  std::string::npos)
            << log;
    }
}

// MBOX keeps a folder in one file that gets its name when the folder ends. Messages already
// on disk in it are not yet remembered for incremental runs: a crash now would leave them under
// a temporary name, and the next run must save them again.
TEST(EngineScripted, FolderFileMessagesAreRememberedOnceTheFileIsNamed) {
    auto msg = [](int n) {
        return "Subject: m" + std::to_string(n) + "\r\nFrom: a@example.test\r\n\r\nbody\r\n";
    };
    ScriptedServer server(
        inbox({{1, fetch_item(1, literal(msg(1)))}, {2, fetch_item(2, literal(msg(2)))}}, true));
    auto ep = endpoint(server);
    auto state_dir = testing::scratch_dir("folder-file-state");
    auto dest = testing::scratch_dir("folder-file-out");
    backup::Manager m(state_dir);
    backup::Request r;
    r.email = ep.user;
    r.backup_id = "folder_file";
    r.destination = dest;
    r.format = "mbox";
    r.folder_names = {"INBOX"};
    r.incremental = true;
    ASSERT_TRUE(m.start(r, ep).ok());

    auto remembered = [&] {
        auto st = backup::IncrementalState::open(state_dir / "incremental.sqlite");
        EXPECT_TRUE(st.ok());
        backup::StateKey k{ep.user, "INBOX", fs::weakly_canonical(dest).string(), "mbox"};
        auto uids = (*st)->saved_uids(k, 7);
        EXPECT_TRUE(uids.ok());
        return uids.ok() ? *uids : std::unordered_set<std::uint32_t>{};
    };
    backup::Status s;
    for (int i = 0; i < 3000 && s.total_saved < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        s = *m.status(r.backup_id);
    }
    ASSERT_EQ(s.total_saved, 2u) << "both messages are on disk while the server stalls";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several sync rounds
    EXPECT_FALSE(fs::exists(fs::path(s.temp_path) / "INBOX.mbox"));
    EXPECT_TRUE(remembered().empty());

    ASSERT_TRUE(m.cancel(r.backup_id));
    for (int i = 0; i < 3000 && !s.finished; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        s = *m.status(r.backup_id);
    }
    ASSERT_EQ(s.status, "CANCELLED") << s.error_message;
    auto mbox = testing::read_file(fs::path(s.temp_path) / "INBOX.mbox");
    EXPECT_NE(mbox.find("Subject: m1"), std::string::npos);
    EXPECT_NE(mbox.find("Subject: m2"), std::string::npos);
    EXPECT_EQ(remembered(), (std::unordered_set<std::uint32_t>{1, 2}));
}

// The connection drops inside UID 2's body; after the reconnect the server has nothing for it.
// The part that came before the drop belongs to no message and must not be saved as UID 2.
TEST(EngineScripted, ABodyCutByADropIsNotSavedForTheNextMessage) {
    const std::string one = "Subject: one\r\nFrom: a@example.test\r\n\r\nbody\r\n";
    const std::string two = "Subject: two\r\nFrom: a@example.test\r\n\r\n" + std::string(300, 'x');
    auto fetches = std::make_shared<std::atomic<int>>(0);
    auto normal = inbox({{1, fetch_item(1, literal(one))}, {2, fetch_item(2, "NIL")}});
    ScriptedServer server([=](const std::string& tag, const std::string& c) -> std::string {
        if (starts_with(c, "UID FETCH") && (*fetches)++ == 0) {
            return fetch_item(1, literal(one)) + "* 2 FETCH (UID 2 BODY[] {" +
                   std::to_string(two.size()) + "}\r\n" + two.substr(0, 60) + kClose;
        }
        return normal(tag, c);
    });
    auto s = inbox_backup(endpoint(server), "cut");
    ASSERT_EQ(s.status, "FAILED") << s.error_message;
    EXPECT_EQ(s.error_message, "2 of 3 messages could not be saved; the log lists them.");
    EXPECT_GE(fetches->load(), 2);
    EXPECT_EQ(s.total_saved, 1u);
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(s.temp_path)) {
        if (e.is_regular_file()) files.push_back(testing::read_file(e.path()));
    }
    EXPECT_EQ(files, std::vector<std::string>{one});
    auto log = testing::read_file(s.log_file_path);
    EXPECT_NE(log.find("UID 2 in \"INBOX\" not saved: the server sent no content"),
              std::string::npos)
        << log;
}

// A folder whose UIDVALIDITY, UIDNEXT and message count are those of the last complete run is
// planned from its EXAMINE alone: no UID SEARCH lists its messages again. A new message changes
// UIDNEXT and the folder is listed (and the new message saved).
TEST(EngineScripted, AFolderWithNothingNewIsNotListed) {
    std::atomic<int> messages{2}, searches{0};
    ScriptedServer server([&](const std::string& tag, const std::string& c) -> std::string {
        int n = messages;
        if (starts_with(c, "EXAMINE")) {
            return "* " + std::to_string(n) + " EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" +
                   "* OK [UIDNEXT " + std::to_string(n + 1) + "] ok\r\n" + tag +
                   " OK [READ-ONLY] done\r\n";
        }
        if (starts_with(c, "UID SEARCH")) {
            ++searches;
            std::string out = "* SEARCH";
            for (int u = 1; u <= n; ++u) out += " " + std::to_string(u);
            return out + "\r\n" + tag + " OK done\r\n";
        }
        std::map<int, std::string> items;
        for (int u = 1; u <= n; ++u)
            items[u] = fetch_item(u, literal("Subject: m" + std::to_string(u) + "\r\n\r\nx\r\n"));
        return inbox(items)(tag, c);
    });
    auto ep = endpoint(server);
    backup::Manager m(testing::scratch_dir("scripted-state"));
    auto dest = testing::scratch_dir("scripted-out");
    struct Step {
        int messages, searches;
        std::uint64_t saved;
    };
    const Step steps[] = {{2, 1, 2}, {2, 1, 0}, {3, 2, 1}, {3, 2, 0}};
    int serial = 0;
    for (const auto& step : steps) {
        messages = step.messages;
        auto s = run_incremental_eml(m, ep, dest, "nothing_new_" + std::to_string(++serial));
        EXPECT_EQ(s.status, "COMPLETED") << serial << ": " << s.error_message;
        EXPECT_EQ(s.total_saved, step.saved) << serial;
        EXPECT_EQ(searches, step.searches) << serial;
    }
}

// The plan's EXAMINE is what the fetch of that folder reads from while the session lasts: a
// folder with new mail is examined once. A new session after a drop has nothing selected, so
// it examines the folder again and stops when the UIDVALIDITY is no longer the planned one.
TEST(EngineScripted, AFolderIsExaminedOncePerSession) {
    struct Case {
        const char* name;
        bool drops;               // the first UID FETCH ends after UID 1 with a drop
        int validity_after_drop;  // what the second session's EXAMINE says
        std::string commands;     // every command sent, its first word, in order
        std::uint64_t saved;
    };
    const Case cases[] = {
        {"one session", false, 7, "LOGIN LIST EXAMINE UID UID", 3},
        {"a drop in the fetch", true, 7, "LOGIN LIST EXAMINE UID UID LOGIN EXAMINE UID", 3},
        {"a new UIDVALIDITY after the drop", true, 8, "LOGIN LIST EXAMINE UID UID LOGIN EXAMINE",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<int, std::string> items;
        for (int u = 1; u <= 3; ++u)
            items[u] = fetch_item(u, literal("Subject: m" + std::to_string(u) + "\r\n\r\nx\r\n"));
        auto normal = inbox(items);
        std::mutex mutex;
        std::string sent;
        int examines = 0, fetches = 0;
        ScriptedServer server([&](const std::string& tag, const std::string& command) {
            std::lock_guard lock(mutex);
            sent += (sent.empty() ? "" : " ") + command.substr(0, command.find(' '));
            if (starts_with(command, "EXAMINE") && examines++ > 0) {
                return "* 3 EXISTS\r\n* OK [UIDVALIDITY " + std::to_string(c.validity_after_drop) +
                       "] ok\r\n" + tag + " OK [READ-ONLY] done\r\n";
            }
            if (starts_with(command, "UID FETCH") && c.drops && fetches++ == 0)
                return items[1] + kClose;
            return normal(tag, command);
        });
        auto s = inbox_backup(endpoint(server), "examined_once");
        EXPECT_EQ(s.total_saved, c.saved);
        EXPECT_EQ(s.status, c.saved == 3 ? "COMPLETED" : "FAILED") << s.error_message;
        std::lock_guard lock(mutex);
        EXPECT_EQ(sent, c.commands);
        if (c.validity_after_drop != 7) {
            auto log = testing::read_file(s.log_file_path);
            EXPECT_NE(log.find("UID 2 in \"INBOX\" not saved: the folder's UIDVALIDITY changed"),
                      std::string::npos)
                << log;
        }
    }
}

// With several folders the plan examines each before the first fetch, for the total the pages
// show from the start; fetching a folder must select it again, except the one the plan left
// open. The plan ends on the folder fetched first, so that one is examined once.
TEST(EngineScripted, ThePlanLeavesTheFirstFolderToFetchOpen) {
    const std::vector<std::string> folders = {"INBOX", "Sent", "Work"};
    std::mutex mutex;
    std::string sent, open;
    ScriptedServer server([&](const std::string& tag, const std::string& c) -> std::string {
        std::lock_guard lock(mutex);
        std::string ok = tag + " OK done\r\n";
        std::string word = c.substr(0, c.find(' '));
        if (word == "UID") word = c.substr(0, c.find(' ', 4));
        if (word == "EXAMINE") {
            open = c.substr(8);
            std::erase(open, '"');
            word += " " + open;
        }
        sent += (sent.empty() ? "" : " ") + word;
        if (starts_with(c, "LIST")) {
            std::string out;
            for (const auto& f : folders) out += "* LIST (\\HasNoChildren) \"/\" " + f + "\r\n";
            return out + ok;
        }
        if (starts_with(c, "UID FETCH")) {
            std::string out;
            for (int u = 1; u <= 2; ++u) {
                std::string body = "Subject: " + open + " " + std::to_string(u) + "\r\n\r\nx\r\n";
                out += fetch_item(u, literal(body));
            }
            return out + ok;
        }
        if (starts_with(c, "UID SEARCH")) return "* SEARCH 1 2\r\n" + ok;
        if (starts_with(c, "EXAMINE"))
            return "* 2 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + tag + " OK [READ-ONLY] done\r\n";
        return inbox({})(tag, c);
    });
    auto s = inbox_backup(endpoint(server), "three_folders", folders);
    EXPECT_EQ(s.status, "COMPLETED") << s.error_message;
    EXPECT_EQ(s.total_messages, 6u);
    EXPECT_EQ(s.total_saved, 6u);
    std::lock_guard lock(mutex);
    EXPECT_EQ(sent,
              "LOGIN LIST "
              "EXAMINE Work UID SEARCH EXAMINE Sent UID SEARCH EXAMINE INBOX UID SEARCH "
              "UID FETCH EXAMINE Sent UID FETCH EXAMINE Work UID FETCH");
}

// The run log says where each failure came from; the pages' words stay as they are.
TEST(EngineScripted, TheRunLogSaysWhereAFailureCameFrom) {
    const std::string one = literal("Subject: one\r\n\r\nbody\r\n");
    struct Case {
        const char* name;
        std::string format;
        std::string second;  // UID 2's BODY[] item
        bool refuse_login, incremental;
        std::string line;  // in the run log
    };
    const Case cases[] = {
        {"a body the server does not send", "eml", "NIL", false, false,
         "[server] Message UID 2 in \"INBOX\" not saved: the server sent no content"},
        {"a login the server refuses", "eml", one, true, false,
         "[server] Backup failed: Login failed"},
        // GMime finds no message in bytes that are neither a header nor blank.
        {"a message the page writer cannot read", "html", literal("x"), false, false,
         "[format] Message UID 2 in \"INBOX\" not saved: the message could not be parsed"},
        {"a state database that cannot be opened", "eml", one, false, true,
         "[state database] Backup failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto normal = inbox({{1, fetch_item(1, one)}, {2, fetch_item(2, c.second)}});
        ScriptedServer server([&](const std::string& tag, const std::string& command) {
            if (c.refuse_login && starts_with(command, "LOGIN"))
                return tag + " NO Authentication failed.\r\n";
            return normal(tag, command);
        });
        auto state = testing::scratch_dir("origin-state");
        if (c.incremental) fs::create_directories(state / "incremental.sqlite");
        backup::Request r;
        r.backup_id = "origin";
        r.format = c.format;
        r.folder_names = {"INBOX"};
        r.incremental = c.incremental;
        auto s = backup_of(endpoint(server), r, state);
        EXPECT_EQ(s.status, "FAILED") << s.error_message;
        auto log = testing::read_file(s.log_file_path);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
}

// The server's words end as the server pleases ("failed.", "later!", nothing at all); every
// sentence of ours that quotes them ends once, on the pages' refusals and on a backup's error.
TEST(EngineScripted, ServerWordsInsideOurSentencesEndOnce) {
    const std::string rejected =
        "Login failed: the server rejected the e-mail address or app password";
    struct Case {
        const char* name;
        const char* command;  // the command answered with `answer` ("%T": its tag)
        std::string answer;
        std::string message;
    };
    const Case cases[] = {
        {"login refusal that ends in a full stop", "LOGIN",
         "%T NO [AUTHENTICATIONFAILED] Authentication failed.\r\n",
         rejected + " (the server said: Authentication failed)."},
        {"login refusal that trails off", "LOGIN", "%T NO Invalid credentials...\r\n",
         rejected + " (the server said: Invalid credentials)."},
        {"login refusal without words", "LOGIN", "%T NO \r\n", rejected + "."},
        {"throttled login", "LOGIN", "%T NO [UNAVAILABLE] Try again later!\r\n",
         "Login refused by 127.0.0.1: Try again later."},
        {"session ended by the server", "LOGIN", "* BYE Too many connections\r\n" + kClose,
         "127.0.0.1 ended the session: Too many connections."},
        {"folder listing refused", "LIST", "%T NO Mailbox list unavailable \r\n",
         "LIST refused by 127.0.0.1: Mailbox list unavailable."},
        // Our own sentence around the system's words ("%P": the server's port).
        {"connection reset", "LIST", kReset,
         "Connection to 127.0.0.1:%P lost: Connection reset by peer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto normal = inbox({});
        ScriptedServer server([&](const std::string& tag, const std::string& command) {
            if (!starts_with(command, c.command)) return normal(tag, command);
            std::string out = c.answer;
            if (auto at = out.find("%T"); at != std::string::npos) out.replace(at, 2, tag);
            return out;
        });
        auto folders = imap::list_folders(endpoint(server));
        ASSERT_FALSE(folders.ok());
        std::string message = c.message;
        if (auto at = message.find("%P"); at != std::string::npos)
            message.replace(at, 2, std::to_string(server.port()));
        EXPECT_EQ(folders.error().message, message);
    }

    // A backup reports the same sentence as its error.
    auto normal = inbox({});
    ScriptedServer server([&](const std::string& tag, const std::string& command) {
        if (starts_with(command, "LOGIN")) return tag + " NO Authentication failed.\r\n";
        return normal(tag, command);
    });
    auto s = inbox_backup(endpoint(server), "words");
    EXPECT_EQ(s.status, "FAILED");
    EXPECT_EQ(s.error_message, rejected + " (the server said: Authentication failed).");
}

// The job quotes the client's sentences inside its own: a retry after the server ended the
// session or the connection was reset while the folder was examined, and the failure when the
// next login is refused. Each sentence ends once ("... shutting down); trying", not
// "... down.); trying").
TEST(EngineScripted, TheJobsSentencesAroundTheClientsEndOnce) {
    struct Case {
        const char* name;
        std::string examine;  // the answer to the first EXAMINE
        std::string retry;    // the log's words on trying again ("%P": the server's port)
    };
    const Case cases[] = {
        {"session ended", "* BYE Server shutting down.\r\n" + kClose,
         "Connection problem (127.0.0.1 ended the session: Server shutting down); trying again in "
         "1000 ms"},
        {"connection reset", kReset,
         "Connection problem (Connection to 127.0.0.1:%P lost: Connection reset by peer); trying "
         "again in 250 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto examines = std::make_shared<std::atomic<int>>(0);
        auto logins = std::make_shared<std::atomic<int>>(0);
        auto normal = inbox({});
        ScriptedServer server(
            [&, examines, logins](const std::string& tag, const std::string& cmd) {
                if (starts_with(cmd, "EXAMINE") && (*examines)++ == 0) return c.examine;
                if (starts_with(cmd, "LOGIN") && (*logins)++ > 0)
                    return tag + " NO Authentication failed.\r\n";
                return normal(tag, cmd);
            });
        auto s = inbox_backup(endpoint(server), "joined");
        EXPECT_EQ(s.status, "FAILED");
        const std::string login =
            "Login failed: the server rejected the e-mail address or app password (the server "
            "said: Authentication failed)";
        EXPECT_EQ(s.error_message, login + ".");
        std::string retry = c.retry;
        if (auto at = retry.find("%P"); at != std::string::npos)
            retry.replace(at, 2, std::to_string(server.port()));
        auto log = testing::read_file(s.log_file_path);
        EXPECT_NE(log.find(retry), std::string::npos) << log;
        EXPECT_NE(log.find("Backup failed: " + login + ".\n"), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace parcelo
