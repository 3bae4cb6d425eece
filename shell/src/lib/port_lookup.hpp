// Finding the port that the mail backend reports in its port files (command get_backend_port).
#pragma once

// A standard header before Asio's: Asio picks its frame allocator (aligned_alloc or operator new)
// from a libstdc++ macro, and every translation unit must see the same choice.
#include <cstddef>

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "framework/result.hpp"
#include "states.hpp"

struct PortLookupTiming {
    std::chrono::milliseconds temp_dir_wait{250};
    int temp_dir_checks = 20;
    std::chrono::milliseconds process_wait{250};
    int process_checks = 20;
    std::chrono::milliseconds poll_wait{500};
    int poll_attempts = 600;
    // Where fallback_frontend_debug.log goes; the user's temporary folder when unset.
    std::optional<std::filesystem::path> fallback_dir;
};

// The quoted form of a path in traces and error texts: in double quotes, backslashes and quotes
// escaped, control characters as escapes, bytes that are not UTF-8 as \xNN.
std::string quoted_path(const std::filesystem::path& path);
// The text without Unicode white space at either end.
std::string trim_unicode_space(std::string_view text);

// The lookup as one task of the async runtime. Its error message is the text the page receives.
// Several lookups may run at once; they share nothing but the trace file.
asio::awaitable<fw::Result<std::string>> find_backend_port(std::shared_ptr<BackendState> backend,
                                                           std::shared_ptr<TempDirState> temp_dir,
                                                           PortLookupTiming timing = {});
