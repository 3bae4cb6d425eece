#include "port_lookup.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>

#include "framework/platform.hpp"
#include "verbatim.hpp"

namespace fs = std::filesystem;

namespace {

// Lower-case digits, zero-padded to min_digits: 0x1B with a minimum of 1 gives 1b, with 4 it gives
// 001b.
void append_hex(std::string& out, unsigned value, int min_digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*x", min_digits, value);
    out += buf;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The trace file of one lookup: frontend_debug.log in the per-run folder (appending), else a fresh
// fallback file in the user's temporary folder, else no trace at all. Each line is one write on a
// file opened for appending, so the lines of lookups running at once interleave whole.
class Trace {
public:
    Trace(const fs::path& temp_dir, const std::optional<fs::path>& fallback_dir) {
        if (auto log = fw::platform::open_append(temp_dir / "frontend_debug.log")) {
            m_file = std::move(log).value();
            return;
        }
        fw::Result<fs::path> dir =
            fallback_dir ? fw::Result<fs::path>(*fallback_dir) : fw::platform::user_temp_dir();
        if (!dir) return;
        // Truncating through a link planted in a shared temporary folder would empty its target.
        if (auto log = fw::platform::open_truncate(dir.value() / "fallback_frontend_debug.log",
                                                   fw::platform::Links::refuse))
            m_file = std::move(log).value();
    }

    // A line that cannot be written is skipped.
    void line(std::string text) {
        if (!m_file.valid()) return;
        text += '\n';
        (void)m_file.write_all(text);
    }

private:
    fw::platform::FileHandle m_file;
};

// The whole file as UTF-8 text; the error is the system's text (or the UTF-8 complaint).
fw::Result<std::string> read_text(const fs::path& path) {
    auto content = fw::platform::read_file(path);
    if (!content) return content;
    for (std::string_view rest = content.value(); !rest.empty();) {
        const Utf8Step step = utf8_step(rest);
        if (!step.ok) return fw::make_error("stream did not contain valid UTF-8");
        rest.remove_prefix(step.len);
    }
    return content;
}

// Metadata readable: a folder of that name exists too.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

enum class Probe { port, no_port };

// One port file within one attempt: traces what it finds and gives the port when there is one.
Probe probe(Trace& trace, const fs::path& file, int attempt, const char* name, const char* label,
            const char* source, std::string& port) {
    // A missing, unreadable or blank file gives no_port rather than an error, so a file that
    // exists but has not been filled yet is simply tried again at the next attempt.
    const std::string at = " at attempt " + std::to_string(attempt);
    if (!path_exists(file)) {
        trace.line(std::string(name) + " port file DOES NOT EXIST" + at);
        return Probe::no_port;
    }
    trace.line(std::string(name) + " port file EXISTS" + at);
    auto text = read_text(file);
    if (!text) {
        trace.line(std::string("Error reading ") + label + " port file: " + text.error().message);
        return Probe::no_port;
    }
    // A file holding "8080" and a newline yields "8080"; one holding only white space counts as
    // empty.
    std::string trimmed = trim_unicode_space(text.value());
    if (trimmed.empty()) {
        trace.line(std::string(name) + " port file was empty");
        return Probe::no_port;
    }
    trace.line("Successfully read port " + trimmed + " from " + source + " file");
    port = std::move(trimmed);
    return Probe::port;
}

// The timer lives in the coroutine frame, so it survives the suspension, and other tasks of the
// executor can run meanwhile.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(d);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

std::string quoted_path(const fs::path& path) {
    std::string out = "\"";
    const std::string text = fw::platform::native_text(path);
    for (std::string_view rest = text; !rest.empty();) {
        const Utf8Step step = utf8_step(rest);
        if (!step.ok) {
            for (std::size_t i = 0; i < step.len; ++i) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(rest[i]));
                out += buf;
            }
        } else {
            const char32_t c = step.code_point;
            switch (c) {
                case U'"':
                    out += "\\\"";
                    break;
                case U'\\':
                    out += "\\\\";
                    break;
                case U'\n':
                    out += "\\n";
                    break;
                case U'\r':
                    out += "\\r";
                    break;
                case U'\t':
                    out += "\\t";
                    break;
                case U'\0':
                    out += "\\0";
                    break;
                default:
                    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                        out += "\\u{";
                        append_hex(out, static_cast<unsigned>(c), 1);
                        out += "}";
                    } else {
                        out.append(rest.substr(0, step.len));
                    }
            }
        }
        rest.remove_prefix(step.len);
    }
    out += '"';
    return out;
}

std::string trim_unicode_space(std::string_view text) {
    // Leading: skip whole characters that are white space.
    while (!text.empty()) {
        const Utf8Step step = utf8_step(text);
        // Invalid UTF-8 is never treated as white space: it stops the trimming and stays in the
        // result.
        if (!step.ok || !is_unicode_space(step.code_point)) break;
        text.remove_prefix(step.len);
    }
    // Trailing: find the start of the last character by stepping over continuation bytes.
    while (!text.empty()) {
        // U+00A0 is stored as C2 A0. A0 is a continuation byte, so start moves back to C2 and the
        // character is decoded whole.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const Utf8Step step = utf8_step(text.substr(start));
        // The length test catches stray continuation bytes. For 20 80 the walk back lands on the
        // space, whose length 1 is not the 2 bytes left, so trimming stops instead of cutting off
        // the wrong byte.
        if (!step.ok || step.len != text.size() - start || !is_unicode_space(step.code_point))
            break;
        text.remove_suffix(step.len);
    }
    return std::string(text);
}

// The shared pointers are taken by value so that the coroutine frame keeps both states alive
// across suspensions. With the default timing the stages wait up to 5 s, 5 s and 300 s. A null
// state is treated like one that never fills.
asio::awaitable<fw::Result<std::string>> find_backend_port(std::shared_ptr<BackendState> backend,
                                                           std::shared_ptr<TempDirState> temp_dir,
                                                           PortLookupTiming timing) {
    std::optional<fs::path> folder;
    for (int i = 0; i < timing.temp_dir_checks; ++i) {
        if (temp_dir) folder = temp_dir->get();
        if (folder) break;
        co_await pause(timing.temp_dir_wait);
    }
    // Nothing is traced for this failure, since the trace file belongs in the folder that was not
    // found.
    if (!folder) co_return fw::make_error("Temp directory not found in state after waiting.");

    Trace trace(*folder, timing.fallback_dir);
    trace.line("--- get_backend_port called ---");

    std::optional<std::uint32_t> pid;
    for (int i = 0; i < timing.process_checks; ++i) {
        if (backend) {
            // The guard's scope ends before the pause below. Held across the suspension, it would
            // block the window and exit handlers that need the same lock. Only the process ID is
            // kept, never the child itself.
            auto guard = backend->lock();
            if (guard.value()) pid = guard.value()->pid();
        }
        if (pid) break;
        co_await pause(timing.process_wait);
    }
    if (!pid) {
        trace.line("Backend process NOT FOUND in state! Returning early.");
        co_return fw::make_error(
            "Backend process not started or not found in state after waiting.");
    }

    trace.line("PID from state: " + std::to_string(*pid));
    trace.line("Temp dir from state: " + quoted_path(*folder));
    // For process 4242 the file is port_4242.txt. The ID is read once, so a backend started later
    // under another ID is not followed here.
    const fs::path pid_file = *folder / ("port_" + std::to_string(*pid) + ".txt");
    const fs::path generic_file = *folder / "port.txt";
    trace.line("Looking for PID port file: " + quoted_path(pid_file));
    trace.line("Looking for generic port file: " + quoted_path(generic_file));

    for (int attempt = 0; attempt < timing.poll_attempts; ++attempt) {
        std::string port;
        // The file named after the process wins when both hold a port; the generic one is probed
        // only if the first gave nothing.
        if (probe(trace, pid_file, attempt, "PID", "PID", "PID", port) == Probe::port ||
            probe(trace, generic_file, attempt, "Generic", "generic", "generic", port) ==
                Probe::port) {
            co_return port;
        }
        co_await pause(timing.poll_wait);
    }
    // 300 s is the default timing, 600 attempts with 500 ms after each, not counting the time
    // spent on the probes.
    trace.line("Timeout reached (300s). Port file not found.");
    co_return fw::make_error("Backend port file not found after 300s. Looked in: " +
                             quoted_path(*folder) + ". PID: " + std::to_string(*pid));
}
