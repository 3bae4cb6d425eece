// What the writers need to know of a message, read with GMime: a few header fields, and the
// message rebuilt without its attachments.
#pragma once

#include <common/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mime/spool.hpp"

namespace parcelo::mime {

struct HeaderInfo {
    std::string subject;               // decoded (RFC 2047) to UTF-8; empty when absent
    std::optional<std::int64_t> date;  // Date header, seconds since the epoch (UTC)
    std::string message_id;
    std::string sender;  // envelope-style address: Return-Path, else From
};

// `header` is the header block of a message (Spool::header()).
HeaderInfo parse_header_info(std::string_view header);

// The unfolded value of the first header field called `name` (case-insensitive), if any.
std::optional<std::string> header_field(std::string_view header, std::string_view name);

// The message without its attachments. nullopt: it has none (keep the bytes as they are).
// An error: GMime could not parse it.
common::Result<std::optional<std::string>> strip_attachments(const Spool& message);

}  // namespace parcelo::mime
