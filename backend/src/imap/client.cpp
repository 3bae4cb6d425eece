#include "imap/client.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <common/ascii.hpp>
#include <map>
#include <string_view>

#include "imap/mutf7.hpp"
#include "imap/sentence.hpp"

namespace parcelo::imap {
namespace {

using common::Result;

std::string base64(const std::string& in) {
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(in.data()),
                            static_cast<int>(in.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool contains_ci(const std::string& hay, const char* needle) {
    return common::ascii_upper(hay).find(common::ascii_upper(needle)) != std::string::npos;
}

// "<lead>: <the server's words>." or, when it said nothing, "<lead>."
std::string quoting(const std::string& lead, std::string_view text) {
    std::string words = inside_sentence(text);
    return words.empty() ? lead + "." : lead + ": " + words + ".";
}

}  // namespace

bool ListEntry::selectable() const {
    for (const auto& f : flags) {
        auto u = common::ascii_upper(f);
        if (u == "\\NOSELECT" || u == "\\NONEXISTENT") return false;
    }
    return true;
}

std::string ListEntry::special_use() const {
    static const char* uses[] = {"\\ALL",  "\\ARCHIVE", "\\DRAFTS", "\\FLAGGED",
                                 "\\JUNK", "\\SENT",    "\\TRASH",  "\\IMPORTANT"};
    for (const auto& f : flags) {
        auto u = common::ascii_upper(f);
        for (const char* use : uses) {
            if (u == use) return f;
        }
    }
    return {};
}

std::string uid_set(const std::uint32_t* uids, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        while (j + 1 < n && uids[j + 1] == uids[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(uids[i]);
        if (j > i) out += ':' + std::to_string(uids[j]);
        i = j + 1;
    }
    return out;
}

bool Client::needs_literal(const std::string& s) {
    for (unsigned char c : s) {
        if (c == '\r' || c == '\n' || c == 0 || c >= 0x80) return true;
    }
    return false;
}

std::string Client::quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

Client::~Client() = default;

void Client::interrupt() {
    if (m_conn) m_conn->interrupt();
}

bool Client::has_capability(const std::string& cap) const {
    return m_caps.count(common::ascii_upper(cap)) > 0;
}

std::string Client::next_tag() { return "P" + std::to_string(++m_tag); }

common::Error Client::refused(const std::string& command, const Response& r, int code) const {
    bool throttled = r.code == "UNAVAILABLE" || r.code == "THROTTLED" || r.code == "LIMIT" ||
                     r.code == "INUSE" || contains_ci(r.text, "throttl") ||
                     contains_ci(r.text, "too many") || contains_ci(r.text, "try again later");
    return common::make_error(
        quoting(command + " refused by " + m_host, r.text.empty() ? r.name : r.text),
        throttled ? kThrottled : code);
}

Result<void> Client::read_capabilities_from(const Response& r) {
    std::string list;
    if (r.code == "CAPABILITY") {
        list = r.code_args;
    } else if (r.name == "CAPABILITY") {
        for (const auto& v : r.data) list += v.str + " ";
    } else {
        return {};
    }
    m_caps.clear();
    std::size_t i = 0;
    while (i < list.size()) {
        std::size_t j = list.find(' ', i);
        if (j == std::string::npos) j = list.size();
        if (j > i) m_caps.insert(common::ascii_upper(list.substr(i, j - i)));
        i = j + 1;
    }
    return {};
}

Result<void> Client::handle_common_untagged(Response& r) {
    if (r.name == "BYE") {
        return common::make_error(quoting(m_host + " ended the session", r.text), kBye);
    }
    return read_capabilities_from(r);
}

Result<void> Client::send_line(const std::string& line) { return m_conn->write_all(line); }

Result<std::string> Client::send_command(const std::vector<Part>& parts) {
    std::string tag = next_tag();
    std::string buf = tag;
    bool nonsync = has_capability("LITERAL+");
    for (const auto& p : parts) {
        buf += ' ';
        if (!p.literal) {
            buf += p.text;
            continue;
        }
        bool small = has_capability("LITERAL-") && p.text.size() <= 4096;
        if (nonsync || small) {
            buf += "{" + std::to_string(p.text.size()) + "+}\r\n" + p.text;
            continue;
        }
        // A synchronising literal: wait for the server's go-ahead.
        buf += "{" + std::to_string(p.text.size()) + "}\r\n";
        if (auto r = send_line(buf); !r) return r.error();
        buf.clear();
        for (;;) {
            auto resp = m_reader->next();
            if (!resp) return resp.error();
            if (resp->kind == Response::Kind::Continuation) break;
            if (resp->kind == Response::Kind::Tagged) {
                return refused("Command", *resp, kServerRefused);
            }
            if (auto h = handle_common_untagged(*resp); !h) return h.error();
        }
        buf = p.text;
    }
    buf += "\r\n";
    if (auto r = send_line(buf); !r) return r.error();
    return tag;
}

Result<Response> Client::wait_tagged(const std::string& tag, const Untagged& untagged,
                                     BodySink* sink) {
    for (;;) {
        auto r = m_reader->next(sink);
        if (!r) return r.error();
        if (r->kind == Response::Kind::Tagged) {
            if (r->tag != tag) {
                return common::make_error(
                    "IMAP response: tag: got " + r->tag + ", waiting for " + tag, kProtocolError);
            }
            if (auto c = read_capabilities_from(*r); !c) return c.error();
            return r;
        }
        if (r->kind == Response::Kind::Continuation) {
            return common::make_error("IMAP response: unexpected continuation request",
                                      kProtocolError);
        }
        if (auto h = handle_common_untagged(*r); !h) return h.error();
        if (untagged) {
            if (auto u = untagged(*r); !u) return u.error();
        }
    }
}

Result<Response> Client::run(const std::vector<Part>& parts, const Untagged& untagged) {
    auto tag = send_command(parts);
    if (!tag) return tag.error();
    return wait_tagged(*tag, untagged);
}

Result<void> Client::capability() {
    auto r = run({{"CAPABILITY"}});
    if (!r) return r.error();
    if (r->name != "OK") return refused("CAPABILITY", *r, kServerRefused);
    return {};
}

Result<std::unique_ptr<Client>> Client::connect(const Endpoint& ep, ClientOptions options) {
    // Port 143 speaks plain IMAP first; any other port is tried with TLS first, and a server
    // that answers in plain text there is asked for STARTTLS instead.
    bool tls = ep.port != 143;
    auto conn = Connection::open(ep.host, ep.port, tls, ep.timeout);
    if (!conn && conn.error().code == kNotTls) {
        tls = false;
        conn = Connection::open(ep.host, ep.port, false, ep.timeout);
    }
    if (!conn) return conn.error();
    std::unique_ptr<Client> c(new Client());
    c->m_options = options;
    c->m_host = ep.host;
    c->m_conn = std::move(*conn);
    c->m_reader = std::make_unique<ResponseReader>(*c->m_conn);

    auto greeting = c->m_reader->next();
    if (!greeting) return greeting.error();
    if (greeting->kind != Response::Kind::Untagged ||
        (greeting->name != "OK" && greeting->name != "PREAUTH")) {
        if (greeting->name == "BYE") {
            return common::make_error(quoting(ep.host + " refused the connection", greeting->text),
                                      kBye);
        }
        return common::make_error("IMAP greeting: expected OK, got " + greeting->name,
                                  kProtocolError);
    }
    if (auto r = c->read_capabilities_from(*greeting); !r) return r.error();
    if (c->m_caps.empty()) {
        if (auto r = c->capability(); !r) return r.error();
    }
    if (!c->m_conn->tls()) {
        if (c->has_capability("STARTTLS")) {
            auto r = c->run({{"STARTTLS"}});
            if (!r) return r.error();
            if (r->name != "OK") return c->refused("STARTTLS", *r, kTlsError);
            // Bytes sent before the handshake could be an attacker's injected responses.
            if (c->m_reader->buffered() != 0) {
                return common::make_error("IMAP response: data after the STARTTLS answer",
                                          kProtocolError);
            }
            if (auto t = c->m_conn->start_tls(); !t) return t.error();
            c->m_reader = std::make_unique<ResponseReader>(*c->m_conn);
            c->m_caps.clear();
            if (auto cap = c->capability(); !cap) return cap.error();
        } else if (!c->m_conn->loopback()) {
            return common::make_error("The server at " + ep.host + ":" + std::to_string(ep.port) +
                                          " offers neither TLS nor STARTTLS; the password "
                                          "would travel in the clear.",
                                      kTlsError);
        }
    }
    return c;
}

Result<void> Client::login(const std::string& user, const std::string& password) {
    Result<Response> r = common::make_error("no login method");
    if (has_capability("AUTH=PLAIN") && !m_options.prefer_login) {
        std::string token = base64(std::string("\0", 1) + user + std::string("\0", 1) + password);
        if (has_capability("SASL-IR")) {
            r = run({{"AUTHENTICATE PLAIN"}, {token}});
        } else {
            auto tag = send_command({{"AUTHENTICATE PLAIN"}});
            if (!tag) return tag.error();
            auto cont = m_reader->next();
            if (!cont) return cont.error();
            if (cont->kind == Response::Kind::Continuation) {
                if (auto s = send_line(token + "\r\n"); !s) return s.error();
                r = wait_tagged(*tag, {});
            } else if (cont->kind == Response::Kind::Tagged) {
                r = std::move(*cont);
            } else {
                return common::make_error(
                    "IMAP response: expected a continuation for "
                    "AUTHENTICATE",
                    kProtocolError);
            }
        }
    } else if (has_capability("LOGINDISABLED")) {
        return common::make_error("Login failed: " + m_host + " does not allow logging in here.",
                                  kAuthFailed);
    } else {
        auto arg = [](const std::string& s) {
            return needs_literal(s) ? Part{s, true} : Part{quote(s), false};
        };
        r = run({{"LOGIN"}, arg(user), arg(password)});
    }
    if (!r) return r.error();
    if (r->name != "OK") {
        auto e = refused("Login", *r, kAuthFailed);
        if (e.code == kThrottled) return e;
        std::string words = inside_sentence(r->text);
        std::string said = words.empty() ? "" : " (the server said: " + words + ")";
        return common::make_error(
            "Login failed: the server rejected the e-mail address or app password" + said + ".",
            kAuthFailed);
    }
    if (r->code != "CAPABILITY") {
        if (auto c = capability(); !c) return c.error();
    }
    return {};
}

Result<std::vector<ListEntry>> Client::list(bool with_counts) {
    std::vector<ListEntry> out;
    std::map<std::string, std::uint32_t> counts;
    bool extended = has_capability("LIST-EXTENDED") && has_capability("SPECIAL-USE");
    bool list_status = with_counts && extended && has_capability("LIST-STATUS");
    std::string cmd = "LIST \"\" \"*\"";
    if (extended)
        cmd += list_status ? " RETURN (SPECIAL-USE STATUS (MESSAGES))" : " RETURN (SPECIAL-USE)";
    auto on = [&](Response& r) -> Result<void> {
        if (r.name == "STATUS") {
            if (r.data.size() != 2 || !r.data[0].is_string_like() ||
                r.data[1].type != Value::Type::List) {
                return common::make_error("IMAP response: STATUS: expected a mailbox and a list",
                                          kProtocolError);
            }
            const auto& items = r.data[1].list;
            for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
                if (items[i].is_atom("MESSAGES") && items[i + 1].type == Value::Type::Number) {
                    counts[r.data[0].str] = static_cast<std::uint32_t>(items[i + 1].num);
                }
            }
            return {};
        }
        if (r.name != "LIST" && r.name != "XLIST") return {};
        if (r.data.size() < 3 || r.data[0].type != Value::Type::List) {
            return common::make_error("IMAP response: LIST: expected flags, delimiter and name",
                                      kProtocolError);
        }
        ListEntry e;
        for (const auto& f : r.data[0].list) {
            if (f.type != Value::Type::Atom) {
                return common::make_error("IMAP response: LIST: a flag is not an atom",
                                          kProtocolError);
            }
            e.flags.push_back(f.str);
        }
        const Value& d = r.data[1];
        if (d.type == Value::Type::String && d.str.size() == 1) {
            e.delimiter = d.str[0];
        } else if (d.type != Value::Type::Nil) {
            return common::make_error(
                "IMAP response: LIST: the hierarchy delimiter is not one "
                "quoted character or NIL",
                kProtocolError);
        }
        if (!r.data[2].is_string_like()) {
            return common::make_error("IMAP response: LIST: the mailbox name is missing",
                                      kProtocolError);
        }
        e.wire_name = r.data[2].str;
        if (common::ascii_upper(e.wire_name) == "INBOX") e.wire_name = "INBOX";
        // A name that is not modified UTF-7 (some servers send raw UTF-8) is shown as sent.
        auto decoded = mutf7_decode(e.wire_name);
        e.name = decoded ? *decoded : e.wire_name;
        out.push_back(std::move(e));
        return {};
    };
    auto r = run({{cmd}}, on);
    if (!r) return r.error();
    if (r->name != "OK") return refused("LIST", *r, kServerRefused);
    for (auto& e : out) {
        auto it = counts.find(e.wire_name);
        if (it != counts.end()) e.messages = it->second;
    }
    return out;
}

Result<std::uint32_t> Client::status_messages(const std::string& wire_name) {
    std::optional<std::uint32_t> messages;
    auto on = [&](Response& r) -> Result<void> {
        if (r.name != "STATUS" || r.data.size() != 2 || r.data[1].type != Value::Type::List) {
            return {};
        }
        const auto& items = r.data[1].list;
        for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
            if (items[i].is_atom("MESSAGES") && items[i + 1].type == Value::Type::Number) {
                messages = static_cast<std::uint32_t>(items[i + 1].num);
            }
        }
        return {};
    };
    auto r = run({{"STATUS"}, {quote(wire_name)}, {"(MESSAGES)"}}, on);
    if (!r) return r.error();
    if (r->name != "OK") return refused("STATUS", *r, kServerRefused);
    if (!messages) {
        return common::make_error("IMAP response: STATUS: no MESSAGES count", kProtocolError);
    }
    return *messages;
}

Result<MailboxInfo> Client::examine(const std::string& wire_name) {
    MailboxInfo info;
    bool have_validity = false;
    auto on = [&](Response& r) -> Result<void> {
        if (r.name == "EXISTS" && r.number) info.exists = *r.number;
        if (r.name == "OK" && (r.code == "UIDVALIDITY" || r.code == "UIDNEXT")) {
            try {
                auto v = static_cast<std::uint32_t>(std::stoul(r.code_args));
                if (r.code == "UIDVALIDITY") {
                    info.uidvalidity = v;
                    have_validity = true;
                } else {
                    info.uidnext = v;
                }
            } catch (const std::exception&) {
                return common::make_error("IMAP response: " + r.code + ": not a number",
                                          kProtocolError);
            }
        }
        return {};
    };
    // A server leaves no mailbox selected once an EXAMINE fails, whatever was open before.
    m_selected.clear();
    auto r = run({{"EXAMINE"}, {quote(wire_name)}}, on);
    if (!r) return r.error();
    if (r->name != "OK") return refused("EXAMINE " + wire_name, *r, kServerRefused);
    if (!have_validity) {
        return common::make_error("IMAP response: EXAMINE: no UIDVALIDITY", kProtocolError);
    }
    m_selected = wire_name;
    m_selected_info = info;
    return info;
}

std::optional<MailboxInfo> Client::selected(const std::string& wire_name) const {
    if (m_selected.empty() || m_selected != wire_name) return std::nullopt;
    return m_selected_info;
}

Result<std::vector<std::uint32_t>> Client::uid_search(const std::string& criteria) {
    std::vector<std::uint32_t> uids;
    auto on = [&](Response& r) -> Result<void> {
        if (r.name != "SEARCH") return {};
        for (const auto& v : r.data) {
            if (v.type != Value::Type::Number || v.num == 0 || v.num > 0xFFFFFFFFull) {
                return common::make_error("IMAP response: SEARCH: '" + v.str + "' is not a UID",
                                          kProtocolError);
            }
            uids.push_back(static_cast<std::uint32_t>(v.num));
        }
        return {};
    };
    auto r = run({{"UID SEARCH " + criteria}}, on);
    if (!r) return r.error();
    if (r->name != "OK") return refused("UID SEARCH", *r, kServerRefused);
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

namespace {

// Reads the items of one FETCH response into `m`; false when it carried no message data.
Result<bool> read_fetch_items(const Response& r, FetchedMessage& m) {
    const auto& items = r.data[0].list;
    bool has_uid = false, has_body = false;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        const Value& key = items[i];
        const Value& val = items[i + 1];
        if (key.is_atom("UID")) {
            if (val.type != Value::Type::Number || val.num == 0 || val.num > 0xFFFFFFFFull) {
                return common::make_error("IMAP response: FETCH: UID is not a number",
                                          kProtocolError);
            }
            m.uid = static_cast<std::uint32_t>(val.num);
            has_uid = true;
        } else if (key.is_atom("INTERNALDATE")) {
            auto d = val.type == Value::Type::String ? parse_internal_date(val.str) : std::nullopt;
            if (!d) {
                return common::make_error(
                    "IMAP response: FETCH: INTERNALDATE '" + val.str + "' is not a date-time",
                    kProtocolError);
            }
            m.internal_date = d->first;
            m.zone_minutes = d->second;
            m.has_internal_date = true;
        } else if (key.is_atom("RFC822.SIZE")) {
            if (val.type != Value::Type::Number) {
                return common::make_error("IMAP response: FETCH: RFC822.SIZE is not a number",
                                          kProtocolError);
            }
            m.size = val.num;
        } else if (key.type == Value::Type::Atom &&
                   (key.str.rfind("BODY[", 0) == 0 || key.str.rfind("body[", 0) == 0 ||
                    key.str.rfind("Body[", 0) == 0)) {
            has_body = true;
            if (val.type == Value::Type::Body) {
                if (m.size == 0) m.size = val.num;
            } else if (val.type == Value::Type::String) {
                m.header = val.str;
            } else if (val.type == Value::Type::Nil) {
                m.header.clear();
            } else {
                return common::make_error("IMAP response: FETCH: BODY[] is not a string",
                                          kProtocolError);
            }
        }
    }
    if (!has_body) return false;  // e.g. a flag change the server reports on its own
    if (!has_uid) return common::make_error("IMAP response: FETCH: no UID", kProtocolError);
    return true;
}

}  // namespace

Result<void> Client::fetch_bodies(const std::vector<std::uint32_t>& uids, FetchHandler& h) {
    std::vector<std::string> pending;  // tags in flight, oldest first
    std::size_t next = 0;
    std::string refusal;
    auto send_next = [&]() -> Result<void> {
        std::size_t n = std::min(m_options.fetch_chunk, uids.size() - next);
        auto tag = send_command({{"UID FETCH " + uid_set(uids.data() + next, n) +
                                  " (UID INTERNALDATE RFC822.SIZE BODY.PEEK[])"}});
        if (!tag) return tag.error();
        pending.push_back(*tag);
        next += n;
        return {};
    };
    while (next < uids.size() && pending.size() < m_options.fetch_window) {
        if (auto s = send_next(); !s) return s.error();
    }
    while (!pending.empty()) {
        auto r = m_reader->next(h.body_sink());
        if (!r) return r.error();
        if (r->kind == Response::Kind::Tagged) {
            if (r->tag != pending.front()) {
                return common::make_error(
                    "IMAP response: tag: got " + r->tag + ", waiting for " + pending.front(),
                    kProtocolError);
            }
            pending.erase(pending.begin());
            if (r->name != "OK") {
                auto e = refused("UID FETCH", *r, kServerRefused);
                if (e.code == kThrottled) return e;
                refusal = e.message;
            }
            while (next < uids.size() && pending.size() < m_options.fetch_window) {
                if (auto s = send_next(); !s) return s.error();
            }
            continue;
        }
        if (r->kind == Response::Kind::Continuation) {
            return common::make_error("IMAP response: unexpected continuation request",
                                      kProtocolError);
        }
        if (auto c = handle_common_untagged(*r); !c) return c.error();
        if (r->name != "FETCH") continue;
        FetchedMessage m;
        auto got = read_fetch_items(*r, m);
        if (!got) return got.error();
        if (!*got) continue;
        m.body_error = r->body_error;
        if (auto on = h.on_message(m); !on) return on.error();
    }
    if (!refusal.empty()) return common::make_error(refusal, kServerRefused);
    return {};
}

Result<void> Client::fetch_headers(const std::vector<std::uint32_t>& uids,
                                   const std::function<void(const FetchedMessage&)>& each) {
    for (std::size_t at = 0; at < uids.size(); at += m_options.fetch_chunk) {
        std::size_t n = std::min(m_options.fetch_chunk, uids.size() - at);
        auto on = [&](Response& r) -> Result<void> {
            if (r.name != "FETCH") return {};
            FetchedMessage m;
            auto got = read_fetch_items(r, m);
            if (!got) return got.error();
            if (*got) each(m);
            return {};
        };
        auto r = run({{"UID FETCH " + uid_set(uids.data() + at, n) +
                       " (UID RFC822.SIZE BODY.PEEK[HEADER])"}},
                     on);
        if (!r) return r.error();
        if (r->name != "OK") return refused("UID FETCH", *r, kServerRefused);
    }
    return {};
}

Result<void> Client::logout() {
    auto tag = send_command({{"LOGOUT"}});
    if (!tag) return tag.error();
    for (;;) {
        auto r = m_reader->next();
        if (!r) return r.error().code == kIoError ? Result<void>{} : Result<void>{r.error()};
        if (r->kind == Response::Kind::Tagged && r->tag == *tag) return {};
    }
}

}  // namespace parcelo::imap
