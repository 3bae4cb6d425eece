// The write side of a backup. Receiving and writing overlap: the IMAP side fills spools and
// queues them; one writer thread saves them in order, syncs in batches and counts what is on
// disk. Writers of one file per message sync on a thread of their own beside the writing, and
// record what is synced in the state on another. The queue is bounded in messages and in bytes
// held in memory, so memory stays flat. Writers of one file per message convert on the shared
// threads, named in the server's order; writers of one file for many messages may have each
// message read there and add it on the writer thread in the server's order.
#pragma once

#include <atomic>
#include <common/result.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "backup/manager.hpp"
#include "backup/planning.hpp"
#include "backup/run_log.hpp"
#include "backup/spool_pool.hpp"
#include "backup/state.hpp"
#include "backup/tally.hpp"
#include "backup/turns.hpp"
#include "backup/worker_pool.hpp"
#include "formats/output.hpp"
#include "formats/writer.hpp"
#include "imap/client.hpp"
#include "mime/spool.hpp"

namespace parcelo::backup {

class Pipeline {
public:
    // What the pipeline writes through and reports to; all of it outlives the pipeline.
    struct Context {
        formats::Output& out;
        const Request& request;
        const StateKey& key;
        IncrementalState* state;  // none when the database could not be opened
        RunLog& log;
        Tally& tally;
        // After each sync, on the writer thread or the sync thread: how many messages are
        // durable so far.
        std::function<void(std::uint64_t saved)> synced;
    };
    using CopyWriter = std::function<std::unique_ptr<formats::Writer>()>;

    // `copy` makes another writer of the same format, for the conversion threads.
    Pipeline(Context context, formats::Writer& w, CopyWriter copy);
    ~Pipeline();

    // A free spool for the next body; waits while the queue is full.
    mime::Spool* acquire();
    // A spool that was acquired and not submitted (its message never completed).
    void give_back(mime::Spool* s);
    void begin_folder(const FolderPlan* plan, formats::FolderInfo info);
    // `body_origin`: where the message's body_error, if any, came from.
    void message(const FolderPlan* plan, mime::Spool* s, const imap::FetchedMessage& m,
                 common::Origin body_origin);
    void end_folder();
    // Saves what is queued, finishes the writer and waits; the first error that stopped it.
    common::Result<void> finish();
    bool failed();
    // After finish: the messages that are durable.
    std::uint64_t saved() const { return m_saved; }
    // After finish, when the run stopped: saved() less the messages in a file that never got
    // its final name (it goes with the Output).
    std::uint64_t settle_unnamed();

private:
    // Messages between the fetch and their file's name. The conversion threads take a batch
    // at a time and the writer thread names its files in order, so a slow message holds the
    // ones after it: room for about a second's worth keeps the threads busy meanwhile.
    static constexpr std::size_t kMaxQueued = 1024;
    // Buffers the free spools keep for the next bodies, together.
    static constexpr std::size_t kMaxFreeHeld = 16u << 20;
    static constexpr std::size_t kBatch = 32;
    static constexpr std::size_t kMaxQueuedBytes = 32u << 20;
    struct Item {
        enum Kind { Begin, Message, End, Finish } kind;
        const FolderPlan* plan;
        formats::FolderInfo folder;
        mime::Spool* spool;
        imap::FetchedMessage m;
        common::Origin body_origin = common::Origin::unknown;
        std::uint64_t counted = 0;  // bytes of m_bytes this item holds
        // Read from the header on the fetch thread (message()), off the writer's path.
        formats::MessageInfo info;
        // The message's identity in the state, or, when a sync thread counts the messages, the
        // (short) header it makes it from there, off the fetch thread's path.
        std::string ident;
        std::string header;
    };
    // Written but not yet durable, for the next sync.
    struct Unsynced {
        std::uint32_t uidvalidity, uid;
        std::string folder, ident;
        std::uint64_t size;
        std::string header;          // to make `ident` from, when it is empty
        std::filesystem::path file;  // as the writer named it; empty when it did not say
        // A file a conversion thread left for the writer thread to name.
        std::optional<formats::Writer::UnnamedFile> unnamed;
    };
    // A message on a conversion thread; the writer thread takes the outcomes in order.
    struct Converting {
        Item item;
        std::uint64_t ticket;
        std::optional<Unsynced> saved;
        // Writers of one file: what the conversion thread read of the message for the writer
        // thread to add, and whether it has already left out its attachments.
        std::unique_ptr<formats::Writer::Prepared> prepared;
        bool stripped = false;
        bool done = false;
    };
    struct Copy {
        std::unique_ptr<formats::Writer> writer;
        std::uint64_t folder = 0;  // the m_folder_serial it was begun on
    };
    using Clock = std::chrono::steady_clock;
    using Released = std::vector<std::pair<mime::Spool*, std::uint64_t>>;

    void push(Item item);
    void read_header(Item& item) const;
    void strip_attachments(Item& item);
    void fail(common::Error why);
    void release(Released& done);
    void loop();
    // A folder's begin or end, or the finish, after the messages before it; false when the
    // loop ends.
    bool control(const Item& item, bool stopped, Clock::time_point& last_sync);
    void commit(std::optional<Unsynced> saved);
    void dispatch(Item item);
    void convert_on(std::size_t worker, Converting& c);
    // On a conversion thread, for a writer that prepares messages: `c` read for it.
    void prepare_on(Converting& c);
    // Adds the spools of the messages taken to `done`.
    void collect(Clock::time_point& last_sync, Released& done, bool all);
    void sync_now(Clock::time_point& last);
    // Whether the messages written since the last sync are to be synced now.
    bool sync_due(Clock::time_point last_sync) const;
    // Takes the header `item` keeps for the ident. With `prepared` (a writer that prepares
    // messages), the writer adds what was read; `stripped` when its attachments are left out.
    std::optional<Unsynced> convert(formats::Writer& w, Item& item,
                                    std::unique_ptr<formats::Writer::Prepared> prepared = nullptr,
                                    bool stripped = false);
    common::Result<void> sync(formats::Writer& w);
    // The messages of a sync that has finished, in the order written.
    void count_synced(std::vector<Unsynced>& synced, bool named);
    // The sync beside the writing: the writer thread hands over a batch and goes on writing.
    void hand_over();
    void wait_for_sync();
    void sync_loop();
    void stop_sync();
    // Files made ahead for the writer thread (Output::make_spares), on a thread of their own.
    void spare_loop();
    void want_spares();
    void stop_spares();
    // Records `named` (messages whose files have their final names) as saved, for this run
    // and incremental ones, and empties it.
    void remember(std::vector<Unsynced>& named);
    // What the sync thread has synced is recorded on a thread of its own.
    void record_loop();
    void stop_record();

    Context m_ctx;
    formats::Writer& m_writer;
    CopyWriter m_copy;
    // Conversion on the shared threads (writers of one file per message only).
    std::vector<Copy> m_copies;  // by conversion thread
    formats::FolderInfo m_folder;
    std::uint64_t m_folder_serial = 0;
    Turns m_turns;
    std::deque<Converting> m_converting;  // the writer thread's
    std::uint64_t m_committed = 0;        // Output's owners up to this one taken from it
    std::mutex m_converted_mutex;
    std::condition_variable m_converted;
    // The writer thread's (the last two the sync thread's when there is one): what is written,
    // durable, and durable with its final name.
    std::vector<Unsynced> m_unsynced;
    std::vector<Unsynced> m_unnamed;  // durable, in a file that has no final name yet
    std::uint64_t m_saved = 0;
    std::unique_ptr<WorkerPool::Queue> m_workers;  // after the above: waits for the tasks
    // Writers whose files are all the Output's (one file per message) sync on a thread of their
    // own, one batch at a time; m_saved and m_unnamed are then the sync thread's. A batch's
    // messages count only once its files have their final names and their folders are flushed.
    struct SyncBatch {
        formats::Output::Batch files;
        std::vector<Unsynced> messages;
    };
    // With a sync thread, the state's records of what it synced are made beside the next
    // batches' renames and writing: recording a batch costs as much as renaming its files.
    // A batch is recorded once its files have their final names, as before.
    std::thread m_record_thread;
    std::mutex m_record_mutex;
    std::condition_variable m_record_cv;
    std::vector<Unsynced> m_to_record;  // handed over, not taken yet
    bool m_record_stop = false;
    std::thread m_sync_thread;
    std::mutex m_sync_mutex;
    std::condition_variable m_sync_cv;
    std::optional<SyncBatch> m_sync_next;  // handed over, not taken yet
    bool m_syncing = false;                // the sync thread is syncing one
    // Either of the two, read by the writer thread without the lock.
    std::atomic<bool> m_sync_busy{false};
    bool m_sync_stop = false;
    // Writers on the writer thread alone with a sync thread (EML) write into files another
    // thread has made: creating a file costs the writer thread as much as filling it.
    std::thread m_spare_thread;
    std::mutex m_spare_mutex;
    std::condition_variable m_spare_cv;
    bool m_spares_wanted = false;
    std::size_t m_spares_for = 0;  // how many to keep: no more than the folder has messages left
    std::size_t m_folder_left = 0;  // the writer thread's: messages of its folder still to come
    bool m_spares_stop = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Item> m_queue;
    SpoolPool m_free;
    std::size_t m_in_flight = 0;
    std::uint64_t m_bytes = 0;
    std::optional<common::Error> m_error;
};

}  // namespace parcelo::backup
