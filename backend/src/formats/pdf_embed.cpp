#include "formats/pdf_embed.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <tuple>

#include "formats/new_file.hpp"
#include "formats/pdf_syntax.hpp"
#include "platform/files.hpp"

namespace parcelo::formats::pdf {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t kMaxNesting = 32;           // of the dictionaries and arrays we read
constexpr std::size_t kMaxCatalog = 1024 * 1024;  // bytes

common::Error broken(const std::string& what) {
    return common::make_error("cannot add the attachments to the PDF: " + what);
}

// A file open for reading, closed with the object.
class ReadFile {
public:
    explicit ReadFile(fs::path path)
        : m_path(std::move(path)), m_file(platform::File::open_read(m_path)) {}

    bool ok() const { return m_file.valid(); }
    // Up to `length` bytes from `offset`: fewer only where the file ends.
    common::Result<std::string> read(std::uint64_t offset, std::size_t length) const {
        std::string out(length, '\0');
        std::size_t got = 0;
        while (got < length) {
            std::int64_t n = m_file.read_at(out.data() + got, length - got, offset + got);
            if (n < 0) return file_error("read", m_path);
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
        return out;
    }

private:
    fs::path m_path;
    platform::File m_file;
};

// PDF's lexical rules: white space, comments from '%' to the end of the line, delimiters.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}
bool is_delimiter(char c) { return c != '\0' && std::strchr("()<>[]{}/%", c) != nullptr; }

std::size_t skip_space(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        if (is_space(s[i])) {
            ++i;
        } else if (s[i] == '%') {
            while (i < s.size() && s[i] != '\r' && s[i] != '\n') ++i;
        } else {
            break;
        }
    }
    return i;
}

// The end of the object that starts at s[i]: a dictionary, array, string, name, number or
// keyword (a reference "12 0 R" is three of them). npos when it is cut short, malformed or
// nested deeper than kMaxNesting.
std::size_t object_end(std::string_view s, std::size_t i, std::size_t depth = 0) {
    if (i >= s.size() || depth > kMaxNesting) return npos;
    bool dict = s.compare(i, 2, "<<") == 0;
    if (dict || s[i] == '[') {
        std::string_view close = dict ? ">>" : "]";
        for (i += dict ? 2 : 1;;) {
            i = skip_space(s, i);
            if (s.compare(i, close.size(), close) == 0) return i + close.size();
            i = object_end(s, i, depth + 1);
            if (i == npos) return npos;
        }
    }
    if (s[i] == '(') {
        for (int level = 0; i < s.size(); ++i) {
            if (s[i] == '\\') {
                ++i;
            } else if (s[i] == '(') {
                ++level;
            } else if (s[i] == ')' && --level == 0) {
                return i + 1;
            }
        }
        return npos;
    }
    if (s[i] == '<') {
        std::size_t e = s.find('>', i);
        return e == npos ? npos : e + 1;
    }
    if (s[i] == '/') {
        ++i;
    } else if (is_delimiter(s[i])) {
        return npos;
    }
    while (i < s.size() && !is_space(s[i]) && !is_delimiter(s[i])) ++i;
    return i;
}

std::optional<std::uint64_t> integer(std::string_view s) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

struct Entry {
    std::string key;    // with its '/'
    std::string value;  // as written
};

// The entries of the dictionary at s[i].
std::optional<std::vector<Entry>> dict_entries(std::string_view s, std::size_t i) {
    if (s.compare(i, 2, "<<") != 0) return std::nullopt;
    std::vector<Entry> out;
    for (i += 2;;) {
        i = skip_space(s, i);
        if (s.compare(i, 2, ">>") == 0) return out;
        if (i >= s.size() || s[i] != '/') return std::nullopt;
        std::size_t k = object_end(s, i), v = skip_space(s, k == npos ? s.size() : k);
        std::size_t e = object_end(s, v);
        if (e == npos) return std::nullopt;
        // A reference: the number just read, a generation and "R".
        if (integer(s.substr(v, e - v))) {
            std::size_t g = skip_space(s, e), ge = object_end(s, g);
            std::size_t r = ge == npos ? npos : skip_space(s, ge);
            if (r != npos && integer(s.substr(g, ge - g)) && s.compare(r, 1, "R") == 0 &&
                (r + 1 == s.size() || is_space(s[r + 1]) || is_delimiter(s[r + 1]))) {
                e = r + 1;
            }
        }
        out.push_back({std::string(s.substr(i, k - i)), std::string(s.substr(v, e - v))});
        i = e;
    }
}

const Entry* find(const std::vector<Entry>& entries, std::string_view key) {
    for (const auto& e : entries) {
        if (e.key == key) return &e;
    }
    return nullptr;
}

// The two numbers that start `s` (blanks between them), and where the second one ends.
std::optional<std::pair<std::uint64_t, std::uint64_t>> two_numbers(std::string_view s,
                                                                   std::size_t& end) {
    std::size_t a = object_end(s, 0);
    if (a == npos) return std::nullopt;
    std::size_t b = skip_space(s, a), e = object_end(s, b);
    if (e == npos) return std::nullopt;
    auto first = integer(s.substr(0, a)), second = integer(s.substr(b, e - b));
    if (!first || !second) return std::nullopt;
    end = e;
    return std::pair{*first, *second};
}

// "12 0 R" as its object number and generation.
std::optional<std::pair<std::uint64_t, std::uint64_t>> reference(std::string_view v) {
    std::size_t end = 0;
    auto numbers = two_numbers(v, end);
    if (!numbers || v.substr(skip_space(v, end)) != "R") return std::nullopt;
    return numbers;
}

// What the incremental update builds on: the file's cross-reference section and its trailer, and
// its catalog.
struct Previous {
    std::uint64_t xref = 0;  // where the cross-reference section starts
    std::vector<Entry> trailer;
    std::uint64_t size = 0;  // the trailer's /Size: the first free object number
    std::uint64_t root = 0, root_generation = 0;
    std::vector<Entry> catalog;
};

// Where object `number` starts, from the subsections of a cross-reference table ("xref", then
// "first count" lines each followed by `count` entries of 20 bytes, then "trailer").
common::Result<std::uint64_t> object_offset(std::string_view xref, std::uint64_t number) {
    std::size_t i = skip_space(xref, 4);
    while (i < xref.size() && xref.compare(i, 7, "trailer") != 0) {
        std::size_t end = 0;
        auto subsection = two_numbers(xref.substr(i), end);
        if (!subsection) break;
        auto [first, count] = *subsection;
        std::size_t entries = skip_space(xref, i + end);
        if (number >= first && number < first + count) {
            std::size_t at = entries + 20 * (number - first);
            if (at + 18 > xref.size()) break;
            std::string_view entry = xref.substr(at, 18);
            auto offset = integer(entry.substr(0, 10));
            if (entry[17] == 'n' && offset) return *offset;
            break;
        }
        i = entries + 20 * count;
    }
    return broken("its catalog is not in its cross-reference table");
}

common::Result<Previous> read_previous(const ReadFile& file, std::uint64_t size) {
    std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, 1024));
    auto tail = file.read(size - tail_size, tail_size);
    if (!tail) return tail.error();
    std::size_t at = tail->rfind("startxref");
    Previous prev;
    if (at == npos) return broken("no startxref at its end");
    std::size_t b = skip_space(*tail, at + 9), e = object_end(*tail, b);
    auto xref = integer(e == npos ? std::string_view() : std::string_view(*tail).substr(b, e - b));
    if (!xref || *xref >= size) return broken("its startxref points nowhere");
    prev.xref = *xref;
    auto section = file.read(prev.xref, static_cast<std::size_t>(size - prev.xref));
    if (!section) return section.error();
    std::size_t t = section->find("trailer");
    if (section->compare(0, 4, "xref") != 0 || t == npos) {
        return broken("it has no cross-reference table");
    }
    auto trailer = dict_entries(*section, skip_space(*section, t + 7));
    const Entry *size_entry = trailer ? find(*trailer, "/Size") : nullptr,
                *root = trailer ? find(*trailer, "/Root") : nullptr;
    auto root_ref = root ? reference(root->value) : std::nullopt;
    auto free_number = size_entry ? integer(size_entry->value) : std::nullopt;
    if (!root_ref || !free_number || find(*trailer, "/Encrypt")) {
        return broken("its trailer is not one we can extend");
    }
    prev.trailer = std::move(*trailer);
    prev.size = *free_number;
    std::tie(prev.root, prev.root_generation) = *root_ref;
    auto offset = object_offset(*section, prev.root);
    if (!offset) return offset.error();
    if (*offset >= prev.xref) return broken("its catalog lies past its cross-reference table");
    auto object = file.read(*offset, std::min<std::size_t>(kMaxCatalog, prev.xref - *offset));
    if (!object) return object.error();
    std::size_t dict = object->find("obj");
    auto catalog =
        dict == npos ? std::nullopt : dict_entries(*object, skip_space(*object, dict + 3));
    if (!catalog || !find(*catalog, "/Type") || find(*catalog, "/Type")->value != "/Catalog") {
        return broken("its catalog cannot be read");
    }
    prev.catalog = std::move(*catalog);
    return prev;
}

// A name for readers that know no Unicode names: ASCII, each other character an '_'.
std::string ascii_string(const std::string& utf8) {
    std::string out = "(";
    for (unsigned char c : utf8) {
        if (c >= 0x80) {
            if ((c & 0xC0) != 0x80) out += '_';
        } else if (c < 0x20 || c == 0x7F) {
            out += '_';
        } else {
            if (c == '(' || c == ')' || c == '\\') out += '\\';
            out += static_cast<char>(c);
        }
    }
    return out + ")";
}

// The catalog's entries as before, /Names with the EmbeddedFiles tree `tree` added.
common::Result<std::string> new_catalog(const std::vector<Entry>& catalog, std::uint64_t tree) {
    std::string ref = "/EmbeddedFiles " + std::to_string(tree) + " 0 R";
    std::string out = "<<\n";
    bool named = false;
    for (const auto& e : catalog) {
        std::string value = e.value;
        if (e.key == "/Names") {
            auto names = dict_entries(value, 0);
            if (!names || find(*names, "/EmbeddedFiles")) {
                return broken("its catalog's /Names cannot take the attachments");
            }
            value = "<< " + ref + value.substr(2);
            named = true;
        }
        out += e.key + " " + value + "\n";
    }
    if (!named) out += "/Names << " + ref + " >>\n";
    // File names in Unicode (/UF) came with PDF 1.7; the file's header says less.
    if (!find(catalog, "/Version")) out += "/Version /1.7\n";
    return out + ">>";
}

// Writes the update at the end of the file, remembering where each object starts.
class Appender {
public:
    Appender(int fd, const fs::path& path, std::uint64_t at) : m_fd(fd), m_path(path), m_at(at) {}

    common::Result<void> put(std::string_view bytes) {
        if (!write_all(m_fd, bytes)) return file_error("write", m_path);
        m_at += bytes.size();
        return {};
    }
    common::Result<void> object(std::uint64_t number, std::uint64_t generation,
                                const std::string& body) {
        m_offsets.emplace_back(number, m_at);
        return put(std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body +
                   "\nendobj\n");
    }
    common::Result<void> stream(std::uint64_t number, const EmbeddedFile& file);
    // The cross-reference section of the objects written, in subsections of consecutive
    // numbers, then the trailer and the end of the file.
    common::Result<void> finish(const Previous& prev, std::uint64_t next);

private:
    int m_fd;
    const fs::path& m_path;
    std::uint64_t m_at;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_offsets;  // number, offset
};

common::Result<void> Appender::stream(std::uint64_t number, const EmbeddedFile& file) {
    std::string length = std::to_string(file.bytes.size());
    std::string head = std::to_string(number) + " 0 obj\n<< /Type /EmbeddedFile";
    if (!file.mime_type.empty()) head += " /Subtype " + name(file.mime_type);
    head += " /Length " + length + " /Params << /Size " + length + " >> >>\nstream\n";
    m_offsets.emplace_back(number, m_at);
    if (auto r = put(head); !r) return r;
    if (auto r = put(file.bytes); !r) return r;
    return put("\nendstream\nendobj\n");
}

common::Result<void> Appender::finish(const Previous& prev, std::uint64_t next) {
    std::sort(m_offsets.begin(), m_offsets.end());
    std::string xref = "xref\n";
    for (std::size_t i = 0; i < m_offsets.size();) {
        std::size_t j = i + 1;
        while (j < m_offsets.size() && m_offsets[j].first == m_offsets[j - 1].first + 1) ++j;
        xref += std::to_string(m_offsets[i].first) + " " + std::to_string(j - i) + "\n";
        for (; i < j; ++i) {
            auto generation = m_offsets[i].first == prev.root ? prev.root_generation : 0;
            append_xref_entry(xref, m_offsets[i].second, generation);
        }
    }
    std::string start = std::to_string(m_at);
    xref += "trailer\n<<";
    for (const auto& e : prev.trailer) {
        if (e.key != "/Size" && e.key != "/Prev") xref += " " + e.key + " " + e.value;
    }
    xref += " /Size " + std::to_string(next) + " /Prev " + std::to_string(prev.xref) +
            " >>\nstartxref\n" + start + "\n%%EOF\n";
    return put(xref);
}

}  // namespace

common::Result<void> embed_files(int fd, const fs::path& path, std::uint64_t size,
                                 const std::vector<EmbeddedFile>& files) {
    if (files.empty()) return {};
    ReadFile file(path);
    if (!file.ok()) return file_error("open", path);
    auto prev = read_previous(file, size);
    if (!prev) return prev.error();
    // Numbers: a stream and a file entry per file, then the name tree.
    std::uint64_t next = prev->size, tree = next + 2 * files.size();
    auto catalog = new_catalog(prev->catalog, tree);
    if (!catalog) return catalog.error();
    Appender out(fd, path, size);
    std::string names;
    char key[32];
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::uint64_t stream = next++, filespec = next++;
        if (auto r = out.stream(stream, files[i]); !r) return r;
        const std::string& name = files[i].name;
        if (auto r = out.object(filespec, 0,
                                "<< /Type /Filespec /F " + ascii_string(name) + " /UF " +
                                    text_string(name) + " /EF << /F " + std::to_string(stream) +
                                    " 0 R >> >>");
            !r) {
            return r;
        }
        // Keys in the order of the files, so that they sort as the name tree needs.
        std::snprintf(key, sizeof key, "(%08zu) ", i + 1);
        names += key + std::to_string(filespec) + " 0 R\n";
    }
    if (auto r = out.object(next++, 0, "<< /Names [\n" + names + "] >>"); !r) return r;
    if (auto r = out.object(prev->root, prev->root_generation, *catalog); !r) return r;
    return out.finish(*prev, next);
}

}  // namespace parcelo::formats::pdf
