#include "backup/pipeline.hpp"

#include <algorithm>
#include <map>

#include "formats/new_file.hpp"
#include "imap/sentence.hpp"
#include "mime/message.hpp"

namespace parcelo::backup {
namespace {

using common::Result;

constexpr std::size_t kSyncEvery = 512;  // messages
constexpr auto kSyncInterval = std::chrono::milliseconds(100);
constexpr auto kBatchWait = std::chrono::milliseconds(2);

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

Pipeline::Pipeline(Context context, formats::Writer& w, CopyWriter copy)
    : m_ctx(std::move(context)), m_writer(w), m_copy(std::move(copy)) {
    if (m_writer.per_message_files()) {
        m_workers = std::make_unique<WorkerPool::Queue>(WorkerPool::shared());
        m_copies.resize(WorkerPool::shared().size());
        m_ctx.out.set_naming_gate(wait_for_naming_turn);
    }
    m_thread = std::thread([this] { loop(); });
}

Pipeline::~Pipeline() {
    if (m_thread.joinable()) (void)finish();
    m_workers.reset();
    if (!m_copies.empty()) m_ctx.out.set_naming_gate({});
}

mime::Spool* Pipeline::acquire() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_in_flight < kMaxQueued && m_bytes < kMaxQueuedBytes; });
    ++m_in_flight;
    if (m_free.empty()) return new mime::Spool(m_ctx.out.root());
    mime::Spool* s = m_free.back().release();
    m_free.pop_back();
    return s;
}

void Pipeline::give_back(mime::Spool* s) {
    s->clear();
    std::lock_guard lock(m_mutex);
    --m_in_flight;
    m_free.emplace_back(s);
    m_cv.notify_all();
}

void Pipeline::begin_folder(const FolderPlan* plan, formats::FolderInfo info) {
    push({Item::Begin, plan, std::move(info), nullptr, {}});
}

void Pipeline::message(const FolderPlan* plan, mime::Spool* s, const imap::FetchedMessage& m) {
    push({Item::Message, plan, {}, s, m});
}

void Pipeline::end_folder() { push({Item::End, nullptr, {}, nullptr, {}}); }

Result<void> Pipeline::finish() {
    push({Item::Finish, nullptr, {}, nullptr, {}});
    m_thread.join();
    std::lock_guard lock(m_mutex);
    if (!m_error.empty()) return common::make_error(m_error, m_error_code);
    return {};
}

bool Pipeline::failed() {
    std::lock_guard lock(m_mutex);
    return !m_error.empty();
}

std::uint64_t Pipeline::settle_unnamed() {
    m_saved -= m_unnamed.size();
    m_unnamed.clear();
    m_unsynced.clear();
    return m_saved;
}

// The writer is woken for a batch, not for every message: one thread switch per batch.
void Pipeline::push(Item item) {
    std::lock_guard lock(m_mutex);
    if (item.spool && item.spool->in_memory()) item.counted = item.spool->size();
    m_bytes += item.counted;
    bool wake = item.kind != Item::Message || m_queue.size() + 1 >= kBatch;
    m_queue.push_back(std::move(item));
    if (wake) m_cv.notify_all();
}

void Pipeline::fail(const std::string& why, int code) {
    std::lock_guard lock(m_mutex);
    if (!m_error.empty()) return;
    m_error = why;
    m_error_code = code;
}

void Pipeline::release(Released& done) {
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

void Pipeline::loop() {
    Clock::time_point last_sync = Clock::now();
    std::deque<Item> batch;
    Released done;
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
            if (!stopped && !m_unsynced.empty()) sync_now(last_sync);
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
                if (!stopped && (m_unsynced.size() >= kSyncEvery ||
                                 Clock::now() - last_sync >= kSyncInterval)) {
                    sync_now(last_sync);
                }
                continue;
            }
            collect(last_sync);
            release(done);
            if (!control(item, stopped, last_sync)) return;
        }
        collect(last_sync);
        batch.clear();
        release(done);
    }
}

bool Pipeline::control(const Item& item, bool stopped, Clock::time_point& last_sync) {
    if (stopped && item.kind != Item::Finish) return true;
    if (item.kind == Item::Begin) {
        m_folder = item.folder;
        ++m_folder_serial;
        if (auto b = m_writer.begin_folder(item.folder); !b) {
            fail("Cannot write the folder \"" + item.folder.full_name + "\": " + b.error().message,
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
        return false;
    }
    return true;
}

void Pipeline::commit(std::optional<Unsynced> saved) {
    if (saved) m_unsynced.push_back(std::move(*saved));
}

void Pipeline::dispatch(Item& item) {
    m_converting.push_back({&item, m_turns.ticket(), std::nullopt, false});
    Converting* c = &m_converting.back();
    m_workers->submit([this, c](std::size_t worker) { convert_on(worker, *c); });
}

// On a conversion thread: `c` with this thread's copy of the writer, named in its turn.
void Pipeline::convert_on(std::size_t worker, Converting& c) {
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
        m_ctx.tally.not_saved(item.plan->folder.name, item.m.uid, begun.error().message);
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
void Pipeline::collect(Clock::time_point& last_sync) {
    for (auto& c : m_converting) {
        {
            std::unique_lock lock(m_converted_mutex);
            m_converted.wait(lock, [&] { return c.done; });
        }
        commit(std::move(c.saved));
    }
    m_converting.clear();
    if (failed()) return;
    if (m_unsynced.size() >= kSyncEvery || Clock::now() - last_sync >= kSyncInterval)
        sync_now(last_sync);
}

void Pipeline::sync_now(Clock::time_point& last) {
    if (auto s = sync(m_writer); !s) fail(s.error().message, s.error().code);
    last = Clock::now();
}

// The message through `w`; what to remember of it, or nothing when it was not saved.
std::optional<Pipeline::Unsynced> Pipeline::convert(formats::Writer& w, const FolderPlan& plan,
                                                    mime::Spool& spool,
                                                    const imap::FetchedMessage& m) {
    auto skip = [&](const std::string& why) -> std::optional<Unsynced> {
        m_ctx.tally.not_saved(plan.folder.name, m.uid, why);
        return std::nullopt;
    };
    if (!m.body_error.empty()) return skip(m.body_error);
    std::string header = spool.header();
    formats::MessageInfo info;
    info.uid = m.uid;
    info.internal_date = m.internal_date;
    info.header = mime::parse_header_info(header);
    std::string ident = message_ident(m.size, header);
    if (!m_ctx.request.include_attachments) {
        auto stripped = mime::strip_attachments(spool);
        if (!stripped) {
            m_ctx.log.line("Message UID " + std::to_string(m.uid) + " in \"" + plan.folder.name +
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

Result<void> Pipeline::sync(formats::Writer& w) {
    if (auto s = w.sync(); !s) {
        return common::make_error("Cannot write the backup to disk: " + s.error().message,
                                  s.error().code);
    }
    m_saved += m_unsynced.size();
    m_unnamed.insert(m_unnamed.end(), m_unsynced.begin(), m_unsynced.end());
    m_unsynced.clear();
    // Remembered for incremental runs only once their file has its final name as well.
    if (!w.holds_unnamed()) remember_named();
    m_ctx.synced(m_saved);
    return {};
}

void Pipeline::remember_named() {
    std::map<std::string, std::vector<SavedRow>> by_folder;
    for (auto& u : m_unnamed) {
        m_ctx.tally.settle(u.folder, u.uid);
        std::optional<std::string> file;
        if (!u.file.empty())
            file = m_ctx.out.named(u.file).lexically_relative(m_ctx.request.destination).string();
        by_folder[u.folder].push_back({u.uidvalidity, u.uid, u.ident, file});
    }
    m_unnamed.clear();
    if (!m_ctx.state) return;
    for (auto& [folder, rows] : by_folder) {
        StateKey k = m_ctx.key;
        k.folder = folder;
        if (auto r = m_ctx.state->record(k, rows); !r) m_ctx.log.line(r.error().message);
    }
}

}  // namespace parcelo::backup
