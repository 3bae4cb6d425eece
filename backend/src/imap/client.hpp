// An IMAP4rev1 client session: connect (TLS or STARTTLS), log in, and the few commands a
// backup needs. One thread uses a Client at a time; interrupt() may come from any thread.
#pragma once

#include <atomic>
#include <common/result.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "imap/account_access.hpp"
#include "imap/connection.hpp"
#include "imap/response.hpp"

namespace parcelo::imap {

struct ListEntry {
    std::string wire_name;                  // as the server sent it (modified UTF-7)
    std::string name;                       // decoded full name (UTF-8)
    char delimiter = 0;                     // 0: the server has no hierarchy (NIL)
    std::vector<std::string> flags;         // as sent, e.g. "\\Noselect", "\\All"
    std::optional<std::uint32_t> messages;  // from LIST-STATUS, when the server sent it
    bool selectable() const;
    std::string special_use() const;  // "\\All", "\\Sent", ... or empty
};

struct MailboxInfo {
    std::uint32_t uidvalidity = 0;
    std::uint32_t exists = 0;
    std::uint32_t uidnext = 0;
};

// One message of a FETCH, as far as it has arrived.
struct FetchedMessage {
    std::uint32_t uid = 0;
    std::int64_t internal_date = 0;  // seconds since the epoch, UTC
    int zone_minutes = 0;
    bool has_internal_date = false;
    std::uint64_t size = 0;
    std::string body_error;  // the sink failed; the body was dropped
    std::string header;      // BODY[HEADER] when asked for
};

class FetchHandler {
public:
    virtual ~FetchHandler() = default;
    // The sink for the next body; called before each body arrives.
    virtual BodySink* body_sink() = 0;
    // One FETCH response completed. An error stops the fetch (e.g. kCancelled).
    virtual common::Result<void> on_message(const FetchedMessage& m) = 0;
};

struct ClientOptions {
    // Use LOGIN even when the server offers AUTHENTICATE PLAIN (tests of the LOGIN path).
    bool prefer_login = false;
    // UIDs per UID FETCH command, and how many such commands are in flight at once.
    std::size_t fetch_chunk = 500;
    std::size_t fetch_window = 2;
};

class Client {
public:
    // Connects and reads the greeting; on port 143 (or any port but 993) it upgrades with
    // STARTTLS, and refuses a server that cannot, unless the server is on loopback.
    static common::Result<std::unique_ptr<Client>> connect(const Endpoint& endpoint,
                                                           ClientOptions options = {});
    ~Client();

    common::Result<void> login(const std::string& user, const std::string& password);
    // The folders; with `with_counts`, each one's number of messages too where the server can
    // tell them in the same answer (LIST-STATUS: it opens every folder for that).
    common::Result<std::vector<ListEntry>> list(bool with_counts = true);
    common::Result<std::uint32_t> status_messages(const std::string& wire_name);
    common::Result<MailboxInfo> examine(const std::string& wire_name);
    // What the last EXAMINE of this session found, when it selected `wire_name` and nothing has
    // been selected since: the folder is still open read-only and needs no EXAMINE to fetch.
    std::optional<MailboxInfo> selected(const std::string& wire_name) const;
    // `criteria` is the search key list, e.g. "ALL" or "SINCE 1-Jun-2021 BEFORE 2-Jun-2021".
    common::Result<std::vector<std::uint32_t>> uid_search(const std::string& criteria);
    // Pipelined UID FETCH of BODY.PEEK[] (never RFC822, which sets \Seen) for `uids`.
    common::Result<void> fetch_bodies(const std::vector<std::uint32_t>& uids, FetchHandler& h);
    // UID, RFC822.SIZE and BODY.PEEK[HEADER] for `uids` (headers held in memory).
    common::Result<void> fetch_headers(const std::vector<std::uint32_t>& uids,
                                       const std::function<void(const FetchedMessage&)>& each);
    common::Result<void> logout();
    void interrupt();

    bool has_capability(const std::string& cap) const;
    Connection& connection() { return *m_conn; }

    // Exposed for tests: how a string goes into a command (atom-safe text is quoted anyway).
    static bool needs_literal(const std::string& s);
    static std::string quote(const std::string& s);

private:
    Client() = default;
    using Untagged = std::function<common::Result<void>(Response&)>;
    std::string next_tag();
    common::Result<void> send_line(const std::string& line);
    // Sends a command made of `parts`: plain text parts, and strings that go as literals.
    struct Part {
        std::string text;
        bool literal = false;
    };
    common::Result<std::string> send_command(const std::vector<Part>& parts);
    common::Result<Response> wait_tagged(const std::string& tag, const Untagged& untagged,
                                         BodySink* sink = nullptr);
    common::Result<Response> run(const std::vector<Part>& parts, const Untagged& untagged = {});
    common::Result<void> read_capabilities_from(const Response& r);
    common::Result<void> capability();
    common::Result<void> handle_common_untagged(Response& r);
    common::Error refused(const std::string& command, const Response& r, int code) const;

    std::unique_ptr<Connection> m_conn;
    std::unique_ptr<ResponseReader> m_reader;
    std::set<std::string> m_caps;
    ClientOptions m_options;
    std::uint32_t m_tag = 0;
    std::string m_host;
    std::string m_selected;  // wire name of the mailbox this session has open, or empty
    MailboxInfo m_selected_info;
};

// "1:5,7,9:12" from sorted UIDs.
std::string uid_set(const std::uint32_t* uids, std::size_t n);

}  // namespace parcelo::imap
