// One message with a 40 MiB attachment, written into a spool without ever being held whole,
// and the process's peak memory around one writer's work on it: what the large-attachment
// tests of every format share.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "formats/writer.hpp"
#include "mime/message.hpp"
#include "mime/spool.hpp"

namespace large_attachment {

constexpr std::size_t kAttachment = 40u << 20;
constexpr std::size_t kLine = 57;  // bytes per base64 line of 76 characters

// The attachment's bytes, line by line: a fixed pseudo-random sequence that deflate cannot
// shrink, so a copy anywhere shows in memory whatever the container.
class Pattern {
public:
    std::string next(std::size_t n) {
        std::string out(n, '\0');
        for (auto& c : out) {
            m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
            c = static_cast<char>(m_state >> 56);
        }
        return out;
    }

private:
    std::uint64_t m_state = 42;
};

// Writes the message ("big.bin" attached to a short text) into `spool`; returns the
// attachment's SHA-256.
inline std::string fill_spool(parcelo::mime::Spool& spool) {
    const std::string head =
        "From: Big Sender <big@example.com>\r\nTo: reader@example.com\r\n"
        "Subject: Large attachment\r\nDate: Tue, 07 Jan 2020 10:00:00 +0000\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
        "--B\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the file.\r\n"
        "--B\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
        "Content-Disposition: attachment; filename=\"big.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n";
    const std::string tail = "--B--\r\n";
    const std::size_t lines = (kAttachment + kLine - 1) / kLine;
    EXPECT_TRUE(spool.begin(head.size() + lines * 78 + tail.size()));
    EXPECT_TRUE(spool.write(head.data(), head.size()));
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    Pattern pattern;
    for (std::size_t done = 0; done < kAttachment; done += kLine) {
        const std::string bytes = pattern.next(std::min(kLine, kAttachment - done));
        g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
        gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
        std::string line = std::string(b64) + "\r\n";
        g_free(b64);
        EXPECT_TRUE(spool.write(line.data(), line.size()));
    }
    EXPECT_TRUE(spool.write(tail.data(), tail.size()));
    EXPECT_TRUE(spool.end());
    std::string hex = g_checksum_get_string(sum);
    g_checksum_free(sum);
    return hex;
}

// Kilobytes of a "VmRSS:" or "VmHWM:" line of /proc/self/status.
inline std::size_t status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::strlen(field)));
    }
    return 0;
}

// Starts a new peak: the kernel sets the high-water mark back to what is resident now.
inline bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// What one writer did with the message: the attachment's SHA-256, how much the process's peak
// memory rose above what was resident before, and the writer's answer.
struct Added {
    std::string sha;
    std::size_t grown_kb = 0;
    common::Result<void> result;
};

// Adds the message to `w` (begun on a folder) from a spool that spills beside the output at
// `root`, measuring the peak across add_message, and across sync() too when `with_sync` (a
// writer that writes its tables at the commit).
inline Added add_measured(parcelo::formats::Writer& w, const std::filesystem::path& root,
                          bool with_sync) {
    Added added;
    parcelo::mime::Spool spool(root);
    added.sha = fill_spool(spool);
    EXPECT_FALSE(spool.in_memory());
    parcelo::formats::MessageInfo info;
    info.uid = 1;
    info.internal_date = 1578391200;
    info.header = parcelo::mime::parse_header_info(spool.header());
    EXPECT_TRUE(reset_peak()) << "/proc/self/clear_refs is not writable";
    const std::size_t before = status_kb("VmRSS:");
    added.result = w.add_message(info, spool);
    if (added.result && with_sync) added.result = w.sync();
    added.grown_kb = status_kb("VmHWM:") - before;
    return added;
}

}  // namespace large_attachment
