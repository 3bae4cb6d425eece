#include "backup/pipeline.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>

#include "formats/message_file_writer.hpp"
#include "formats/new_file.hpp"
#include "imap/sentence.hpp"
#include "mime/message.hpp"

namespace parcelo::backup {
namespace {

using common::Origin;
using common::Result;
using common::with_origin;

constexpr std::size_t kSyncEvery = 512;  // messages
// With the sync beside the writing, the files of the batch being synced and of the next one are
// open at once: two batches fit in what Output keeps open, so that none is opened again.
constexpr std::size_t kSyncAsideEvery = kSyncEvery / 2;
// ...but a batch goes as soon as the sync thread is free and this many are written: it then keeps
// up with the writing, and the last batch, synced after the last write, stays small.
constexpr std::size_t kSyncAsideAtLeast = 64;
// A header kept until the sync thread makes the message's identity from it: held by up to two
// batches at once, only a short one (most are) is kept; a longer one is hashed at once.
constexpr std::size_t kHeaderKeptAtMost = 8 * 1024;
constexpr auto kSyncInterval = std::chrono::milliseconds(100);
constexpr std::size_t kSpares = 64;  // files made ahead
constexpr auto kBatchWait = std::chrono::milliseconds(2);

// The message a conversion thread is naming, if any: Output holds it back at its first name
// until the messages before it have all been named.
struct Turn {
    Turns* turns;
    std::uint64_t ticket;
    bool held = false;
};
thread_local Turn* t_turn = nullptr;

// A writer's failure to begin a folder or to sync is its files', unless it said otherwise.
Origin writer_origin(const common::Error& e) { return with_origin(Origin::file_system, e).origin; }

// Tells a thread of the pipeline to stop (`stop`, under `m`) and waits for it.
void stop_thread(std::thread& t, std::mutex& m, std::condition_variable& cv, bool& stop) {
    if (!t.joinable()) return;
    {
        std::lock_guard lock(m);
        stop = true;
        cv.notify_all();
    }
    t.join();
}

void wait_for_naming_turn() {
    if (!t_turn || t_turn->held) return;
    t_turn->turns->wait(t_turn->ticket);
    t_turn->held = true;
}

// What a conversion thread writes and names belongs to its message: no sync may touch it before
// the writer thread has taken that message (Output's owner; the writer thread's own work is 0).
std::uint64_t file_owner() { return t_turn ? t_turn->ticket + 1 : 0; }

}  // namespace

Pipeline::Pipeline(Context context, formats::Writer& w, CopyWriter copy)
    : m_ctx(std::move(context)),
      m_writer(w),
      m_copy(std::move(copy)),
      m_free(m_ctx.out.root(), kMaxFreeHeld) {
    if (m_writer.per_message_files()) {
        m_workers = std::make_unique<WorkerPool::Queue>(WorkerPool::shared());
        m_copies.resize(WorkerPool::shared().size());
        m_ctx.out.set_naming_gate(wait_for_naming_turn);
        m_ctx.out.set_owner(file_owner);
    } else if (m_writer.prepares()) {
        // The conversion threads only read; everything the writer writes is the writer thread's.
        m_workers = std::make_unique<WorkerPool::Queue>(WorkerPool::shared());
    }
    // Such a writer's sync is the Output's alone: it can run beside the next messages' writing.
    if (dynamic_cast<formats::MessageFileWriter*>(&m_writer)) {
        m_record_thread = std::thread([this] { record_loop(); });
        m_sync_thread = std::thread([this] { sync_loop(); });
        if (!m_workers) m_spare_thread = std::thread([this] { spare_loop(); });
    }
    m_thread = std::thread([this] { loop(); });
}

Pipeline::~Pipeline() {
    if (m_thread.joinable()) (void)finish();
    stop_spares();
    stop_sync();
    stop_record();
    m_workers.reset();
    if (!m_copies.empty()) {
        m_ctx.out.set_naming_gate({});
        m_ctx.out.set_owner({});
    }
}

mime::Spool* Pipeline::acquire() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_in_flight < kMaxQueued && m_bytes < kMaxQueuedBytes; });
    ++m_in_flight;
    return m_free.take().release();
}

void Pipeline::give_back(mime::Spool* s) {
    s->clear();
    std::lock_guard lock(m_mutex);
    --m_in_flight;
    m_free.put(std::unique_ptr<mime::Spool>(s));
    m_cv.notify_all();
}

void Pipeline::begin_folder(const FolderPlan* plan, formats::FolderInfo info) {
    push({Item::Begin, plan, std::move(info), nullptr, {}});
}

// The fetch thread mostly waits for the writer: what it can read of a message for the
// writer, it reads here.
void Pipeline::message(const FolderPlan* plan, mime::Spool* s, const imap::FetchedMessage& m,
                       Origin body_origin) {
    Item item{Item::Message, plan, {}, s, m, body_origin};
    if (m.body_error.empty()) read_header(item);
    push(std::move(item));
}

void Pipeline::read_header(Item& item) const {
    std::string header = item.spool->header();
    item.info.uid = item.m.uid;
    item.info.internal_date = item.m.internal_date;
    item.info.header = mime::parse_header_info(header);
    if (m_sync_thread.joinable() && header.size() <= kHeaderKeptAtMost)
        item.header = std::move(header);
    else
        item.ident = message_ident(item.m.size, header);
}

void Pipeline::end_folder() { push({Item::End, nullptr, {}, nullptr, {}}); }

Result<void> Pipeline::finish() {
    push({Item::Finish, nullptr, {}, nullptr, {}});
    m_thread.join();
    stop_spares();
    stop_sync();
    stop_record();
    std::lock_guard lock(m_mutex);
    if (m_error) return *m_error;
    return {};
}

bool Pipeline::failed() {
    std::lock_guard lock(m_mutex);
    return m_error.has_value();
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

void Pipeline::fail(common::Error why) {
    std::lock_guard lock(m_mutex);
    if (!m_error) m_error = std::move(why);
}

void Pipeline::release(Released& done) {
    if (done.empty()) return;
    for (auto& [s, counted] : done) s->clear();  // drops a large buffer and any file
    std::lock_guard lock(m_mutex);
    for (auto& [s, counted] : done) {
        m_bytes -= counted;
        --m_in_flight;
        m_free.put(std::unique_ptr<mime::Spool>(s));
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
            // While messages are being converted, what is done is taken every few milliseconds.
            if (m_queue.empty() && m_converting.empty())
                m_cv.wait_for(lock, kSyncInterval, [&] { return !m_queue.empty(); });
            batch.swap(m_queue);
            stopped = m_error.has_value();
        }
        if (batch.empty()) {
            collect(last_sync, done, false);
            if (!stopped && m_converting.empty() && !m_unsynced.empty()) sync_now(last_sync);
            release(done);
            continue;
        }
        for (auto& item : batch) {
            if (!stopped) stopped = failed();
            if (item.kind == Item::Message && m_workers) {
                if (stopped) {
                    done.emplace_back(item.spool, item.counted);
                } else {
                    dispatch(std::move(item));
                }
                continue;
            }
            if (item.kind == Item::Message) {
                if (!stopped) commit(convert(m_writer, item));
                if (m_folder_left > 0) --m_folder_left;
                done.emplace_back(item.spool, item.counted);
                if (done.size() >= kBatch / 2) {
                    release(done);
                    want_spares();
                }
                if (!stopped && sync_due(last_sync)) sync_now(last_sync);
                continue;
            }
            // A folder's begin or end, and the finish, come after all of its messages.
            collect(last_sync, done, true);
            release(done);
            if (!control(item, stopped, last_sync)) return;
        }
        batch.clear();
        collect(last_sync, done, false);
        release(done);
    }
}

bool Pipeline::control(const Item& item, bool stopped, Clock::time_point& last_sync) {
    if (stopped && item.kind != Item::Finish) return true;
    if (item.kind == Item::Begin) {
        m_folder = item.folder;
        m_folder_left = item.plan ? item.plan->uids.size() : 0;
        ++m_folder_serial;
        if (auto b = m_writer.begin_folder(item.folder); !b) {
            fail(common::make_error(
                "Cannot write the folder \"" + item.folder.full_name + "\": " + b.error().message,
                b.error().code, writer_origin(b.error())));
        }
    } else if (item.kind == Item::End) {
        if (auto e = m_writer.end_folder(); !e) fail(with_origin(Origin::file_system, e.error()));
        sync_now(last_sync);
        wait_for_sync();
    } else {  // Finish
        if (!stopped) {
            if (auto f = m_writer.finish(); !f) fail(with_origin(Origin::file_system, f.error()));
            sync_now(last_sync);
        }
        wait_for_sync();
        return false;
    }
    return true;
}

// In the server's order, on the writer thread: a file left unnamed gets its name here.
void Pipeline::commit(std::optional<Unsynced> saved) {
    if (!saved) return;
    if (auto& u = saved->unnamed) {
        saved->file = m_ctx.out.reserve(u->dir, u->stem, u->ext);
        m_ctx.out.rename_later(u->tmp, saved->file);
        u.reset();
    }
    m_unsynced.push_back(std::move(*saved));
}

void Pipeline::dispatch(Item item) {
    m_converting.push_back({std::move(item), m_turns.ticket(), std::nullopt, nullptr});
    Converting* c = &m_converting.back();
    if (!m_writer.per_message_files()) {
        m_workers->submit([this, c](std::size_t) { prepare_on(*c); });
    } else {
        m_workers->submit([this, c](std::size_t worker) { convert_on(worker, *c); });
    }
}

// A message spilled to a file is read by the writer thread in its turn, as it would be without
// conversion threads: what preparing decodes stays bounded by the memory the spools may hold.
void Pipeline::prepare_on(Converting& c) {
    Item& item = c.item;
    std::unique_ptr<formats::Writer::Prepared> prepared;
    bool stripped = false;
    if (item.m.body_error.empty() && item.spool->in_memory() && !failed()) {
        stripped = !m_ctx.request.include_attachments;
        if (stripped) strip_attachments(item);
        prepared = m_writer.prepare(item.info, *item.spool);
    }
    std::lock_guard lock(m_converted_mutex);
    c.prepared = std::move(prepared);
    c.stripped = stripped;
    c.done = true;
    m_converted.notify_all();
}

// On a conversion thread: `c` with this thread's copy of the writer, named in its turn.
void Pipeline::convert_on(std::size_t worker, Converting& c) {
    Turn turn{&m_turns, c.ticket};
    t_turn = &turn;
    std::optional<Unsynced> saved;
    Item& item = c.item;
    Copy& copy = m_copies[worker];
    if (!copy.writer) {
        copy.writer = m_copy();
        copy.writer->leave_unnamed(true);
    }
    Result<void> begun;
    if (copy.folder != m_folder_serial) begun = copy.writer->begin_folder(m_folder);
    if (begun) {
        copy.folder = m_folder_serial;
        saved = convert(*copy.writer, item);
    } else {
        m_ctx.tally.not_saved(item.plan->folder.name, item.m.uid, writer_origin(begun.error()),
                              begun.error().message);
    }
    // A message whose file is left for the writer thread to name needed no turn: it ends
    // without waiting for the ones before it.
    t_turn = nullptr;
    m_turns.pass(c.ticket);
    std::lock_guard lock(m_converted_mutex);
    c.saved = std::move(saved);
    c.done = true;
    m_converted.notify_all();
}

// Takes what the conversion threads made, in the server's order: every message when `all`
// (waiting for each), else those done before the first that is not. The conversions go on
// meanwhile; a sync touches only the files of the messages taken (Output's owners).
void Pipeline::collect(Clock::time_point& last_sync, Released& done, bool all) {
    while (!m_converting.empty()) {
        Converting& c = m_converting.front();
        {
            std::unique_lock lock(m_converted_mutex);
            if (all)
                m_converted.wait(lock, [&] { return c.done; });
            else if (!c.done)
                break;
        }
        if (!m_writer.per_message_files()) {
            if (!failed()) commit(convert(m_writer, c.item, std::move(c.prepared), c.stripped));
        } else {
            commit(std::move(c.saved));
        }
        m_committed = c.ticket + 1;
        done.emplace_back(c.item.spool, c.item.counted);
        m_converting.pop_front();
    }
    if (failed()) return;
    if (sync_due(last_sync)) sync_now(last_sync);
}

bool Pipeline::sync_due(Clock::time_point last_sync) const {
    if (!m_sync_thread.joinable())
        return m_unsynced.size() >= kSyncEvery || Clock::now() - last_sync >= kSyncInterval;
    return m_unsynced.size() >= kSyncAsideEvery || Clock::now() - last_sync >= kSyncInterval ||
           (m_unsynced.size() >= kSyncAsideAtLeast && !m_sync_busy);
}

void Pipeline::sync_now(Clock::time_point& last) {
    if (m_sync_thread.joinable()) {
        hand_over();
    } else if (auto s = sync(m_writer); !s) {
        fail(s.error());
    }
    last = Clock::now();
}

// Leaves the attachments out of `item`'s message; one that cannot be read goes as received.
void Pipeline::strip_attachments(Item& item) {
    auto stripped = mime::strip_attachments(*item.spool);
    if (!stripped) {
        m_ctx.log.line("Message UID " + std::to_string(item.m.uid) + " in \"" +
                       item.plan->folder.name +
                       "\": " + imap::inside_sentence(stripped.error().message) +
                       "; saved as received, attachments included");
    } else if (*stripped) {
        item.spool->replace(std::move(**stripped));
    }
}

// The message through `w`; what to remember of it, or nothing when it was not saved.
std::optional<Pipeline::Unsynced> Pipeline::convert(
    formats::Writer& w, Item& item, std::unique_ptr<formats::Writer::Prepared> prepared,
    bool stripped) {
    const FolderPlan& plan = *item.plan;
    const imap::FetchedMessage& m = item.m;
    mime::Spool& spool = *item.spool;
    auto skip = [&](Origin origin, const std::string& why) -> std::optional<Unsynced> {
        m_ctx.tally.not_saved(plan.folder.name, m.uid, origin, why);
        return std::nullopt;
    };
    if (!m.body_error.empty()) return skip(item.body_origin, m.body_error);
    if (!m_ctx.request.include_attachments && !stripped) strip_attachments(item);
    auto added = prepared ? w.add_prepared(item.info, spool, std::move(prepared))
                          : w.add_message(item.info, spool);
    if (auto& a = added; !a) {
        // No later message fits either: the run stops here.
        if (formats::disk_full(a.error())) fail(with_origin(Origin::file_system, a.error()));
        // Anything else the writer met with this message is its conversion's, unless it said.
        Origin origin = formats::disk_full(a.error()) ? Origin::file_system : Origin::format;
        return skip(with_origin(origin, a.error()).origin, a.error().message);
    }
    return Unsynced{plan.uidvalidity,       m.uid,         plan.folder.name, item.ident, m.size,
                    std::move(item.header), w.last_file(), w.take_unnamed()};
}

namespace {

// `file` relative to `base`, as lexically_relative() gives it; a file inside `base` as built
// by joining names to it needs no walk through the parts of both (this runs per message).
std::string relative_text(const std::filesystem::path& file, const std::filesystem::path& base) {
    const auto& f = file.native();
    const auto& b = base.native();
    if (f.size() > b.size() + 1 && f.compare(0, b.size(), b) == 0 &&
        f[b.size()] == std::filesystem::path::preferred_separator && !b.empty() &&
        b.back() != std::filesystem::path::preferred_separator) {
        if constexpr (std::is_same_v<std::filesystem::path::value_type, char>)
            return f.substr(b.size() + 1);
    }
    return file.lexically_relative(base).string();
}

common::Error sync_error(const common::Error& e) {
    return common::make_error("Cannot write the backup to disk: " + e.message, e.code,
                              writer_origin(e));
}

}  // namespace

Result<void> Pipeline::sync(formats::Writer& w) {
    if (auto s = w.sync(); !s) return sync_error(s.error());
    // Remembered for incremental runs only once their file has its final name as well.
    count_synced(m_unsynced, !w.holds_unnamed());
    return {};
}

void Pipeline::count_synced(std::vector<Unsynced>& synced, bool named) {
    m_saved += synced.size();
    if (named && m_record_thread.joinable()) {
        std::lock_guard lock(m_record_mutex);
        m_to_record.insert(m_to_record.end(), std::make_move_iterator(synced.begin()),
                           std::make_move_iterator(synced.end()));
        m_record_cv.notify_all();
    } else {
        m_unnamed.insert(m_unnamed.end(), std::make_move_iterator(synced.begin()),
                         std::make_move_iterator(synced.end()));
        if (named) remember(m_unnamed);
    }
    synced.clear();
    m_ctx.synced(m_saved);
}

// On the writer thread: the files written since the last hand-over go to the sync thread once
// it is done with the batch before, so that one sync at most runs beside the writing.
void Pipeline::hand_over() {
    wait_for_sync();
    if (failed()) return;
    SyncBatch batch{m_ctx.out.take_batch(m_workers ? m_committed : formats::Output::kEveryMessage),
                    std::exchange(m_unsynced, {})};
    std::lock_guard lock(m_sync_mutex);
    m_sync_next = std::move(batch);
    m_sync_busy = true;
    m_sync_cv.notify_all();
}

void Pipeline::wait_for_sync() {
    std::unique_lock lock(m_sync_mutex);
    m_sync_cv.wait(lock, [&] { return !m_sync_next && !m_syncing; });
}

// Batches in the order handed over; after a failed one, the run stops and none is synced.
void Pipeline::sync_loop() {
    std::unique_lock lock(m_sync_mutex);
    for (;;) {
        m_sync_cv.wait(lock, [&] { return m_sync_next || m_sync_stop; });
        if (!m_sync_next) return;
        SyncBatch batch = std::move(*m_sync_next);
        m_sync_next.reset();
        m_syncing = true;
        lock.unlock();
        if (auto s = m_ctx.out.sync(batch.files); !s)
            fail(sync_error(s.error()));
        else
            count_synced(batch.messages, true);
        lock.lock();
        m_syncing = false;
        m_sync_busy = m_sync_next.has_value();
        m_sync_cv.notify_all();
    }
}

void Pipeline::stop_sync() { stop_thread(m_sync_thread, m_sync_mutex, m_sync_cv, m_sync_stop); }

// Everything handed over is recorded before the thread ends.
void Pipeline::record_loop() {
    std::vector<Unsynced> named;
    std::unique_lock lock(m_record_mutex);
    for (;;) {
        m_record_cv.wait(lock, [&] { return !m_to_record.empty() || m_record_stop; });
        if (m_to_record.empty()) return;
        named.swap(m_to_record);
        lock.unlock();
        remember(named);
        lock.lock();
    }
}

void Pipeline::stop_record() {
    stop_thread(m_record_thread, m_record_mutex, m_record_cv, m_record_stop);
}

void Pipeline::spare_loop() {
    std::unique_lock lock(m_spare_mutex);
    for (;;) {
        m_spare_cv.wait(lock, [&] { return m_spares_wanted || m_spares_stop; });
        if (m_spares_stop) return;
        m_spares_wanted = false;
        std::size_t count = m_spares_for;
        lock.unlock();
        m_ctx.out.make_spares(count);
        lock.lock();
    }
}

// After every few messages written: the files they took are made again.
void Pipeline::want_spares() {
    if (!m_spare_thread.joinable()) return;
    std::lock_guard lock(m_spare_mutex);
    m_spares_wanted = true;
    // Files made ahead and never taken are made and removed for nothing.
    m_spares_for = std::min(kSpares, m_folder_left);
    m_spare_cv.notify_all();
}

// The files made ahead and not taken go now, not with the Output.
void Pipeline::stop_spares() {
    if (!m_spare_thread.joinable()) return;
    stop_thread(m_spare_thread, m_spare_mutex, m_spare_cv, m_spares_stop);
    m_ctx.out.drop_spares();
}

void Pipeline::remember(std::vector<Unsynced>& named) {
    std::map<std::string, std::vector<SavedRow>> by_folder;
    for (auto& u : named) {
        m_ctx.tally.settle(u.folder, u.uid);
        std::optional<std::string> file;
        if (!u.file.empty())
            file = relative_text(m_ctx.out.named(std::move(u.file)), m_ctx.request.destination);
        if (u.ident.empty()) u.ident = message_ident(u.size, u.header);
        by_folder[u.folder].push_back({u.uidvalidity, u.uid, std::move(u.ident), file});
    }
    named.clear();
    if (!m_ctx.state) return;
    for (auto& [folder, rows] : by_folder) {
        StateKey k = m_ctx.key;
        k.folder = folder;
        if (auto r = m_ctx.state->record(k, rows); !r)
            m_ctx.log.line(Origin::state_database, r.error().message);
    }
}

}  // namespace parcelo::backup
