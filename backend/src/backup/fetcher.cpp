#include "backup/fetcher.hpp"

#include <unordered_set>

namespace parcelo::backup {
namespace {

using common::Origin;
using common::Result;
using common::with_origin;

std::vector<std::string> split_name(const imap::ListEntry& e) {
    std::vector<std::string> out;
    if (!e.delimiter) return {e.name};
    std::size_t i = 0;
    for (;;) {
        std::size_t j = e.name.find(e.delimiter, i);
        out.push_back(e.name.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return out;
}

}  // namespace

// What a FETCH of one folder hands over: each body goes into a spool from the pipeline.
class Fetcher::Receiver : public imap::FetchHandler, public imap::BodySink {
public:
    Receiver(Session& session, const std::atomic<bool>& cancelled, FolderPlan& plan, Pipeline& pipe)
        : m_session(session), m_cancel(cancelled), m_plan(plan), m_pipe(pipe) {}
    ~Receiver() override {
        if (m_spool) m_pipe.give_back(m_spool);
    }

    imap::BodySink* body_sink() override { return this; }
    // A new FETCH after a reconnect: a body begun on the old connection is not this one's.
    void restart() { m_body_seen = false; }
    Result<void> begin(std::uint64_t size) override {
        m_session.set_in_message(true);
        m_body_seen = true;
        if (!m_spool) m_spool = m_pipe.acquire();
        return m_spool->begin(size);
    }
    Result<void> write(const char* d, std::size_t n) override { return m_spool->write(d, n); }
    Result<void> end() override { return m_spool->end(); }

    Result<void> on_message(const imap::FetchedMessage& m) override {
        m_session.set_in_message(false);
        done.insert(m.uid);
        // A body the sink never saw (BODY[] NIL, as some servers send for items they cannot
        // serve) is no message: the spool is empty, or still holds the part of another
        // message whose connection dropped. Saving it would count a message that is not there.
        // Any other body error is the spool's: it could not be written.
        imap::FetchedMessage item = m;
        Origin origin = Origin::file_system;
        if (!m_body_seen && item.body_error.empty()) {
            item.body_error = "the server sent no content for this message";
            origin = Origin::server;
        }
        m_body_seen = false;
        if (!m_spool) m_spool = m_pipe.acquire();
        m_pipe.message(&m_plan, m_spool, item, origin);
        m_spool = nullptr;
        if (m_pipe.failed()) return common::make_error("the writer stopped", imap::kCancelled);
        if (m_cancel) return common::make_error("cancelled", imap::kCancelled);
        return {};
    }

    std::unordered_set<std::uint32_t> done;

private:
    Session& m_session;
    const std::atomic<bool>& m_cancel;
    FolderPlan& m_plan;
    Pipeline& m_pipe;
    mime::Spool* m_spool = nullptr;
    bool m_body_seen = false;  // begin() was called since the last message
};

Fetcher::Fetcher(Session& session, Pipeline& pipe, Tally& tally, const std::atomic<bool>& cancelled)
    : m_session(session), m_pipe(pipe), m_tally(tally), m_cancel(cancelled) {}

Result<void> Fetcher::fetch_folder(FolderPlan& p) {
    m_pipe.begin_folder(&p, formats::FolderInfo{p.folder.name, split_name(p.folder)});
    Receiver r(m_session, m_cancel, p, m_pipe);
    auto fetched = fetch_all(p, r);
    m_pipe.end_folder();
    return fetched;
}

Result<void> Fetcher::fetch_try(FolderPlan& p, Receiver& r, const std::vector<std::uint32_t>& uids,
                                bool& fetching) {
    fetching = false;
    auto c = m_session.client();
    if (!c) return c.error();
    // The plan's EXAMINE serves while its session lasts; a new session selects the folder
    // again, and a UIDVALIDITY other than the planned one makes the planned UIDs meaningless.
    auto e = (*c)->selected(p.folder.wire_name);
    if (!e) {
        auto examined = (*c)->examine(p.folder.wire_name);
        if (!examined) return with_origin(Origin::server, examined.error());
        e = *examined;
    }
    if (e->uidvalidity != p.uidvalidity) {
        return common::make_error("the folder's UIDVALIDITY changed during the backup",
                                  imap::kServerRefused, Origin::server);
    }
    fetching = true;
    r.restart();
    if (auto f = (*c)->fetch_bodies(uids, r); !f) return with_origin(Origin::server, f.error());
    return {};
}

// A FETCH that the server refuses (NO), or ends by closing the session (BYE, as Dovecot does
// when it cannot read a message), concerns the first message it did not send. That one is then
// fetched alone, at once, and left out when the server refuses it again; the rest follow. A
// connection that drops or cannot be had is waited for instead, a bounded number of times.
Result<void> Fetcher::fetch_all(FolderPlan& p, Receiver& f) {
    std::vector<std::uint32_t> left = p.uids;
    std::optional<std::uint32_t> alone;
    int idle = 0;  // tries in a row that brought nothing
    while (!left.empty()) {
        if (m_cancel) return common::make_error("cancelled", imap::kCancelled);
        std::vector<std::uint32_t> batch = alone ? std::vector<std::uint32_t>{*alone} : left;
        std::size_t before = f.done.size();
        bool fetching = false;
        auto r = fetch_try(p, f, batch, fetching);
        std::erase_if(left, [&](std::uint32_t u) { return f.done.count(u) > 0; });
        if (r) {
            // Answered OK without these: deleted meanwhile, or an item the server cannot serve.
            for (auto u : batch) {
                if (!f.done.count(u))
                    m_tally.not_saved(p.folder.name, u, Origin::server,
                                      "the server did not send it");
            }
            std::erase_if(left, [&](std::uint32_t u) { return !alone || u == *alone; });
            alone.reset();
            idle = 0;
            continue;
        }
        const common::Error& e = r.error();
        if (e.code == imap::kCancelled) return r;
        if (e.code != imap::kServerRefused) m_session.drop();
        if (fetching && (e.code == imap::kServerRefused || e.code == imap::kBye)) {
            alone = next_alone(p, f, left, alone, e);
            idle = 0;
            continue;
        }
        if (!Session::transient(e)) {
            // The folder cannot be read any more (gone, or a new UIDVALIDITY).
            for (auto u : left) m_tally.not_saved(p.folder.name, u, e.origin, e.message);
            return e.code == imap::kServerRefused ? Result<void>{} : r;
        }
        if (f.done.size() > before) idle = 0;
        if (idle + 1 >= Session::kMaxAttempts) return r;
        if (!m_session.back_off(e, idle++))
            return common::make_error("cancelled", imap::kCancelled);
    }
    return {};
}

std::optional<std::uint32_t> Fetcher::next_alone(FolderPlan& p, const Receiver& f,
                                                 std::vector<std::uint32_t>& left,
                                                 std::optional<std::uint32_t> alone,
                                                 const common::Error& why) {
    if (alone && !f.done.count(*alone)) {
        m_tally.not_saved(p.folder.name, *alone, why.origin, why.message);
        std::erase(left, *alone);
        return std::nullopt;
    }
    if (left.empty()) return std::nullopt;
    return left.front();
}

}  // namespace parcelo::backup
