#include "backup/job.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <map>
#include <thread>

#include "backup/date_range.hpp"
#include "backup/outcome.hpp"
#include "backup/turns.hpp"
#include "backup/worker_pool.hpp"
#include "formats/new_file.hpp"
#include "imap/mutf7.hpp"
#include "imap/sentence.hpp"
#include "mime/message.hpp"

namespace parcelo::backup {
namespace {

using common::Result;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSyncEvery = 512;  // messages
constexpr auto kSyncInterval = std::chrono::milliseconds(100);
constexpr int kMaxAttempts = 6;  // tries without progress

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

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

// The message a conversion thread is naming, if any: Output holds it back at its first name
// until the messages before it have all been named.
struct Turn {
    Turns* turns;
    std::uint64_t ticket;
    bool held = false;
};
thread_local Turn* t_turn = nullptr;

void wait_for_naming_turn() {
    if (!t_turn || t_turn->held) return;
    t_turn->turns->wait(t_turn->ticket);
    t_turn->held = true;
}

}  // namespace

// Receiving and writing overlap: the IMAP side fills spools and queues them; one writer
// thread saves them in order, syncs in batches and counts what is on disk. The queue is
// bounded in messages and in bytes held in memory, so memory stays flat.
class Job::Pipeline {
public:
    // `copy` makes another writer of the same format, for the conversion threads.
    Pipeline(Job& job, formats::Writer& w, std::function<std::unique_ptr<formats::Writer>()> copy)
        : m_job(job), m_writer(w), m_copy(std::move(copy)) {
        if (m_writer.per_message_files()) {
            m_workers = std::make_unique<WorkerPool::Queue>(WorkerPool::shared());
            m_copies.resize(WorkerPool::shared().size());
            m_job.m_out->set_naming_gate(wait_for_naming_turn);
        }
        m_thread = std::thread([this] { loop(); });
    }
    ~Pipeline() {
        if (m_thread.joinable()) (void)finish();
        m_workers.reset();
        if (!m_copies.empty()) m_job.m_out->set_naming_gate({});
    }

    // A free spool for the next body; waits while the queue is full.
    mime::Spool* acquire() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_in_flight < kMaxQueued && m_bytes < kMaxQueuedBytes; });
        ++m_in_flight;
        if (m_free.empty()) return new mime::Spool(m_job.m_out->root());
        mime::Spool* s = m_free.back().release();
        m_free.pop_back();
        return s;
    }
    // A spool that was acquired and not submitted (its message never completed).
    void give_back(mime::Spool* s) {
        s->clear();
        std::lock_guard lock(m_mutex);
        --m_in_flight;
        m_free.emplace_back(s);
        m_cv.notify_all();
    }
    void begin_folder(const Plan* plan, formats::FolderInfo info) {
        push({Item::Begin, plan, std::move(info), nullptr, {}});
    }
    void message(const Plan* plan, mime::Spool* s, const imap::FetchedMessage& m) {
        push({Item::Message, plan, {}, s, m});
    }
    void end_folder() { push({Item::End, nullptr, {}, nullptr, {}}); }
    // Saves what is queued, finishes the writer and waits; the first error that stopped it.
    Result<void> finish() {
        push({Item::Finish, nullptr, {}, nullptr, {}});
        m_thread.join();
        std::lock_guard lock(m_mutex);
        if (!m_error.empty()) return common::make_error(m_error, m_error_code);
        return {};
    }
    bool failed() {
        std::lock_guard lock(m_mutex);
        return !m_error.empty();
    }

private:
    static constexpr std::size_t kMaxQueued = 256;
    static constexpr std::size_t kBatch = 32;
    static constexpr auto kBatchWait = std::chrono::milliseconds(2);
    static constexpr std::size_t kMaxQueuedBytes = 32u << 20;
    struct Item {
        enum Kind { Begin, Message, End, Finish } kind;
        const Plan* plan;
        formats::FolderInfo folder;
        mime::Spool* spool;
        imap::FetchedMessage m;
        std::uint64_t counted = 0;  // bytes of m_bytes this item holds
    };
    // A message on a conversion thread; the writer thread takes the outcomes in order.
    struct Converting {
        Item* item;
        std::uint64_t ticket;
        std::optional<Unsynced> saved;
        bool done = false;
    };
    struct Copy {
        std::unique_ptr<formats::Writer> writer;
        std::uint64_t folder = 0;  // the m_folder_serial it was begun on
    };

    // The writer is woken for a batch, not for every message: one thread switch per batch.
    void push(Item item) {
        std::lock_guard lock(m_mutex);
        if (item.spool && item.spool->in_memory()) item.counted = item.spool->size();
        m_bytes += item.counted;
        bool wake = item.kind != Item::Message || m_queue.size() + 1 >= kBatch;
        m_queue.push_back(std::move(item));
        if (wake) m_cv.notify_all();
    }
    void fail(const std::string& why, int code = 0) {
        std::lock_guard lock(m_mutex);
        if (!m_error.empty()) return;
        m_error = why;
        m_error_code = code;
    }
    void release(std::vector<std::pair<mime::Spool*, std::uint64_t>>& done) {
        if (done.empty()) return;
        for (auto& [s, counted] : done) s->clear();  // drops a large buffer and any file
        std::lock_guard lock(m_mutex);
        for (auto& [s, counted] : done) {
            m_bytes -= counted;
            --m_in_flight;
            m_free.emplace_back(s);
        }
        done.clear();
        m_cv.notify_all();
    }

    void loop() {
        Clock::time_point last_sync = Clock::now();
        std::deque<Item> batch;
        std::vector<std::pair<mime::Spool*, std::uint64_t>> done;
        for (;;) {
            bool stopped;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait_for(lock, kBatchWait, [&] {
                    return m_queue.size() >= kBatch ||
                           (!m_queue.empty() && m_queue.back().kind != Item::Message);
                });
                if (m_queue.empty())
                    m_cv.wait_for(lock, kSyncInterval, [&] { return !m_queue.empty(); });
                batch.swap(m_queue);
                stopped = !m_error.empty();
            }
            if (batch.empty()) {
                if (!stopped && !m_job.m_unsynced.empty()) sync_now(last_sync);
                continue;
            }
            for (auto& item : batch) {
                if (!stopped) stopped = failed();
                if (item.kind == Item::Message && m_workers) {
                    if (!stopped) dispatch(item);
                    done.emplace_back(item.spool, item.counted);
                    continue;
                }
                if (item.kind == Item::Message) {
                    if (!stopped) commit(convert(m_writer, *item.plan, *item.spool, item.m));
                    done.emplace_back(item.spool, item.counted);
                    if (done.size() >= kBatch / 2) release(done);
                    if (!stopped && (m_job.m_unsynced.size() >= kSyncEvery ||
                                     Clock::now() - last_sync >= kSyncInterval)) {
                        sync_now(last_sync);
                    }
                    continue;
                }
                collect(last_sync);
                release(done);
                if (stopped && item.kind != Item::Finish) continue;
                if (item.kind == Item::Begin) {
                    m_folder = item.folder;
                    ++m_folder_serial;
                    if (auto b = m_writer.begin_folder(item.folder); !b) {
                        fail("Cannot write the folder \"" + item.folder.full_name +
                                 "\": " + b.error().message,
                             b.error().code);
                    }
                } else if (item.kind == Item::End) {
                    if (auto e = m_writer.end_folder(); !e) fail(e.error().message, e.error().code);
                    sync_now(last_sync);
                } else {  // Finish
                    if (!stopped) {
                        if (auto f = m_writer.finish(); !f) fail(f.error().message, f.error().code);
                        sync_now(last_sync);
                    }
                    return;
                }
            }
            collect(last_sync);
            batch.clear();
            release(done);
        }
    }

    void commit(std::optional<Unsynced> saved) {
        if (saved) m_job.m_unsynced.push_back(std::move(*saved));
    }

    void dispatch(Item& item) {
        m_converting.push_back({&item, m_turns.ticket(), std::nullopt, false});
        Converting* c = &m_converting.back();
        m_workers->submit([this, c](std::size_t worker) { convert_on(worker, *c); });
    }

    // On a conversion thread: `c` with this thread's copy of the writer, named in its turn.
    void convert_on(std::size_t worker, Converting& c) {
        Turn turn{&m_turns, c.ticket};
        t_turn = &turn;
        std::optional<Unsynced> saved;
        const Item& item = *c.item;
        Copy& copy = m_copies[worker];
        if (!copy.writer) copy.writer = m_copy();
        Result<void> begun;
        if (copy.folder != m_folder_serial) begun = copy.writer->begin_folder(m_folder);
        if (begun) {
            copy.folder = m_folder_serial;
            saved = convert(*copy.writer, *item.plan, *item.spool, item.m);
        } else {
            m_job.not_saved(item.plan->folder.name, item.m.uid, begun.error().message);
        }
        wait_for_naming_turn();
        t_turn = nullptr;
        m_turns.pass(c.ticket);
        std::lock_guard lock(m_converted_mutex);
        c.saved = std::move(saved);
        c.done = true;
        m_converted.notify_all();
    }

    // Takes what the conversion threads made, in the server's order, once all are done.
    // A sync names every file handed to the Output so far, so none may run before the last
    // conversion has been taken: a later message's file would get its final name while the
    // message is not yet counted, and a stop before the next sync would never count it.
    void collect(Clock::time_point& last_sync) {
        for (auto& c : m_converting) {
            {
                std::unique_lock lock(m_converted_mutex);
                m_converted.wait(lock, [&] { return c.done; });
            }
            commit(std::move(c.saved));
        }
        m_converting.clear();
        if (failed()) return;
        if (m_job.m_unsynced.size() >= kSyncEvery || Clock::now() - last_sync >= kSyncInterval)
            sync_now(last_sync);
    }

    void sync_now(Clock::time_point& last) {
        if (auto s = m_job.sync(m_writer); !s) fail(s.error().message, s.error().code);
        last = Clock::now();
    }

    // The message through `w`; what to remember of it, or nothing when it was not saved.
    std::optional<Unsynced> convert(formats::Writer& w, const Plan& plan, mime::Spool& spool,
                                    const imap::FetchedMessage& m) {
        auto skip = [&](const std::string& why) -> std::optional<Unsynced> {
            m_job.not_saved(plan.folder.name, m.uid, why);
            return std::nullopt;
        };
        if (!m.body_error.empty()) return skip(m.body_error);
        std::string header = spool.header();
        formats::MessageInfo info;
        info.uid = m.uid;
        info.internal_date = m.internal_date;
        info.header = mime::parse_header_info(header);
        std::string ident = message_ident(m.size, header);
        if (!m_job.m_req.include_attachments) {
            auto stripped = mime::strip_attachments(spool);
            if (!stripped) {
                m_job.m_log.line("Message UID " + std::to_string(m.uid) + " in \"" +
                                 plan.folder.name +
                                 "\": " + imap::inside_sentence(stripped.error().message) +
                                 "; saved as received, attachments included");
            } else if (*stripped) {
                spool.replace(std::move(**stripped));
            }
        }
        if (auto a = w.add_message(info, spool); !a) {
            // No later message fits either: the run stops here.
            if (formats::disk_full(a.error())) fail(a.error().message, a.error().code);
            return skip(a.error().message);
        }
        return Unsynced{plan.uidvalidity, m.uid, plan.folder.name, ident, w.last_file()};
    }

    Job& m_job;
    formats::Writer& m_writer;
    std::function<std::unique_ptr<formats::Writer>()> m_copy;
    // Conversion on the shared threads (writers of one file per message only).
    std::vector<Copy> m_copies;  // by conversion thread
    formats::FolderInfo m_folder;
    std::uint64_t m_folder_serial = 0;
    Turns m_turns;
    std::deque<Converting> m_converting;  // the writer thread's
    std::mutex m_converted_mutex;
    std::condition_variable m_converted;
    std::unique_ptr<WorkerPool::Queue> m_workers;  // last: waits for the tasks above
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Item> m_queue;
    std::vector<std::unique_ptr<mime::Spool>> m_free;
    std::size_t m_in_flight = 0;
    std::uint64_t m_bytes = 0;
    std::string m_error;
    int m_error_code = 0;
};

// The IMAP side of one folder: each body goes into a spool from the pipeline.
class Job::Fetcher : public imap::FetchHandler, public imap::BodySink {
public:
    Fetcher(Job& job, Plan& plan, Pipeline& pipe) : m_job(job), m_plan(plan), m_pipe(pipe) {}
    ~Fetcher() override {
        if (m_spool) m_pipe.give_back(m_spool);
    }

    imap::BodySink* body_sink() override { return this; }
    // A new FETCH after a reconnect: a body begun on the old connection is not this one's.
    void restart() { m_body_seen = false; }
    Result<void> begin(std::uint64_t size) override {
        m_job.m_in_message = true;
        m_body_seen = true;
        if (!m_spool) m_spool = m_pipe.acquire();
        return m_spool->begin(size);
    }
    Result<void> write(const char* d, std::size_t n) override { return m_spool->write(d, n); }
    Result<void> end() override { return m_spool->end(); }

    Result<void> on_message(const imap::FetchedMessage& m) override {
        m_job.m_in_message = false;
        done.insert(m.uid);
        // A body the sink never saw (BODY[] NIL, as some servers send for items they cannot
        // serve) is no message: the spool is empty, or still holds the part of another
        // message whose connection dropped. Saving it would count a message that is not there.
        imap::FetchedMessage item = m;
        if (!m_body_seen && item.body_error.empty())
            item.body_error = "the server sent no content for this message";
        m_body_seen = false;
        if (!m_spool) m_spool = m_pipe.acquire();
        m_pipe.message(&m_plan, m_spool, item);
        m_spool = nullptr;
        if (m_pipe.failed()) return common::make_error("the writer stopped", imap::kCancelled);
        if (m_job.m_cancel) return common::make_error("cancelled", imap::kCancelled);
        return {};
    }

    std::unordered_set<std::uint32_t> done;

private:
    Job& m_job;
    Plan& m_plan;
    Pipeline& m_pipe;
    mime::Spool* m_spool = nullptr;
    bool m_body_seen = false;  // begin() was called since the last message
};

Job::Job(Request request, imap::Endpoint endpoint, std::chrono::system_clock::time_point started,
         std::filesystem::path log_path, std::filesystem::path state_db)
    : m_req(std::move(request)),
      m_ep(std::move(endpoint)),
      m_started(started),
      m_log(log_path),
      m_state_db(std::move(state_db)) {
    m_status.status = "RUNNING";
    m_status.backup_id = m_req.backup_id;
    m_status.log_file_path = log_path.string();
    // Until the run folder is made (and when nothing needs one), the destination itself.
    m_status.temp_path = m_req.destination.string();
    std::error_code ec;
    auto canon = std::filesystem::weakly_canonical(m_req.destination, ec);
    m_key.account = m_req.email;
    m_key.destination = (ec ? m_req.destination : canon).string();
    m_key.format = m_req.format;
}

Status Job::status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

void Job::cancel() {
    m_cancel = true;
    m_cv.notify_all();
    std::lock_guard lock(m_mutex);
    // Between messages nothing is lost by cutting the connection; inside one, the job stops
    // as soon as it has been saved.
    if (m_client && !m_in_message) m_client->interrupt();
}

void Job::set_folder(const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_status.current_folder = name;
}

bool Job::transient(const common::Error& e) const {
    switch (e.code) {
        case imap::kIoError:
        case imap::kTimeout:
        case imap::kBye:
        case imap::kThrottled:
        case imap::kConnectError:
        case imap::kProtocolError:
            return true;
        default:
            return false;
    }
}

bool Job::back_off(const common::Error& e, int attempt) {
    auto delay = std::chrono::milliseconds(250) * (1 << std::min(attempt, 5));
    if (e.code == imap::kThrottled || e.code == imap::kBye) delay *= 4;
    m_log.line("Connection problem (" + imap::inside_sentence(e.message) + "); trying again in " +
               std::to_string(delay.count()) + " ms");
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, delay, [&] { return m_cancel.load(); });
    return !m_cancel;
}

Result<imap::Client*> Job::session() {
    {
        std::lock_guard lock(m_mutex);
        if (m_client) return m_client.get();
    }
    auto c = imap::Client::connect(m_ep, client_options);
    if (!c) return c.error();
    if (auto l = (*c)->login(m_ep.user, m_ep.password); !l) return l.error();
    std::lock_guard lock(m_mutex);
    m_client = std::move(*c);
    if (m_cancel) m_client->interrupt();
    return m_client.get();
}

void Job::drop_session() {
    std::lock_guard lock(m_mutex);
    m_client.reset();
}

template <class F>
auto Job::with_session([[maybe_unused]] const char* what, F f)
    -> decltype(f(std::declval<imap::Client&>())) {
    for (int attempt = 0;; ++attempt) {
        if (m_cancel) return common::make_error("cancelled", imap::kCancelled);
        auto c = session();
        if (c) {
            auto r = f(**c);
            if (r || !transient(r.error())) return r;
            drop_session();
            if (attempt + 1 >= kMaxAttempts) return r;
            if (!back_off(r.error(), attempt))
                return common::make_error("cancelled", imap::kCancelled);
            continue;
        }
        drop_session();
        if (!transient(c.error()) || attempt + 1 >= kMaxAttempts) {
            return common::make_error(c.error().message, c.error().code);
        }
        if (!back_off(c.error(), attempt)) return common::make_error("cancelled", imap::kCancelled);
    }
}

Result<void> Job::plan_folder(imap::Client& c, Plan& p) {
    auto info = c.examine(p.folder.wire_name);
    if (!info) return info.error();
    p.uidvalidity = info->uidvalidity;
    p.seen = {info->uidvalidity, info->uidnext, info->exists,
              date_criteria(m_req.start_date, m_req.end_date)};
    if (unchanged(p)) return {};
    auto uids = info->exists ? c.uid_search(p.seen.criteria) : std::vector<std::uint32_t>{};
    if (!uids) return uids.error();
    p.uids = std::move(*uids);
    // Fetching goes in UID order: the first UID not sent is the one a refusal concerns.
    std::sort(p.uids.begin(), p.uids.end());
    if (!m_state || !m_req.incremental) return {};
    StateKey k = m_key;
    k.folder = p.folder.name;
    std::size_t gone = 0;
    auto saved = m_state->saved_uids(k, p.uidvalidity, [&](const SavedRow& row) {
        bool there = still_there(row);
        gone += !there;
        return there;
    });
    if (!saved) return saved.error();
    if (gone > 0) {
        m_log.line("Folder \"" + p.folder.name + "\": " + std::to_string(gone) +
                   " messages saved before are no longer in the destination; saved again");
    }
    std::erase_if(p.uids, [&](std::uint32_t u) { return saved->count(u) > 0; });
    return match_earlier_generation(c, p, k);
}

bool Job::unchanged(const Plan& p) {
    if (!m_state || !m_req.incremental || p.seen.uidnext == 0) return false;
    StateKey k = m_key;
    k.folder = p.folder.name;
    auto mark = m_state->mark(k);
    if (!mark || !*mark || **mark != p.seen) return false;
    bool all_there = true;
    auto saved = m_state->saved_uids(k, p.uidvalidity, [&](const SavedRow& row) {
        bool there = still_there(row);
        all_there = all_there && there;
        return there;
    });
    return saved && all_there;
}

void Job::mark_folders(const std::vector<Plan>& plans) {
    if (!m_state) return;
    for (const auto& p : plans) {
        if (p.seen.uidnext == 0) continue;
        StateKey k = m_key;
        k.folder = p.folder.name;
        if (auto r = m_state->set_mark(k, p.seen); !r) m_log.line(r.error().message);
    }
}

// The folder was saved before under another UIDVALIDITY: messages saved then (and still in the
// destination) are known by their identity and are not saved again.
Result<void> Job::match_earlier_generation(imap::Client& c, Plan& p, const StateKey& k) {
    auto others =
        m_state->other_idents(k, p.uidvalidity, [&](const SavedRow& r) { return still_there(r); });
    if (!others) return others.error();
    if (others->empty() || p.uids.empty()) return {};
    std::vector<SavedRow> matched;
    auto h = c.fetch_headers(p.uids, [&](const imap::FetchedMessage& m) {
        auto it = others->find(message_ident(m.size, m.header));
        if (it == others->end() || it->second.empty()) return;
        matched.push_back({p.uidvalidity, m.uid, it->first, it->second.back().file});
        it->second.pop_back();
    });
    if (!h) return h.error();
    if (auto r = m_state->record(k, matched); !r) return r;
    std::unordered_set<std::uint32_t> skip;
    for (const auto& row : matched) skip.insert(row.uid);
    std::erase_if(p.uids, [&](std::uint32_t u) { return skip.count(u) > 0; });
    m_log.line("Folder \"" + p.folder.name + "\" has a new UIDVALIDITY; " +
               std::to_string(matched.size()) + " of its messages were saved before");
    return {};
}

// Rows from before files were tracked name no file: they count while the destination holds
// any run folder of the account, so that an upgrade saves nothing twice, and a destination
// emptied by hand is filled again.
bool Job::still_there(const SavedRow& row) {
    if (!row.file) {
        if (!m_old_rows_there)
            m_old_rows_there = formats::Output::holds_runs(m_req.destination, m_req.email);
        return *m_old_rows_there;
    }
    auto [it, fresh] = m_file_there.try_emplace(*row.file, false);
    if (fresh) {
        std::error_code ec;
        it->second = std::filesystem::exists(m_req.destination / *row.file, ec);
    }
    return it->second;
}

Result<std::vector<Job::Plan>> Job::plan() {
    auto entries = with_session("LIST", [](imap::Client& c) { return c.list(); });
    if (!entries) return entries.error();
    std::vector<Plan> plans;
    std::unordered_set<std::string> seen;
    std::size_t found = 0;
    for (const auto& name : m_req.folder_names) {
        if (!seen.insert(name).second) continue;  // a parent and its child may both be listed
        auto it = std::find_if(entries->begin(), entries->end(),
                               [&](const imap::ListEntry& e) { return e.name == name; });
        if (it == entries->end() && upper(name) == "INBOX") {
            it = std::find_if(entries->begin(), entries->end(),
                              [](const imap::ListEntry& e) { return e.name == "INBOX"; });
        }
        if (it == entries->end()) {
            // A parent the server does not list itself is fine: its children come on their own.
            bool parent =
                std::any_of(entries->begin(), entries->end(), [&](const imap::ListEntry& e) {
                    return e.delimiter && e.name.rfind(name + e.delimiter, 0) == 0;
                });
            if (!parent)
                m_log.line("Folder \"" + name + "\" does not exist on the server; skipped");
            found += parent;
            continue;
        }
        ++found;
        if (!it->selectable()) continue;  // e.g. "[Gmail]": holds folders, no messages
        Plan p;
        p.folder = *it;
        plans.push_back(std::move(p));
    }
    if (found == 0 && !m_req.folder_names.empty()) {
        return common::make_error("None of the selected folders exist on the server.",
                                  imap::kServerRefused);
    }
    for (auto& p : plans) {
        auto r = with_session("EXAMINE", [&](imap::Client& c) { return plan_folder(c, p); });
        if (!r) return r.error();
    }
    return plans;
}

Result<void> Job::sync(formats::Writer& w) {
    if (auto s = w.sync(); !s) {
        return common::make_error("Cannot write the backup to disk: " + s.error().message,
                                  s.error().code);
    }
    m_saved += m_unsynced.size();
    m_unnamed.insert(m_unnamed.end(), m_unsynced.begin(), m_unsynced.end());
    m_unsynced.clear();
    // Remembered for incremental runs only once their file has its final name as well.
    if (!w.holds_unnamed()) remember_named();
    std::lock_guard lock(m_mutex);
    // The pages end a backup once totalSaved reaches totalMessages: hold the last one back
    // until every file is complete.
    m_status.total_saved = m_status.total_messages > 0
                               ? std::min<std::uint64_t>(m_saved, m_status.total_messages - 1)
                               : m_saved;
    return {};
}

void Job::remember_named() {
    std::map<std::string, std::vector<SavedRow>> by_folder;
    {
        std::lock_guard lock(m_settled_mutex);
        for (auto& u : m_unnamed) {
            m_settled[u.folder].insert(u.uid);
            std::optional<std::string> file;
            if (!u.file.empty())
                file = m_out->named(u.file).lexically_relative(m_req.destination).string();
            by_folder[u.folder].push_back({u.uidvalidity, u.uid, u.ident, file});
        }
    }
    m_unnamed.clear();
    if (!m_state) return;
    for (auto& [folder, rows] : by_folder) {
        StateKey k = m_key;
        k.folder = folder;
        if (auto r = m_state->record(k, rows); !r) m_log.line(r.error().message);
    }
}

// After a run that stopped: messages whose file never got its final name are not saved (the
// file goes with the Output), and every planned message not yet accounted for is logged.
void Job::settle_unsaved(const std::vector<Plan>& plans, const std::string& why) {
    m_saved -= m_unnamed.size();
    m_unnamed.clear();
    m_unsynced.clear();
    std::vector<std::pair<const Plan*, std::uint32_t>> left;
    {
        std::lock_guard lock(m_settled_mutex);
        for (const auto& p : plans) {
            const auto& settled = m_settled[p.folder.name];
            for (auto u : p.uids)
                if (!settled.count(u)) left.emplace_back(&p, u);
        }
    }
    for (auto [p, u] : left) not_saved(p->folder.name, u, why);
}

Result<void> Job::fetch_folder(Plan& p, Pipeline& pipe) {
    pipe.begin_folder(&p, formats::FolderInfo{p.folder.name, split_name(p.folder)});
    Fetcher f(*this, p, pipe);
    auto r = fetch_all(p, f);
    pipe.end_folder();
    return r;
}

void Job::not_saved(const std::string& folder, std::uint32_t uid, const std::string& why) {
    ++m_failed;
    {
        std::lock_guard lock(m_settled_mutex);
        m_settled[folder].insert(uid);
    }
    m_log.line("Message UID " + std::to_string(uid) + " in \"" + folder + "\" not saved: " + why);
}

Result<void> Job::fetch_try(Plan& p, Fetcher& f, const std::vector<std::uint32_t>& uids,
                            bool& fetching) {
    fetching = false;
    auto c = session();
    if (!c) return c.error();
    // The plan's EXAMINE serves while its session lasts; a new session selects the folder
    // again, and a UIDVALIDITY other than the planned one makes the planned UIDs meaningless.
    auto e = (*c)->selected(p.folder.wire_name);
    if (!e) {
        auto examined = (*c)->examine(p.folder.wire_name);
        if (!examined) return examined.error();
        e = *examined;
    }
    if (e->uidvalidity != p.uidvalidity) {
        return common::make_error("the folder's UIDVALIDITY changed during the backup",
                                  imap::kServerRefused);
    }
    fetching = true;
    f.restart();
    return (*c)->fetch_bodies(uids, f);
}

// A FETCH that the server refuses (NO), or ends by closing the session (BYE, as Dovecot does
// when it cannot read a message), concerns the first message it did not send. That one is then
// fetched alone, at once, and left out when the server refuses it again; the rest follow. A
// connection that drops or cannot be had is waited for instead, a bounded number of times.
Result<void> Job::fetch_all(Plan& p, Fetcher& f) {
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
                if (!f.done.count(u)) not_saved(p.folder.name, u, "the server did not send it");
            }
            std::erase_if(left, [&](std::uint32_t u) { return !alone || u == *alone; });
            alone.reset();
            idle = 0;
            continue;
        }
        const common::Error& e = r.error();
        if (e.code == imap::kCancelled) return r;
        if (e.code != imap::kServerRefused) drop_session();
        if (fetching && (e.code == imap::kServerRefused || e.code == imap::kBye)) {
            alone = next_alone(p, f, left, alone, e.message);
            idle = 0;
            continue;
        }
        if (!transient(e)) {
            // The folder cannot be read any more (gone, or a new UIDVALIDITY).
            for (auto u : left) not_saved(p.folder.name, u, e.message);
            return e.code == imap::kServerRefused ? Result<void>{} : r;
        }
        if (f.done.size() > before) idle = 0;
        if (idle + 1 >= kMaxAttempts) return r;
        if (!back_off(e, idle++)) return common::make_error("cancelled", imap::kCancelled);
    }
    return {};
}

std::optional<std::uint32_t> Job::next_alone(Plan& p, const Fetcher& f,
                                             std::vector<std::uint32_t>& left,
                                             std::optional<std::uint32_t> alone,
                                             const std::string& why) {
    if (alone && !f.done.count(*alone)) {
        not_saved(p.folder.name, *alone, why);
        std::erase(left, *alone);
        return std::nullopt;
    }
    if (left.empty()) return std::nullopt;
    return left.front();
}

void Job::finish(const std::string& status, const std::string& error) {
    // The job stays for status requests; what it holds open goes now (the run folder's
    // files, the state database), so the destination's drive can be unmounted.
    m_out.reset();
    m_state.reset();
    std::lock_guard lock(m_mutex);
    m_status.status = status;
    m_status.finished = true;
    m_status.error_message = error;
    m_status.total_saved = m_saved;
    m_status.current_folder.clear();
    m_client.reset();
}

void Job::log_request() {
    std::string folders;
    for (const auto& f : m_req.folder_names)
        folders += (folders.empty() ? "\"" : ", \"") + f + "\"";
    m_log.line("Backup " + m_req.backup_id + " started: account " + m_req.email + ", format " +
               upper(m_req.format) + ", destination " + m_req.destination.string());
    m_log.line("Folders: " + folders + "; dates: " + m_req.start_date.value_or("any") + " to " +
               m_req.end_date.value_or("any") +
               "; attachments: " + (m_req.include_attachments ? "included" : "left out") +
               "; incremental: " + (m_req.incremental ? "yes" : "no"));
}

// The run folder is made only now, once there is something to write in it.
Result<void> Job::open_output() {
    auto out = formats::Output::create(m_req.destination, m_req.email, m_started);
    if (!out) {
        return common::make_error("Cannot write to the destination folder " +
                                  m_req.destination.string() + ": " + out.error().message);
    }
    m_out.emplace(std::move(*out));
    m_log.line("Output folder: " + m_out->root().string());
    std::lock_guard lock(m_mutex);
    m_status.temp_path = m_out->root().string();
    return {};
}

Result<void> Job::save_all(std::vector<Plan>& plans) {
    formats::WriterOptions options;
    options.account = m_req.email;
    options.include_attachments = m_req.include_attachments;
    options.individual_pst_per_folder = m_req.individual_pst_per_folder;
    options.split_pst = m_req.split_pst;
    options.split_bytes = m_req.split_pst ? std::uint64_t(m_req.split_pst_size) << 30 : 0;
    auto writer = formats::make_writer(m_req.format, *m_out, options);
    Result<void> outcome;
    Pipeline pipe(*this, *writer,
                  [&] { return formats::make_writer(m_req.format, *m_out, options); });
    for (auto& p : plans) {
        if (m_cancel || pipe.failed()) break;
        m_log.line("Folder \"" + p.folder.name + "\": " + std::to_string(p.uids.size()) +
                   " messages");
        // An incremental run adds to earlier ones: a folder with nothing new gets no file.
        if (m_req.incremental && p.uids.empty()) continue;
        set_folder(p.folder.name);
        outcome = fetch_folder(p, pipe);
        if (!outcome && !(outcome.error().code == imap::kCancelled && pipe.failed())) break;
    }
    // The writer's own failure (a full disk, say) says more than the stop it caused.
    if (auto f = pipe.finish(); !f) outcome = f;
    if (!outcome && outcome.error().code != imap::kCancelled) {
        settle_unsaved(plans, formats::disk_full(outcome.error()) ? "the destination disk is full"
                                                                  : outcome.error().message);
    }
    return outcome;
}

void Job::run() {
    log_request();
    if (auto n = formats::Output::remove_leftovers(m_req.destination, m_req.email); n > 0) {
        m_log.line("Removed " + std::to_string(n) +
                   " temporary files that an interrupted backup left in the destination");
    }
    auto st = IncrementalState::open(m_state_db);
    if (st) {
        m_state = std::move(*st);
    } else if (m_req.incremental) {
        m_log.line("Backup failed: " + st.error().message);
        return finish("FAILED", imap::as_sentence(st.error().message));
    } else {
        m_log.line(imap::inside_sentence(st.error().message) +
                   " (this run is not remembered for incremental backups)");
    }

    set_folder("Connecting...");
    auto plans = plan();
    if (!plans) {
        if (plans.error().code == imap::kCancelled) {
            m_log.line("Backup cancelled before any message was saved");
            return finish("CANCELLED", "");
        }
        m_log.line("Backup failed: " + plans.error().message);
        return finish("FAILED", imap::as_sentence(plans.error().message));
    }
    std::uint64_t total = 0;
    for (const auto& p : *plans) total += p.uids.size();
    {
        std::lock_guard lock(m_mutex);
        m_status.total_messages = total;
    }
    m_log.line(std::to_string(plans->size()) + " folders, " + std::to_string(total) +
               " messages to save");
    if (m_req.incremental && total == 0) {
        m_log.line("Backup completed: nothing new since the last backup; no files written");
        mark_folders(*plans);
        return finish("COMPLETED", "");
    }
    auto outcome = open_output();
    if (outcome) outcome = save_all(*plans);
    if (outcome && m_failed == 0 && !m_cancel) mark_folders(*plans);
    report(outcome, total);
}

void Job::report(const Result<void>& outcome, std::uint64_t total) {
    std::string summary =
        std::to_string(m_saved) + " messages saved, " + std::to_string(m_failed) + " not saved";
    if (m_cancel || (!outcome && outcome.error().code == imap::kCancelled)) {
        m_log.line("Backup cancelled: " + summary);
        return finish("CANCELLED", "");
    }
    // A backup that misses any message it was asked for has failed, whatever else went well.
    std::string missing = m_failed > 0 ? not_saved_summary(m_failed, total) : "";
    if (!outcome && formats::disk_full(outcome.error())) {
        m_log.line("Backup failed: " + imap::inside_sentence(outcome.error().message) + "; " +
                   summary);
        return finish("FAILED", "The destination disk is full: " + missing);
    }
    if (!outcome) {
        m_log.line("Backup failed: " + imap::inside_sentence(outcome.error().message) + "; " +
                   summary);
        return finish("FAILED", imap::as_sentence(outcome.error().message) +
                                    (missing.empty() ? "" : " " + missing));
    }
    if (!missing.empty()) {
        m_log.line("Backup failed: " + summary);
        return finish("FAILED", missing);
    }
    m_log.line("Backup completed: " + summary);
    finish("COMPLETED", "");
}

}  // namespace parcelo::backup
