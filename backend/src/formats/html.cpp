#include "formats/html.hpp"

#include <cctype>
#include <map>

#include "formats/message_file_writer.hpp"
#include "formats/render_html.hpp"
#include "platform/folders.hpp"

namespace parcelo::formats {
namespace {

namespace fs = std::filesystem;

// Pictures up to this size go into the page itself; larger ones are saved beside it.
constexpr std::uint64_t kInlineLimit = 512 * 1024;

class HtmlWriter : public MessageFileWriter {
public:
    HtmlWriter(Output& out, const WriterOptions& options)
        : MessageFileWriter(out), m_options(options) {}

    common::Result<void> add_message(const MessageInfo& info, mime::Spool& body) override {
        auto doc = mime::parse_document(body);
        if (!doc) return doc.error();
        // The page's name first: its attachments' folder is named after it.
        fs::path page = output().reserve(dir(), message_stem(info), ".html");
        Saved saved(output(), dir(), page.stem().string() + "_files");
        auto options = page_options(*doc, saved);
        if (!options) return options.error();
        fs::path tmp = output().temp_name(dir());
        if (auto w = write_new_file(tmp, render_page(*doc, *options)); !w) return w.error();
        // The folder first: at no point does a page name a folder that is not there.
        saved.commit();
        name_later(tmp, page);
        return {};
    }

private:
    static bool shown_in_body(const mime::Document& doc, const mime::Part& part) {
        return part.is_inline || doc.html.find("cid:" + part.content_id) != std::string::npos;
    }

    static std::string percent_decode(std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '%' && i + 2 < s.size() &&
                std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
                out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    }

    // The "<page>_files" folder of one message: made under a temporary name when the first
    // file comes, renamed with the page at the next sync, removed when the message fails.
    class Saved {
    public:
        Saved(Output& out, fs::path dir, std::string name)
            : m_out(out), m_dir(std::move(dir)), m_name(std::move(name)) {}
        ~Saved() {
            if (!m_committed && !m_tmp.empty()) {
                std::error_code ec;
                fs::remove_all(m_tmp, ec);
            }
        }
        Saved(const Saved&) = delete;
        Saved& operator=(const Saved&) = delete;

        // Writes `part` into the folder; the href of the file relative to the page.
        common::Result<std::string> add(const mime::Part& part) {
            if (m_tmp.empty()) {
                m_final = m_out.reserve(m_dir, m_name, "");
                m_tmp = m_out.temp_name(m_dir);
                if (!platform::make_folder(m_tmp)) {
                    auto e = file_error("create", m_tmp);
                    m_tmp.clear();
                    return e;
                }
            }
            auto [stem, ext] = split_extension(part.filename);
            fs::path file = m_out.reserve(m_tmp, stem, ext);
            if (auto w = write_new_file(file, part.data); !w) return w.error();
            return url_segment(m_final.filename().string()) + "/" +
                   url_segment(file.filename().string());
        }
        void commit() {
            if (m_tmp.empty()) return;
            m_out.rename_later(m_tmp, m_final);
            m_committed = true;
        }

    private:
        Output& m_out;
        fs::path m_dir;
        std::string m_name;
        fs::path m_tmp, m_final;
        bool m_committed = false;
    };

    // What the page shows and links; what goes beside the page is written into `saved`.
    common::Result<PageOptions> page_options(const mime::Document& doc, Saved& saved) const {
        // Attachments the job left in the message are saved; the body's pictures go into the
        // page, or beside it whatever the setting when too big (or not typed as pictures),
        // since the body shows them. A body may show any part that has a Content-ID, not only
        // the inline ones: the part is then both shown and listed, and saved once.
        std::map<const mime::Part*, std::string> saved_href;
        auto save_part = [&](const mime::Part& part) -> common::Result<std::string> {
            auto [it, fresh] = saved_href.try_emplace(&part);
            if (fresh) {
                auto href = saved.add(part);
                if (!href) return href.error();
                it->second = *href;
            }
            return it->second;
        };
        std::map<std::string, std::string> cid_url;
        PageOptions options;
        for (const auto& part : doc.attachments) {
            if (part.content_id.empty() || !shown_in_body(doc, part)) continue;
            if (part.size <= kInlineLimit && part.content_type.rfind("image/", 0) == 0) {
                cid_url[part.content_id] = data_url(part.content_type, part.data);
            } else {
                auto href = save_part(part);
                if (!href) return href.error();
                cid_url[part.content_id] = *href;
            }
        }
        for (const mime::Part* part : listed_attachments(doc)) {
            PageLink link{part->filename, {}, part->size};
            if (m_options.include_attachments) {
                auto href = save_part(*part);
                if (!href) return href.error();
                link.href = *href;
            }
            options.attachments.push_back(std::move(link));
        }
        options.resolve_cid = [cid_url = std::move(cid_url)](std::string_view id) -> std::string {
            auto it = cid_url.find(std::string(id));
            if (it == cid_url.end()) it = cid_url.find(percent_decode(id));
            return it == cid_url.end() ? std::string() : it->second;
        };
        return options;
    }

    WriterOptions m_options;
};

}  // namespace

std::unique_ptr<Writer> make_html_writer(Output& output, const WriterOptions& options) {
    return std::make_unique<HtmlWriter>(output, options);
}

}  // namespace parcelo::formats
