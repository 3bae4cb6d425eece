#include "backup/job.hpp"

#include <common/ascii.hpp>
#include <thread>

#include "backup/fetcher.hpp"
#include "backup/pipeline.hpp"
#include "formats/new_file.hpp"
#include "formats/writer.hpp"
#include "imap/sentence.hpp"
#include "platform/files.hpp"

namespace parcelo::backup {

using common::Origin;
using common::Result;

namespace {

// Descriptors a run holds beside its Output's: connections, the state database, the log.
constexpr std::size_t kOtherDescriptors = 64;

}  // namespace

Job::Job(Request request, imap::Endpoint endpoint, std::chrono::system_clock::time_point started,
         std::filesystem::path log_path, std::filesystem::path state_db)
    : m_req(std::move(request)),
      m_started(started),
      m_log(log_path),
      m_state_db(std::move(state_db)),
      m_session(std::move(endpoint), client_options, m_log, m_cancel),
      m_tally(m_log) {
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
    m_session.cancel();
}

void Job::set_folder(const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_status.current_folder = name;
}

void Job::synced(std::uint64_t saved) {
    std::lock_guard lock(m_mutex);
    // The pages end a backup once totalSaved reaches totalMessages: hold the last one back
    // until every file is complete.
    m_status.total_saved = m_status.total_messages > 0
                               ? std::min<std::uint64_t>(saved, m_status.total_messages - 1)
                               : saved;
}

// The one place that turns how the run ended into the status the pages read.
void Job::finish(EndStatus status, const std::string& error) {
    // The job stays for status requests; what it holds open goes now (the run folder's
    // files, the state database), so the destination's drive can be unmounted.
    m_out.reset();
    m_state.reset();
    {
        std::lock_guard lock(m_mutex);
        m_status.status = status_text(status);
        m_status.finished = true;
        m_status.error_message = error;
        m_status.total_saved = m_saved;
        m_status.current_folder.clear();
    }
    m_session.drop();
}

void Job::log_request() {
    std::string folders;
    for (const auto& f : m_req.folder_names)
        folders += (folders.empty() ? "\"" : ", \"") + f + "\"";
    m_log.line("Backup " + m_req.backup_id + " started: account " + m_req.email + ", format " +
               common::ascii_upper(m_req.format) + ", destination " + m_req.destination.string());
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
                                      m_req.destination.string() + ": " + out.error().message,
                                  0, Origin::file_system);
    }
    m_out.emplace(std::move(*out));
    m_log.line("Output folder: " + m_out->root().string());
    std::lock_guard lock(m_mutex);
    m_status.temp_path = m_out->root().string();
    return {};
}

Result<void> Job::save_all(std::vector<FolderPlan>& plans) {
    formats::WriterOptions options;
    options.account = m_req.email;
    options.include_attachments = m_req.include_attachments;
    options.individual_pst_per_folder = m_req.individual_pst_per_folder;
    options.split_pst = m_req.split_pst;
    options.split_bytes = m_req.split_pst ? std::uint64_t(m_req.split_pst_size) << 30 : 0;
    auto writer = formats::make_writer(m_req.format, *m_out, options);
    Result<void> outcome;
    Pipeline pipe({*m_out, m_req, m_key, m_state.get(), m_log, m_tally,
                   [this](std::uint64_t saved) { synced(saved); }},
                  *writer, [&] { return formats::make_writer(m_req.format, *m_out, options); });
    Fetcher fetcher(m_session, pipe, m_tally, m_cancel);
    for (auto& p : plans) {
        if (m_cancel || pipe.failed()) break;
        m_log.line("Folder \"" + p.folder.name + "\": " + std::to_string(p.uids.size()) +
                   " messages");
        // An incremental run adds to earlier ones: a folder with nothing new gets no file.
        if (m_req.incremental && p.uids.empty()) continue;
        set_folder(p.folder.name);
        outcome = fetcher.fetch_folder(p);
        if (!outcome && !(outcome.error().code == imap::kCancelled && pipe.failed())) break;
    }
    // The writer's own failure (a full disk, say) says more than the stop it caused.
    if (auto f = pipe.finish(); !f) outcome = f;
    if (outcome || outcome.error().code == imap::kCancelled) {
        m_saved = pipe.saved();
        return outcome;
    }
    // After a run that stopped: messages whose file never got its final name are not saved
    // (the file goes with the Output), and every planned message not yet settled is logged.
    m_saved = pipe.settle_unnamed();
    const common::Error& e = outcome.error();
    std::string why = formats::disk_full(e) ? "the destination disk is full" : e.message;
    for (const auto& [folder, uid] : m_tally.unsettled(plans))
        m_tally.not_saved(folder, uid, e.origin, why);
    return outcome;
}

// Incremental runs need the state; others go on without it and are not remembered.
bool Job::open_state() {
    auto st = IncrementalState::open(m_state_db);
    if (st) {
        m_state = std::move(*st);
    } else if (m_req.incremental) {
        m_log.line(Origin::state_database, "Backup failed: " + st.error().message);
        finish(EndStatus::failed, imap::as_sentence(st.error().message));
        return false;
    } else {
        m_log.line(imap::inside_sentence(st.error().message) +
                   " (this run is not remembered for incremental backups)");
    }
    return true;
}

void Job::run() {
    // Room for the descriptors the run's files take is made beside connecting: growing the
    // table while the files are written would hold up the thread that writes them.
    std::jthread room([] {
        platform::reserve_descriptors(formats::Output::descriptors_kept() + kOtherDescriptors);
    });
    log_request();
    if (auto n = formats::Output::remove_leftovers(m_req.destination, m_req.email); n > 0) {
        m_log.line("Removed " + std::to_string(n) +
                   " temporary files that an interrupted backup left in the destination");
    }
    if (!open_state()) return;
    set_folder("Connecting...");
    Planner planner(m_req, m_key, m_state.get(), m_log, m_session);
    auto plans = planner.plan();
    if (!plans) {
        if (plans.error().code == imap::kCancelled) {
            m_log.line("Backup cancelled before any message was saved");
            return finish(EndStatus::cancelled, "");
        }
        m_log.line(plans.error().origin, "Backup failed: " + plans.error().message);
        return finish(EndStatus::failed, imap::as_sentence(plans.error().message));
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
        planner.mark_folders(*plans);
        return finish(EndStatus::completed, "");
    }
    auto outcome = open_output();
    if (outcome) outcome = save_all(*plans);
    if (outcome && m_tally.failed() == 0 && !m_cancel) planner.mark_folders(*plans);
    auto ending = saving_ended(outcome, m_cancel, m_saved, m_tally.failed(), total);
    m_log.line(ending.origin, ending.log_line);
    finish(ending.status, ending.error);
}

}  // namespace parcelo::backup
