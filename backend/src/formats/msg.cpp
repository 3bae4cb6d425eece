// MSG writer: each message becomes a compound file holding its properties. Fixed-size values sit
// in the "__properties_version1.0" stream; strings (UTF-16) and binaries each get a
// "__substg1.0_<tag>" stream. Recipients and attachments are sub-storages with property streams
// of their own; nested messages travel as .eml attachments by value.
#include "formats/msg.hpp"

#include <algorithm>
#include <cctype>
#include <common/ascii.hpp>

#include "formats/container/compound_file.hpp"
#include "formats/container/little_endian.hpp"
#include "formats/office.hpp"

namespace parcelo::formats {
namespace {

using container::CompoundFile;
using container::put32;
using container::put64;

// Property types (the lower half of a tag). The type also settles where a value lives: longs,
// booleans and times sit in the property stream itself, strings and binaries in streams of their
// own.
enum : std::uint16_t {
    kLong = 0x0003,
    kBool = 0x000B,
    kUnicode = 0x001F,
    kTime = 0x0040,
    kBinary = 0x0102,
};

// Property ids (the upper half of a tag).
enum : std::uint16_t {
    kMessageClass = 0x001A,
    kSubject = 0x0037,
    kClientSubmitTime = 0x0039,
    kSubjectPrefix = 0x003D,
    kSentRepName = 0x0042,
    kSentRepAddrType = 0x0064,
    kSentRepEmail = 0x0065,
    kConversationTopic = 0x0070,
    kTransportHeaders = 0x007D,
    kSenderName = 0x0C1A,
    kSenderAddrType = 0x0C1E,
    kSenderEmail = 0x0C1F,
    kRecipientType = 0x0C15,
    kDisplayBcc = 0x0E02,
    kDisplayCc = 0x0E03,
    kDisplayTo = 0x0E04,
    kDeliveryTime = 0x0E06,
    kMessageFlags = 0x0E07,
    kMessageSize = 0x0E08,
    kHasAttach = 0x0E1B,
    kNormalizedSubject = 0x0E1D,
    kAttachSize = 0x0E20,
    kAttachNum = 0x0E21,
    kObjectType = 0x0FFE,
    kBody = 0x1000,
    kHtml = 0x1013,
    kInternetMessageId = 0x1035,
    kInternetReferences = 0x1039,
    kInReplyTo = 0x1042,
    kRowId = 0x3000,
    kDisplayName = 0x3001,
    kAddrType = 0x3002,
    kEmailAddress = 0x3003,
    kCreationTime = 0x3007,
    kLastModificationTime = 0x3008,
    kStoreSupportMask = 0x340D,
    kAttachDataBin = 0x3701,
    kAttachExtension = 0x3703,
    kAttachFilename = 0x3704,
    kAttachMethod = 0x3705,
    kRenderingPosition = 0x370B,
    kAttachLongFilename = 0x3707,
    kAttachMimeTag = 0x370E,
    kAttachContentId = 0x3712,
    kDisplayType = 0x3900,
    kSmtpAddress = 0x39FE,
    kInternetCpid = 0x3FDE,
    kSenderSmtp = 0x5D01,
    kSentRepSmtp = 0x5D02,
    kAttachmentHidden = 0x7FFE,
};

// Bits of kMessageFlags.
constexpr std::uint32_t kFlagRead = 0x01, kFlagHasAttach = 0x10;
// Tells readers that the strings of this file are Unicode, which matches the one string type
// text() writes.
constexpr std::uint32_t kStoreUnicodeOk = 0x00040000;
constexpr std::uint32_t kUtf8Codepage = 65001;

// Eight upper-case digits with leading zeros, and one more byte for the NUL. Stream names are
// built from this, so the subject's tag 0x0037001F must give "0037001F" and not "37001F".
std::string hex_tag(std::uint32_t tag) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", tag);
    return buf;
}

// 100 ns units since 1601-01-01.
std::uint64_t filetime(std::int64_t unix_seconds) {
    // The constant is the number of seconds from 1601 to 1970. Unix time 0 becomes
    // 116444736000000000.
    return static_cast<std::uint64_t>(unix_seconds + 11644473600LL) * 10000000ULL;
}

// The properties of one object (message, recipient or attachment), written into a storage.
class PropertyBag {
public:
    void text(std::uint16_t id, const std::string& utf8) {
        std::string bytes = office::utf16le(utf8);
        // The recorded size counts the terminating NUL the stream leaves out.
        m_variable.push_back(
            {tag(id, kUnicode), static_cast<std::uint32_t>(bytes.size() + 2), std::move(bytes)});
    }
    // Taken by value, so that a caller can move a large attachment in without a copy.
    void binary(std::uint16_t id, std::string bytes) {
        // Braced initialisers run from left to right, so the size is read before the bytes are
        // moved away.
        m_variable.push_back(
            {tag(id, kBinary), static_cast<std::uint32_t>(bytes.size()), std::move(bytes)});
    }
    // Fixed values are widened to 64 bits, since each entry of the property stream has an 8-byte
    // value field whatever its type.
    void u32(std::uint16_t id, std::uint32_t v) { m_fixed.push_back({tag(id, kLong), v}); }
    void boolean(std::uint16_t id, bool v) { m_fixed.push_back({tag(id, kBool), v ? 1u : 0u}); }
    void time(std::uint16_t id, std::int64_t unix_seconds) {
        m_fixed.push_back({tag(id, kTime), filetime(unix_seconds)});
    }

    // `header` is the property stream's own header (32, 24 or 8 bytes by object kind).
    void store(CompoundFile& cf, CompoundFile::Id storage, std::string header) {
        std::string& s = header;
        // An entry is 16 bytes: tag, flags, value. Entries follow the header directly, so a header
        // of the wrong length would shift every one of them.
        for (const auto& f : m_fixed) {
            put32(s, f.tag);
            put32(s, 0x6);  // readable and writable
            put64(s, f.value);
        }
        // The same 16 bytes, but with the size and four zero bytes where a fixed value would be.
        // The content is moved into its own stream, which leaves the bag without it: a bag can be
        // stored only once.
        for (auto& v : m_variable) {
            put32(s, v.tag);
            put32(s, 0x6);
            put32(s, v.size);
            put32(s, 0);
            cf.add_stream(storage, "__substg1.0_" + hex_tag(v.tag), std::move(v.bytes));
        }
        // Added last because both loops above are still appending to it.
        cf.add_stream(storage, "__properties_version1.0", std::move(s));
    }

private:
    // The id is widened before the shift so that it lands in the upper half: id 0x0037 with type
    // 0x001F gives 0x0037001F.
    static std::uint32_t tag(std::uint16_t id, std::uint16_t type) {
        return (std::uint32_t{id} << 16) | type;
    }
    struct Fixed {
        std::uint32_t tag;
        std::uint64_t value;
    };
    // `size` is kept apart from `bytes` because for text it is two more than the stream's length.
    struct Variable {
        std::uint32_t tag;
        std::uint32_t size;
        std::string bytes;
    };
    // Nothing here looks for duplicates, so each id may be added once per object: a second one
    // would give two entries, and for a string or binary two streams of the same name.
    std::vector<Fixed> m_fixed;
    std::vector<Variable> m_variable;
};

// "Re: Lunch" -> prefix "Re: ", topic "Lunch": a prefix is one to three letters before ": ".
std::pair<std::string, std::string> split_subject(const std::string& subject) {
    // Counting stops at four letters, which is enough to tell that a word is too long for a
    // prefix: "Lunch: noon" ends with n = 4 and is kept whole.
    std::size_t n = 0;
    while (n < subject.size() && n < 4 && std::isalpha(static_cast<unsigned char>(subject[n]))) ++n;
    // The size test comes before the two reads it guards. "Re: Lunch" has n = 2 and is cut after
    // four characters; "Re:" with nothing behind it fails the test and stays a topic.
    if (n >= 1 && n <= 3 && subject.size() > n + 1 && subject[n] == ':' && subject[n + 1] == ' ') {
        return {subject.substr(0, n + 2), subject.substr(n + 2)};
    }
    return {"", subject};
}

// The names as a reader shows them in one line, "Ann; Bob", with the address standing in for a
// missing name. An empty list gives an empty string.
std::string display_list(const std::vector<mime::Mailbox>& list) {
    std::string out;
    for (const auto& m : list) {
        if (!out.empty()) out += "; ";
        out += m.name.empty() ? m.address : m.name;
    }
    return out;
}

// Gives each bare LF a CR and leaves existing CRLF pairs alone: "a\nb\r\n" becomes "a\r\nb\r\n".
// The look back is into the input, not the output, so an added CR is never counted.
std::string crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

// The message's own plain text wins; the HTML is turned into paragraphs only when there is no
// text. With neither, the body is empty.
std::string body_text(const mime::Document& doc) {
    if (!doc.text.empty() || doc.html.empty()) return crlf(doc.text);
    std::string out;
    for (const auto& p : office::html_paragraphs(doc.html)) {
        out += (p.bullet ? "* " : "") + p.text + "\r\n";
    }
    return out;
}

// An 8.3 name for readers that know no other: "REPORT~1.PDF".
std::string short_name(const std::string& name) {
    // A dot at the very start does not begin an extension here: ".profile" is all base and comes
    // out as "PROFIL~1".
    std::string base = name, ext;
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    // Keeps letters and digits only, in upper case, and stops once `max` of them are collected.
    auto clean = [](const std::string& s, std::size_t max) {
        std::string out;
        for (unsigned char c : s) {
            if (std::isalnum(c)) out += common::ascii_upper(static_cast<char>(c));
            if (out.size() == max) break;
        }
        return out;
    };
    std::string b = clean(base, 8), e = clean(ext, 3);
    if (b.empty()) b = "ATTACH";
    // A base that lost characters, by cleaning or by length, gets the "~1" mark: "My report.pdf"
    // cleans to MYREPORT, 8 of 9 characters, and becomes "MYREPO~1.PDF", while "report.pdf" is
    // just "REPORT.PDF".
    if (b.size() < base.size()) b = b.substr(0, 6) + "~1";
    return e.empty() ? b : b + "." + e;
}

void add_recipient(CompoundFile& cf, std::uint32_t index, const mime::Mailbox& m,
                   std::uint32_t type) {
    char name[40];
    // The index is in hex, so the eleventh recipient is "#0000000A". It must be unique within the
    // file, since it names the storage, and it is repeated below as the row id.
    std::snprintf(name, sizeof name, "__recip_version1.0_#%08X", index);
    auto st = cf.add_storage(CompoundFile::kRoot, name);
    PropertyBag p;
    p.u32(kRecipientType, type);
    p.u32(kRowId, index);
    p.u32(kObjectType, 6);   // a mail user
    p.u32(kDisplayType, 0);  // a mail user, shown as such
    p.text(kDisplayName, m.name.empty() ? m.address : m.name);
    p.text(kEmailAddress, m.address);
    p.text(kAddrType, "SMTP");
    p.text(kSmtpAddress, m.address);
    p.store(cf, st, std::string(8, '\0'));
}

// Moves the attachment's bytes into the file rather than copying them: a large one is held once.
void add_attachment(CompoundFile& cf, std::uint32_t index, mime::Part& a) {
    char name[40];
    std::snprintf(name, sizeof name, "__attach_version1.0_#%08X", index);
    auto st = cf.add_storage(CompoundFile::kRoot, name);
    PropertyBag p;
    p.u32(kAttachNum, index);
    p.u32(kAttachMethod, 1);  // by value
    p.u32(kObjectType, 7);    // an attachment
    p.u32(kRenderingPosition, 0xFFFFFFFF);
    // Read before the data is moved out below, and capped because the property holds 32 bits.
    p.u32(kAttachSize,
          static_cast<std::uint32_t>(std::min<std::uint64_t>(a.data.size(), 0xFFFFFFFF)));
    p.text(kAttachLongFilename, a.filename);
    p.text(kAttachFilename, short_name(a.filename));
    p.text(kDisplayName, a.filename);
    // The extension keeps its dot (".pdf"). A name without a dot gets no such property.
    if (auto dot = a.filename.rfind('.'); dot != std::string::npos) {
        p.text(kAttachExtension, a.filename.substr(dot));
    }
    p.text(kAttachMimeTag, a.is_message ? "message/rfc822" : a.content_type);
    if (!a.content_id.empty()) p.text(kAttachContentId, a.content_id);
    // Inline parts are stored like the others but hidden from the attachment list, in step with
    // write_file, which does not count them as attachments.
    if (a.is_inline) p.boolean(kAttachmentHidden, true);
    p.binary(kAttachDataBin, std::move(a.data));
    p.store(cf, st, std::string(8, '\0'));
}

// The named-property map: no named properties, but readers expect its three streams.
void add_name_map(CompoundFile& cf) {
    auto st = cf.add_storage(CompoundFile::kRoot, "__nameid_version1.0");
    for (const char* s : {"__substg1.0_00020102", "__substg1.0_00030102", "__substg1.0_00040102"}) {
        cf.add_stream(st, s, {});
    }
}

// Gathers the message's own properties in one bag while recipients and attachments go into the
// file as storages. That bag is stored last, because its header needs the final counts of both.
// The document is used up on the way: its attachments' bytes are moved out.
class MsgWriter : public office::PerMessageWriter {
public:
    MsgWriter(Output& out, const WriterOptions& options)
        : PerMessageWriter(out, options, ".msg", true) {}

protected:
    common::Result<void> write_file(int fd, const MessageInfo& info, mime::Document& doc,
                                    const mime::Spool& body) override {
        CompoundFile cf;
        // The class id of a standalone message storage.
        cf.set_clsid(CompoundFile::kRoot,
                     {0x0B, 0x0D, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46});
        PropertyBag p;
        const auto [prefix, topic] = split_subject(doc.subject);
        p.text(kMessageClass, "IPM.Note");
        p.text(kSubject, doc.subject);
        p.text(kSubjectPrefix, prefix);
        p.text(kNormalizedSubject, topic);
        p.text(kConversationTopic, topic);

        // Without a From the properties are still written, with empty strings.
        const mime::Mailbox from = doc.from.empty() ? mime::Mailbox{} : doc.from.front();
        // The sender properties name who sent the message, the SentRep ones on whose behalf. They
        // differ only when the message has a Sender of its own.
        const mime::Mailbox sender = doc.sender.empty() ? from : doc.sender.front();
        p.text(kSenderName, sender.name.empty() ? sender.address : sender.name);
        p.text(kSenderEmail, sender.address);
        p.text(kSenderAddrType, "SMTP");
        p.text(kSenderSmtp, sender.address);
        p.text(kSentRepName, from.name.empty() ? from.address : from.name);
        p.text(kSentRepEmail, from.address);
        p.text(kSentRepAddrType, "SMTP");
        p.text(kSentRepSmtp, from.address);
        p.text(kDisplayTo, display_list(doc.to));
        p.text(kDisplayCc, display_list(doc.cc));
        p.text(kDisplayBcc, display_list(doc.bcc));

        // The message's own date counts as the time of sending; the server's date fills in when
        // there is none and serves for the other times.
        const std::int64_t sent = doc.date.value_or(info.internal_date);
        p.time(kClientSubmitTime, sent);
        p.time(kDeliveryTime, info.internal_date);
        p.time(kCreationTime, info.internal_date);
        p.time(kLastModificationTime, info.internal_date);

        p.text(kTransportHeaders, mime::to_utf8(body.header(), ""));
        p.text(kBody, body_text(doc));
        if (!doc.html.empty()) {
            // Stored as bytes, so the code page has to go with it for readers to decode it.
            p.binary(kHtml, doc.html);
            p.u32(kInternetCpid, kUtf8Codepage);
        }
        if (!doc.message_id.empty()) p.text(kInternetMessageId, "<" + doc.message_id + ">");
        if (!doc.in_reply_to.empty()) p.text(kInReplyTo, "<" + doc.in_reply_to + ">");
        if (!doc.references.empty()) {
            std::string refs;
            // Each id gets its brackets, with a blank between them: "<a> <b>".
            for (const auto& r : doc.references) refs += (refs.empty() ? "<" : " <") + r + ">";
            p.text(kInternetReferences, refs);
        }
        // A message whose only parts are inline pictures counts as having no attachments, though
        // the pictures are stored as such.
        const bool has_attach = std::any_of(doc.attachments.begin(), doc.attachments.end(),
                                            [](const mime::Part& a) { return !a.is_inline; });
        p.u32(kMessageFlags, kFlagRead | (has_attach ? kFlagHasAttach : 0));
        p.boolean(kHasAttach, has_attach);
        // Capped at the largest signed 32-bit value.
        p.u32(kMessageSize,
              static_cast<std::uint32_t>(std::min<std::uint64_t>(body.size(), 0x7FFFFFFF)));
        p.u32(kStoreSupportMask, kStoreUnicodeOk);

        std::uint32_t recipients = 0;
        // Types 1, 2 and 3 are To, Cc and Bcc. One counter runs through all three lists, so that
        // storage names do not clash: two To and one Cc get the indexes 0, 1 and 2.
        for (auto [list, type] : {std::pair{&doc.to, 1u}, {&doc.cc, 2u}, {&doc.bcc, 3u}}) {
            for (const auto& m : *list) add_recipient(cf, recipients++, m, type);
        }
        std::uint32_t attachments = 0;
        for (auto& a : doc.attachments) add_attachment(cf, attachments++, a);
        add_name_map(cf);

        // The 32-byte header of a top-level message: 8 zero bytes, four 4-byte numbers, 8 zero
        // bytes. Indexes start at 0, so the next free id equals the count.
        std::string header(8, '\0');
        put32(header, recipients);   // next recipient id
        put32(header, attachments);  // next attachment id
        put32(header, recipients);
        put32(header, attachments);
        header.append(8, '\0');
        p.store(cf, CompoundFile::kRoot, std::move(header));
        return cf.write(fd);
    }
};

}  // namespace

std::unique_ptr<Writer> make_msg_writer(Output& output, const WriterOptions& options) {
    return std::make_unique<MsgWriter>(output, options);
}

}  // namespace parcelo::formats
