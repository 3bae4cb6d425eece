// EML: one file per message, the bytes as the server holds them (less attachments when the
// job removed them).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "formats/writer.hpp"

namespace parcelo::formats {
namespace {

class EmlWriter : public Writer {
public:
    explicit EmlWriter(Output& out) : m_out(out) {}

    common::Result<void> begin_folder(const FolderInfo& folder) override {
        auto dir = m_out.folder(folder.segments);
        if (!dir) return dir.error();
        m_dir = *dir;
        return {};
    }

    common::Result<void> add_message(const MessageInfo& info, mime::Spool& body) override {
        std::filesystem::path tmp = m_out.temp_name(m_dir);
        if (body.in_memory()) {
            int fd = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0) return fail("create", tmp);
            const std::string& d = body.data();
            std::size_t done = 0;
            while (done < d.size()) {
                ssize_t w = ::write(fd, d.data() + done, d.size() - done);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) {
                    auto e = fail("write", tmp);
                    ::close(fd);
                    ::unlink(tmp.c_str());
                    return e;
                }
                done += static_cast<std::size_t>(w);
            }
            if (::close(fd) != 0) {
                auto e = fail("write", tmp);
                ::unlink(tmp.c_str());
                return e;
            }
        } else {
            auto file = body.release_file();
            if (!file) return file.error();
            if (::rename(file->c_str(), tmp.c_str()) != 0) {
                auto e = fail("move", *file);
                ::unlink(file->c_str());
                return e;
            }
        }
        m_out.rename_later(tmp, m_out.reserve(m_dir, message_stem(info), ".eml"));
        return {};
    }

    common::Result<void> end_folder() override { return {}; }
    common::Result<void> finish() override { return {}; }
    common::Result<void> sync() override { return m_out.sync(); }

private:
    static common::Error fail(const char* what, const std::filesystem::path& p) {
        return common::make_error(std::string("cannot ") + what + " " + p.string() + ": " +
                                  std::strerror(errno));
    }
    Output& m_out;
    std::filesystem::path m_dir;
};

}  // namespace

std::unique_ptr<Writer> make_eml_writer(Output& output) {
    return std::make_unique<EmlWriter>(output);
}

}  // namespace parcelo::formats
