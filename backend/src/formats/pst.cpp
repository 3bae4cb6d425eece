// PST: one Unicode PST for the run ("<account>.pst"), or one per mail folder
// ("<folder>.pst" beside where that folder's files would go), split into "<name> (2).pst"...
// when a file would pass the split size.
//
// Each file is written under a temporary name. sync() commits it: the B-trees, tables and
// header are rewritten so the file on disk is a valid PST holding every message added so far
// (a message counts as saved only after that). The file gets its final name at the sync after
// it is complete: at the end of the run, of its folder (one per folder) or of its part (split).
#include <map>
#include <memory>

#include "formats/pst/store.hpp"
#include "formats/writer.hpp"
#include "formats/writer_options.hpp"
#include "mime/document.hpp"

namespace parcelo::formats {
namespace {

using common::Result;

pst::Address address_of(const mime::Mailbox& m) { return {m.name, m.address}; }

std::vector<pst::Address> addresses_of(const std::vector<mime::Mailbox>& list) {
    std::vector<pst::Address> out;
    for (const auto& m : list) out.push_back(address_of(m));
    return out;
}

// The message as the PST stores it. A message GMime cannot read keeps its header fields and
// travels whole as an attachment, so nothing of it is lost.
pst::MessageData message_data(const MessageInfo& info, const mime::Spool& body) {
    pst::MessageData d;
    d.headers = body.header();
    d.size = body.size();
    d.delivery_time = info.internal_date;
    d.submit_time = info.header.date.value_or(info.internal_date);
    auto doc = mime::parse_document(body);
    if (!doc) {
        d.subject = info.header.subject;
        d.from = {"", info.header.sender};
        if (!info.header.message_id.empty()) d.message_id = "<" + info.header.message_id + ">";
        std::string bytes;
        (void)body.for_each_chunk([&](std::string_view c) -> Result<void> {
            bytes += c;
            return {};
        });
        d.attachments.push_back({"message.eml", "message/rfc822", "", std::move(bytes), false});
        return d;
    }
    d.subject = doc->subject;
    if (!doc->from.empty()) {
        d.from = address_of(doc->from.front());
    } else if (!doc->sender.empty()) {
        d.from = address_of(doc->sender.front());
    }
    d.to = addresses_of(doc->to);
    d.cc = addresses_of(doc->cc);
    d.bcc = addresses_of(doc->bcc);
    if (doc->date) d.submit_time = *doc->date;
    d.text = std::move(doc->text);
    d.html = std::move(doc->html);
    if (!doc->message_id.empty()) d.message_id = "<" + doc->message_id + ">";
    for (auto& p : doc->attachments) {
        std::string type = p.is_message ? std::string("message/rfc822") : p.content_type;
        d.attachments.push_back(
            {p.filename, std::move(type), p.content_id, std::move(p.data), p.is_inline});
    }
    return d;
}

// What a message adds to a file: its values (strings in UTF-16), block trailers and padding,
// and its share of the indexes and the contents table.
std::uint64_t estimate(const pst::MessageData& d) {
    std::uint64_t n = 2 * (d.text.size() + d.headers.size() + d.subject.size()) + d.html.size();
    for (const auto& a : d.attachments) n += a.data.size() + 2 * a.filename.size() + 4096;
    return n + n / 32 + 16 * 1024;
}

// Room kept free in every file for what a commit adds besides messages: new B-tree pages and
// the previous versions of rewritten tables, which are reused only two commits later.
constexpr std::uint64_t kCommitRoom = 512 * 1024;

class PstWriter : public Writer {
public:
    PstWriter(Output& out, const WriterOptions& options) : m_out(out), m_options(options) {}
    ~PstWriter() override = default;

    Result<void> begin_folder(const FolderInfo& folder) override {
        m_segments = folder.segments;
        if (m_segments.empty()) m_segments = {folder.full_name};
        if (m_options.individual_pst_per_folder) {
            if (auto c = close_file(); !c) return c;
        }
        if (!m_file) {
            if (auto o = open_file(); !o) return o;
        }
        auto nid = folder_nid();
        if (!nid) return nid.error();
        m_folder = *nid;
        return {};
    }

    // Reading a message (parsing it, decoding its parts) is most of what adding it costs: that
    // part can run on the conversion threads.
    struct Read : Prepared {
        pst::MessageData data;
    };
    bool prepares() const override { return true; }
    std::unique_ptr<Prepared> prepare(const MessageInfo& info,
                                      const mime::Spool& body) const override {
        auto read = std::make_unique<Read>();
        read->data = message_data(info, body);
        return read;
    }

    Result<void> add_message(const MessageInfo& info, mime::Spool& body) override {
        return add_prepared(info, body, nullptr);
    }

    Result<void> add_prepared(const MessageInfo& info, mime::Spool& body,
                              std::unique_ptr<Prepared> prepared) override {
        if (!m_file) return common::make_error("no PST folder is open");
        pst::MessageData d =
            prepared ? std::move(static_cast<Read&>(*prepared).data) : message_data(info, body);
        if (m_options.split_pst && m_options.split_bytes > 0 && m_file->store->messages() > 0 &&
            m_file->store->size() + estimate(d) + kCommitRoom + m_file->store->messages() * 64 >
                m_options.split_bytes) {
            if (auto c = close_file(); !c) return c;
            if (auto o = open_file(); !o) return o;
            auto nid = folder_nid();
            if (!nid) return nid.error();
            m_folder = *nid;
        }
        return m_file->store->add_message(m_folder, d);
    }

    Result<void> end_folder() override {
        if (m_file && m_options.individual_pst_per_folder) return close_file();
        return {};
    }

    Result<void> finish() override { return close_file(); }

    Result<void> sync() override {
        if (m_file) {
            if (auto c = m_file->store->commit(); !c) return c;
        }
        return m_out.sync();
    }
    bool holds_unnamed() const override { return m_file != nullptr; }
    std::filesystem::path last_file() const override {
        return m_file ? m_file->final : std::filesystem::path();
    }

private:
    struct File {
        std::unique_ptr<pst::Store> store;
        std::filesystem::path tmp, final;
        std::map<std::vector<std::string>, std::uint32_t> folders;  // path -> NID
    };

    // Per folder: "<folder>.pst" where that folder's files would go, holding that folder only.
    Result<void> open_file() {
        std::filesystem::path dir = m_out.root();
        std::string stem = m_options.account.empty() ? "backup" : m_options.account;
        if (m_options.individual_pst_per_folder) {
            std::vector<std::string> parents(m_segments.begin(), m_segments.end() - 1);
            auto d = m_out.folder(parents);
            if (!d) return d.error();
            dir = *d;
            stem = m_segments.back();
        }
        auto f = std::make_unique<File>();
        f->final = m_out.reserve(dir, stem, ".pst");
        f->tmp = m_out.temp_name(dir);
        auto store = pst::Store::create(f->tmp, stem);
        if (!store) return store.error();
        f->store = std::move(*store);
        m_file = std::move(f);
        return {};
    }

    Result<void> close_file() {
        if (!m_file) return {};
        auto c = m_file->store->close();
        if (!c) {
            m_file.reset();
            return c;
        }
        m_out.rename_later(m_file->tmp, m_file->final);
        m_file.reset();
        return {};
    }

    // The folder for the current path, with its parents made as needed: each path is one
    // folder of the file, whatever the order its folders come in (a parent written before its
    // subfolders, or again later). One PST per folder holds just that folder, under its last
    // name.
    Result<std::uint32_t> folder_nid() {
        std::vector<std::string> path = m_segments;
        if (m_options.individual_pst_per_folder) path = {m_segments.back()};
        std::uint32_t parent = pst::Store::kTopFolder;
        std::vector<std::string> prefix;
        for (const auto& s : path) {
            prefix.push_back(s);
            auto it = m_file->folders.find(prefix);
            if (it != m_file->folders.end()) {
                parent = it->second;
                continue;
            }
            auto nid = m_file->store->add_folder(parent, s);
            if (!nid) return nid.error();
            m_file->folders[prefix] = *nid;
            parent = *nid;
        }
        return parent;
    }

    Output& m_out;
    WriterOptions m_options;
    std::unique_ptr<File> m_file;
    std::vector<std::string> m_segments;
    std::uint32_t m_folder = 0;
};

}  // namespace

std::unique_ptr<Writer> make_pst_writer(Output& output, const WriterOptions& options) {
    return std::make_unique<PstWriter>(output, options);
}

}  // namespace parcelo::formats
