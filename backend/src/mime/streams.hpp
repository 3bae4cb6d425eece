// GMime streams over bytes we hold already, so that a message is parsed where it lies (the
// spool's memory or its file) and decoded parts land in a std::string, with no copy between.
#pragma once

#include <gmime/gmime.h>

#include <common/result.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "mime/gmime.hpp"
#include "mime/spool.hpp"

namespace parcelo::mime {

// A read-only, seekable stream over `bytes`, which are not copied: they must stay alive and
// unchanged while the stream or anything made from it lives (a message parsed from it keeps
// substreams of it for its parts' content).
GRef<GMimeStream> view_stream(std::string_view bytes);

// A write-only stream that appends what it is given to `out`, which must outlive it.
GRef<GMimeStream> string_sink(std::string& out);

// The message in `spool`, past its first `skip` bytes, as a stream: a view of the spool's
// memory, or a descriptor of its own on the spilled file (read on demand, never whole). The
// spool must outlive the stream and what is made from it. An error when the file cannot be
// opened.
common::Result<GRef<GMimeStream>> spool_stream(const Spool& spool, std::uint64_t skip = 0);

}  // namespace parcelo::mime
