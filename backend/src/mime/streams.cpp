/*
 * Implements two GMime stream classes, one reading borrowed bytes and one appending to a string,
 * and picks a stream for a spool. GMime calls them through the method table that `install` fills
 * when each class is first used. The factory functions create the object, set its own fields and
 * then have GMime set the bounds and the starting position. Positions in a view count from the
 * start of the borrowed bytes, also in substreams.
 */
#include "mime/streams.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace parcelo::mime {
namespace {

// GObject types of our own: a view of borrowed bytes, and a sink into a std::string. Both keep
// no state but their own instance fields, so any thread may use its own streams at once.
struct ParceloViewStream {
    // The parent has to be the first member: GObject and the casts below treat a pointer to the
    // whole as a pointer to it.
    GMimeStream parent;
    const char* data;
    gint64 size;
};
struct ParceloViewStreamClass {
    GMimeStreamClass parent_class;
};

struct ParceloStringSink {
    GMimeStream parent;
    std::string* out;
};
struct ParceloStringSinkClass {
    GMimeStreamClass parent_class;
};

// Each macro defines the `_get_type()` function used below and expects `_class_init` and `_init`
// functions of the same prefix.
G_DEFINE_TYPE(ParceloViewStream, parcelo_view_stream, GMIME_TYPE_STREAM)
G_DEFINE_TYPE(ParceloStringSink, parcelo_string_sink, GMIME_TYPE_STREAM)

// What the two kinds do alike: nothing to flush or close, and a position that is the base
// class's own field. The rest each kind brings in Methods.
int nothing_to_do(GMimeStream*) { return 0; }
// The start is `bound_start`, not 0, because a substream's positions are those of the whole.
int reset_to_start(GMimeStream* s) {
    s->position = s->bound_start;
    return 0;
}
gint64 position_of(GMimeStream* s) { return s->position; }

// The types are taken from GMime's class struct, so a function with the wrong signature does not
// compile. The initializers below are positional and follow this order.
struct Methods {
    decltype(GMimeStreamClass::read) read;
    decltype(GMimeStreamClass::write) write;
    decltype(GMimeStreamClass::eos) eos;
    decltype(GMimeStreamClass::seek) seek;
    decltype(GMimeStreamClass::length) length;
    decltype(GMimeStreamClass::substream) substream;
};

void install(GMimeStreamClass* c, const Methods& m) {
    c->read = m.read;
    c->write = m.write;
    c->flush = nothing_to_do;
    c->close = nothing_to_do;
    c->eos = m.eos;
    c->reset = reset_to_start;
    c->seek = m.seek;
    c->tell = position_of;
    c->length = m.length;
    c->substream = m.substream;
}

ParceloViewStream* as_view(GMimeStream* s) { return reinterpret_cast<ParceloViewStream*>(s); }

// The end of what a view may read: its bound, else the end of the bytes.
gint64 view_end(GMimeStream* s) { return s->bound_end != -1 ? s->bound_end : as_view(s)->size; }

// Reads at most up to the bound: a view bounded 100 to 200, at position 180, gives 20 bytes
// however large `len` is. At the end, or for an empty view, it returns 0 before touching `data`.
ssize_t view_read(GMimeStream* s, char* buf, size_t len) {
    const gint64 n = std::min<gint64>(view_end(s) - s->position, static_cast<gint64>(len));
    if (n <= 0) return 0;
    std::memcpy(buf, as_view(s)->data + s->position, static_cast<std::size_t>(n));
    s->position += n;
    return static_cast<ssize_t>(n);
}

ssize_t view_write(GMimeStream*, const char*, size_t) { return -1; }
gboolean view_eos(GMimeStream* s) { return s->position >= view_end(s); }

// Offsets are absolute unless `whence` says otherwise, and the end itself is a valid target. With
// bounds 100 to 200, -20 from the end goes to 180, while an absolute 50 returns -1 and leaves the
// position as it was.
gint64 view_seek(GMimeStream* s, gint64 offset, GMimeSeekWhence whence) {
    gint64 to = offset;
    if (whence == GMIME_STREAM_SEEK_CUR) to = s->position + offset;
    if (whence == GMIME_STREAM_SEEK_END) to = view_end(s) + offset;
    if (to < s->bound_start || to > view_end(s)) return -1;
    s->position = to;
    return to;
}

gint64 view_length(GMimeStream* s) { return view_end(s) - s->bound_start; }

// `start` and `end` are positions in the same bytes, so the substream takes the pointer and full
// size unchanged and only its bounds differ. No bytes are copied.
GMimeStream* view_substream(GMimeStream* s, gint64 start, gint64 end) {
    auto* sub =
        static_cast<ParceloViewStream*>(g_object_new(parcelo_view_stream_get_type(), nullptr));
    sub->data = as_view(s)->data;
    sub->size = as_view(s)->size;
    g_mime_stream_construct(GMIME_STREAM(sub), start, end);
    return GMIME_STREAM(sub);
}

void parcelo_view_stream_class_init(ParceloViewStreamClass* klass) {
    install(GMIME_STREAM_CLASS(klass),
            {view_read, view_write, view_eos, view_seek, view_length, view_substream});
}

void parcelo_view_stream_init(ParceloViewStream* s) {
    s->data = nullptr;
    s->size = 0;
}

// The position counts the bytes appended, so after writes of 3 and 5 bytes both tell and length
// give 8.
ssize_t sink_write(GMimeStream* s, const char* buf, size_t len) {
    reinterpret_cast<ParceloStringSink*>(s)->out->append(buf, len);
    s->position += static_cast<gint64>(len);
    return static_cast<ssize_t>(len);
}

ssize_t sink_read(GMimeStream*, char*, size_t) { return -1; }
gboolean sink_eos(GMimeStream*) { return TRUE; }
gint64 sink_seek(GMimeStream*, gint64, GMimeSeekWhence) { return -1; }
GMimeStream* sink_substream(GMimeStream*, gint64, gint64) { return nullptr; }

void parcelo_string_sink_class_init(ParceloStringSinkClass* klass) {
    // `position_of` stands in for the length, since a sink is as long as what was written to it.
    install(GMIME_STREAM_CLASS(klass),
            {sink_read, sink_write, sink_eos, sink_seek, position_of, sink_substream});
}

void parcelo_string_sink_init(ParceloStringSink* s) { s->out = nullptr; }

}  // namespace

GRef<GMimeStream> view_stream(std::string_view bytes) {
    ensure_initialized();
    auto* s =
        static_cast<ParceloViewStream*>(g_object_new(parcelo_view_stream_get_type(), nullptr));
    s->data = bytes.data();
    s->size = static_cast<gint64>(bytes.size());
    // An end of -1 means no bound, so `view_end` falls back to `size`.
    g_mime_stream_construct(GMIME_STREAM(s), 0, -1);
    return GRef<GMimeStream>(GMIME_STREAM(s));
}

GRef<GMimeStream> string_sink(std::string& out) {
    ensure_initialized();
    auto* s =
        static_cast<ParceloStringSink*>(g_object_new(parcelo_string_sink_get_type(), nullptr));
    s->out = &out;
    g_mime_stream_construct(GMIME_STREAM(s), 0, -1);
    return GRef<GMimeStream>(GMIME_STREAM(s));
}

common::Result<GRef<GMimeStream>> spool_stream(const Spool& spool, std::uint64_t skip) {
    if (spool.in_memory()) {
        std::string_view bytes = spool.data();
        // `substr` throws when its start is past the end, so a larger `skip` is cut to the size
        // and gives an empty stream. Positions of this view start at 0 after the skipped bytes,
        // whereas those of the file stream below start at `skip`.
        return view_stream(bytes.substr(std::min<std::size_t>(skip, bytes.size())));
    }
    ensure_initialized();
    auto fd = spool.open_for_reading();
    if (!fd) return fd.error();
    // The stream owns the descriptor from here and closes it when the last reference goes.
    return GRef<GMimeStream>(g_mime_stream_fs_new_with_bounds(
        *fd, static_cast<gint64>(std::min(skip, spool.size())), -1));
}

}  // namespace parcelo::mime
