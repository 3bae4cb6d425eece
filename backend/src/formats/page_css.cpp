/*
 * Rewrites CSS text so that only the statements the filter accepts are left. The text is first cut
 * into tokens that own their text, with escapes decoded and strings quoted anew, so that names are
 * judged by what they mean and not by how they are spelt. The filter then walks the tokens
 * statement by statement, recursing into nested blocks. It copies a statement out only after
 * reaching its end or its '{' without meeting a function outside a fixed list, a misplaced
 * at-keyword or a broken string. What is judged and what is written come from the same token, so
 * its two forms must stay in step.
 */
#include "formats/page_css.hpp"

#include <cctype>
#include <common/ascii.hpp>
#include <cstdio>
#include <set>
#include <vector>

#include "mime/utf8.hpp"

namespace parcelo::formats {
namespace {

// A CSS token as the filter judges it. `text` is how it is written out again; `name` is the
// decoded, lower-case name of a word, function or at-keyword.
struct Tok {
    // Open and Close stand for round and square brackets alike, but the "(" of a function belongs
    // to its Function token and gives no Open. BadString is a string cut off by a line end. Delim
    // is what remains, mostly single characters such as ':' or '#'.
    enum Kind {
        Space,
        Comment,
        Word,
        Function,
        AtKeyword,
        String,
        BadString,
        Open,
        Close,
        LBrace,
        RBrace,
        Semi,
        Delim
    } kind;
    // Keeps the case of the input. A Function's text ends in "(" and an AtKeyword's starts with
    // "@".
    std::string text;
    // Holds neither the "(" nor the "@", which is how the name lists below spell their entries;
    // empty for the other kinds.
    std::string name;
};

// Digits count, so "10px" is one Word, and so does each byte from 0x80 up, so a UTF-8 character is
// never split between tokens.
bool is_word_byte(unsigned char c) { return std::isalnum(c) || c == '_' || c == '-' || c >= 0x80; }

bool is_newline(char c) { return c == '\n' || c == '\r' || c == '\f'; }

bool is_blank(char c) { return c == ' ' || c == '\t' || is_newline(c); }

// Escaped again only where the character is not a plain word character: "\28 " for "(".
void append_escaped(std::string& out, unsigned char c) {
    char buf[8];
    // The space ends the escape: without it, "\28" followed by a literal "a" would be read as the
    // single escape "\28a". The longest result is a backslash, two digits, the space and the final
    // zero, well within the buffer.
    std::snprintf(buf, sizeof buf, "\\%x ", c);
    out += buf;
}

// A single pass over the text: next() looks at the character at m_i, and each helper leaves m_i
// just past what it consumed. Every call advances m_i by at least one, which is what ends the loop
// in run().
class Tokenizer {
public:
    // Keeps only a view, so the text must stay alive until run() returns; the tokens hold copies
    // and do not need it afterwards.
    explicit Tokenizer(std::string_view css) : m_s(css) {}

    std::vector<Tok> run() {
        std::vector<Tok> out;
        while (m_i < m_s.size()) out.push_back(next());
        return out;
    }

private:
    // Reading past the end gives '\0', so look-aheads need no bounds check of their own.
    char at(std::size_t k) const { return k < m_s.size() ? m_s[k] : '\0'; }
    bool escape_here() const {
        // A backslash before a line end, or as the last character, starts no escape outside a
        // string.
        return at(m_i) == '\\' && m_i + 1 < m_s.size() && !is_newline(m_s[m_i + 1]);
    }

    // After a backslash that starts an escape: its character, as UTF-8.
    std::string escape() {
        // The caller has checked that a character follows the backslash and that it is no line
        // end; the unchecked read further down relies on this.
        ++m_i;  // the backslash
        std::string out;
        if (std::isxdigit(static_cast<unsigned char>(at(m_i)))) {
            std::uint32_t cp = 0;
            // At most six digits, as CSS has it, so the value stays within 0xFFFFFF and cannot
            // overflow. "\75rl" stops at the 'r' and gives 7 * 16 + 5 = 117, which is 'u'.
            for (int k = 0; k < 6 && std::isxdigit(static_cast<unsigned char>(at(m_i))); ++k) {
                char h = m_s[m_i++];
                cp =
                    cp * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(h))
                                                             ? h - '0'
                                                             : common::ascii_lower(h) - 'a' + 10);
            }
            // One blank after the digits belongs to the escape, and CR LF counts as one: the CR is
            // skipped here, the LF by the next line.
            if (at(m_i) == '\r' && at(m_i + 1) == '\n') ++m_i;
            if (m_i < m_s.size() && is_blank(m_s[m_i])) ++m_i;
            // Zero, surrogates and values beyond Unicode have no valid UTF-8 form and become the
            // replacement character.
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
            mime::append_utf8(out, cp);
            return out;
        }
        out += m_s[m_i++];  // a non-ASCII character: all of its bytes
        while (m_i < m_s.size() && (static_cast<unsigned char>(m_s[m_i]) & 0xC0) == 0x80) {
            out += m_s[m_i++];
        }
        return out;
    }

    // A run of word characters and escapes: its decoded name and its text.
    Tok word(Tok::Kind kind, std::string prefix) {
        Tok t{kind, std::move(prefix), {}};
        while (m_i < m_s.size() && (is_word_byte(m_s[m_i]) || escape_here())) {
            // Decoding before the name is built makes "\75rl(" and "URL(" both arrive as the name
            // "url", so an escape or a capital does not get round the function list.
            std::string decoded = escape_here() ? escape() : std::string(1, m_s[m_i++]);
            for (unsigned char c : decoded) {
                t.name += common::ascii_lower(static_cast<char>(c));
                // Judged byte by byte: bytes of a non-ASCII character are all word bytes and pass
                // unchanged, so only ASCII characters are escaped again.
                if (is_word_byte(c)) {
                    t.text += static_cast<char>(c);
                } else {
                    append_escaped(t.text, c);
                }
            }
        }
        // Only a "(" that follows directly makes a function. After an at-keyword it is left for
        // next(), so "@media(" gives an AtKeyword and then an Open.
        if (kind == Tok::Word && at(m_i) == '(') {
            t.kind = Tok::Function;
            t.text += '(';
            ++m_i;
        }
        return t;
    }

    // Called with m_i on the opening quote. Whichever quote was used, the string is written with
    // double quotes, so 'a"b' comes out as "a\"b".
    Tok string() {
        char quote = m_s[m_i++];
        Tok t{Tok::String, "\"", {}};
        while (m_i < m_s.size() && m_s[m_i] != quote) {
            char c = m_s[m_i];
            if (is_newline(c)) {  // unterminated: a bad string to a browser
                // The line end is not consumed and becomes the next token. The kind alone is
                // enough to have the whole statement dropped.
                t.kind = Tok::BadString;
                break;
            }
            std::string decoded;
            if (c != '\\') {
                decoded = c;
                ++m_i;
            } else if (m_i + 1 >= m_s.size()) {
                // A lone backslash at the end of the input adds nothing; the string is closed
                // below as if it had ended there.
                ++m_i;
            } else if (is_newline(m_s[m_i + 1])) {  // a continued line
                // Skips the backslash and the line end, three characters for CR LF and two
                // otherwise, and adds nothing to the string.
                m_i += (m_s[m_i + 1] == '\r' && at(m_i + 2) == '\n') ? 3 : 2;
            } else {
                decoded = escape();
            }
            for (unsigned char d : decoded) {
                if (d == '"' || d == '\\') {
                    // These two would end the string or start an escape if written bare, even when
                    // they came from an escape themselves.
                    t.text += '\\';
                    t.text += static_cast<char>(d);
                } else if (d == '<' || d < 0x20 || d == 0x7F) {
                    // '<' is written as "\3c ", so a string holding "</style" cannot close the
                    // element the CSS sits in; control characters, such as a decoded line end,
                    // would break the string.
                    append_escaped(t.text, d);
                } else {
                    t.text += static_cast<char>(d);
                }
            }
        }
        // False after a line end or at the end of the input, where there is no closing quote to
        // step over.
        if (at(m_i) == quote) ++m_i;
        t.text += '"';
        return t;
    }

    Tok next() {
        char c = m_s[m_i];
        if (is_blank(c)) {
            std::size_t b = m_i;
            while (m_i < m_s.size() && is_blank(m_s[m_i])) ++m_i;
            return {Tok::Space, std::string(m_s.substr(b, m_i - b)), {}};
        }
        if (c == '/' && at(m_i + 1) == '*') {
            std::size_t e = m_s.find("*/", m_i + 2);
            // An unclosed comment runs to the end of the input. What it said is dropped, but an
            // empty comment stays in its place so that the words on either side do not join.
            m_i = e == std::string_view::npos ? m_s.size() : e + 2;
            return {Tok::Comment, "/**/", {}};
        }
        if (c == '"' || c == '\'') return string();
        if (is_word_byte(c) || escape_here()) return word(Tok::Word, "");
        ++m_i;
        // An "@" with no name after it falls through to the switch and is a plain Delim.
        if (c == '@' && m_i < m_s.size() && (is_word_byte(m_s[m_i]) || escape_here())) {
            return word(Tok::AtKeyword, "@");
        }
        switch (c) {
            case '(':
            case '[':
                return {Tok::Open, std::string(1, c), {}};
            case ')':
            case ']':
                return {Tok::Close, std::string(1, c), {}};
            case '{':
                return {Tok::LBrace, "{", {}};
            case '}':
                return {Tok::RBrace, "}", {}};
            case ';':
                return {Tok::Semi, ";", {}};
            case '\\':  // before a line end or at the end: nothing a browser keeps
            case '\0':
                return {Tok::Space, "", {}};
            case '<':  // "<!--" as it was; any other "<" never meets a "/" ("</style")
                // m_i is already past the '<', so these are the three characters after it; at the
                // end of the input substr() gives an empty view.
                if (m_s.substr(m_i, 3) == "!--") {
                    m_i += 3;
                    return {Tok::Delim, "<!--", {}};
                }
                return {Tok::Delim, "< ", {}};
            default:
                return {Tok::Delim, std::string(1, c), {}};
        }
    }

    std::string_view m_s;
    std::size_t m_i = 0;
};

// Functions that compute a value, a shape or a selector; none of them fetches anything.
bool harmless_function(const std::string& name) {
    // Built once, on the first call. A name missing here costs the whole statement, so "url" and
    // "image-set" take their declaration with them. Entries must be lower case, and a function
    // that can take an address must not be added.
    static const std::set<std::string> names = {"rgb",
                                                "rgba",
                                                "hsl",
                                                "hsla",
                                                "hwb",
                                                "lab",
                                                "lch",
                                                "oklab",
                                                "oklch",
                                                "color",
                                                "color-mix",
                                                "light-dark",
                                                "calc",
                                                "min",
                                                "max",
                                                "clamp",
                                                "var",
                                                "env",
                                                "linear-gradient",
                                                "radial-gradient",
                                                "conic-gradient",
                                                "repeating-linear-gradient",
                                                "repeating-radial-gradient",
                                                "repeating-conic-gradient",
                                                "-webkit-linear-gradient",
                                                "-webkit-radial-gradient",
                                                "-webkit-gradient",
                                                "-moz-linear-gradient",
                                                "-moz-radial-gradient",
                                                "-o-linear-gradient",
                                                "translate",
                                                "translatex",
                                                "translatey",
                                                "translatez",
                                                "translate3d",
                                                "rotate",
                                                "rotatex",
                                                "rotatey",
                                                "rotatez",
                                                "rotate3d",
                                                "scale",
                                                "scalex",
                                                "scaley",
                                                "scalez",
                                                "scale3d",
                                                "skew",
                                                "skewx",
                                                "skewy",
                                                "matrix",
                                                "matrix3d",
                                                "perspective",
                                                "cubic-bezier",
                                                "steps",
                                                "counter",
                                                "counters",
                                                "rect",
                                                "inset",
                                                "circle",
                                                "ellipse",
                                                "polygon",
                                                "blur",
                                                "brightness",
                                                "contrast",
                                                "drop-shadow",
                                                "grayscale",
                                                "hue-rotate",
                                                "invert",
                                                "opacity",
                                                "saturate",
                                                "sepia",
                                                "minmax",
                                                "repeat",
                                                "fit-content",
                                                "not",
                                                "is",
                                                "where",
                                                "has",
                                                "nth-child",
                                                "nth-last-child",
                                                "nth-of-type",
                                                "nth-last-of-type",
                                                "lang",
                                                "dir",
                                                "-webkit-any",
                                                "-moz-any"};
    return names.count(name) > 0;
}

// At-rules (by name, without the "@") whose blocks hold rules judged one by one.
bool kept_at_rule(const std::string& name) {
    // Anything else, such as "font-face", loses its whole block. An at-rule that ends in ';' is
    // dropped whatever its name, "layer" included.
    return name == "media" || name == "supports" || name == "container" || name == "layer" ||
           name == "keyframes" || name == "-webkit-keyframes";
}

// Blocks nested deeper than this are dropped whole: mail has no reason for them, and the
// filter's own recursion stays shallow.
constexpr int kMaxDepth = 16;

// Walks the tokens by index: block() and statement() call each other, each taking the index to
// start at and returning the one to go on from. Text is appended to m_out in input order and never
// taken back, so a statement has to be judged before it is emitted.
class Filter {
public:
    explicit Filter(std::vector<Tok> toks) : m_t(std::move(toks)) {}

    std::string run() {
        std::size_t i = 0;
        while (i < m_t.size()) i = block(i, 0);
        // Moves the result out, so a Filter serves for one run.
        return std::move(m_out);
    }

private:
    bool significant(std::size_t k) const {
        return m_t[k].kind != Tok::Space && m_t[k].kind != Tok::Comment;
    }
    bool bad(std::size_t k, bool leading) const {
        const Tok& t = m_t[k];
        // A function is caught at any nesting, as in "calc(url(x))", since the caller checks each
        // token. An at-keyword is accepted only as the first significant token of its statement.
        return (t.kind == Tok::Function && !harmless_function(t.name)) ||
               (t.kind == Tok::AtKeyword && !leading) || t.kind == Tok::BadString;
    }

    // Just past the '}' that closes the block opened at `open` (or the end).
    std::size_t skip_block(std::size_t open) const {
        // Starts on the '{' itself, which brings the count to 1, so the matching '}' brings it
        // back to 0.
        int depth = 0;
        for (std::size_t k = open; k < m_t.size(); ++k) {
            if (m_t[k].kind == Tok::LBrace) ++depth;
            if (m_t[k].kind == Tok::RBrace && --depth == 0) return k + 1;
        }
        return m_t.size();
    }

    void emit(std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) m_out += m_t[k].text;
    }

    // The statements from `i` up to the '}' that ends the block at `depth` (not consumed) or
    // the end; the index after them.
    std::size_t block(std::size_t i, int depth) {
        while (i < m_t.size()) {
            // At depth 0 a '}' closes nothing and is left to statement(), which consumes it;
            // otherwise this loop would stand still.
            if (depth > 0 && m_t[i].kind == Tok::RBrace) return i;
            i = statement(i, depth);
        }
        return i;
    }

    // Handles one declaration, one rule with its block or one at-rule, and returns the index after
    // it. Example: in "a{color:red;background:url(x)}" the "a{" is emitted at the brace,
    // "color:red;" at its semicolon, the background is dropped for "url", and the result is
    // "a{color:red;}".
    std::size_t statement(std::size_t i, int depth) {
        // Leading blanks and comments are stepped over only to find the first real token; they are
        // still emitted, or dropped, with the statement.
        std::size_t lead = i;
        while (lead < m_t.size() && !significant(lead)) ++lead;
        bool at_rule = lead < m_t.size() && m_t[lead].kind == Tok::AtKeyword;
        bool dropped = false;
        // While a bracket is open, ';', '{' and '}' end nothing. So
        // "url(data:image/png;base64,AA)" is dropped in one piece, and its tail is not taken for a
        // new statement.
        int parens = 0;
        for (std::size_t k = i; k < m_t.size(); ++k) {
            const Tok& t = m_t[k];
            if (parens == 0 && t.kind == Tok::RBrace) {
                if (depth == 0) {  // a stray '}' ends nothing: it goes with its statement
                    return k + 1;
                }
                // The last declaration of a block needs no ';'. The '}' is not consumed, since
                // block() stops on it and the call that opened the block writes it.
                if (!dropped && !at_rule) emit(i, k);
                return k;
            }
            // Once set it stays set, but the scan goes on, because the end of the statement still
            // has to be found.
            dropped = dropped || bad(k, k == lead);
            if (t.kind == Tok::Open || t.kind == Tok::Function) ++parens;
            // A stray closing bracket is ignored, so the count cannot go below zero.
            if (t.kind == Tok::Close && parens > 0) --parens;
            if (parens == 0 && t.kind == Tok::Semi) {
                if (!dropped && !at_rule) emit(i, k + 1);
                return k + 1;
            }
            if (parens == 0 && t.kind == Tok::LBrace) {
                // Tested before anything is emitted, so the selector or at-rule header goes with
                // its block. A statement at depth 15 may still open a block; one at depth 16 may
                // not, which bounds the recursion.
                if (dropped || depth >= kMaxDepth || (at_rule && !kept_at_rule(m_t[lead].name))) {
                    return skip_block(k);
                }
                // Only the header has been judged so far; the statements inside are judged one by
                // one, and a dropped one leaves the rest of the block in place.
                emit(i, k + 1);
                std::size_t end = block(k + 1, depth + 1);
                // block() stops on the '}' without consuming it, so it is written here and stepped
                // over below. When the input ends first, none is written.
                if (end < m_t.size()) m_out += '}';
                return end < m_t.size() ? end + 1 : end;
            }
        }
        // The input ended inside the statement, as in "a{color:red"; what was read is kept under
        // the same conditions as if it had been closed.
        if (!dropped && !at_rule) emit(i, m_t.size());
        return m_t.size();
    }

    std::vector<Tok> m_t;
    std::string m_out;
};

}  // namespace

// The Tokenizer is finished before the Filter starts, and the returned string shares nothing with
// `css`. Empty input gives an empty string.
std::string safe_css(std::string_view css) { return Filter(Tokenizer(css).run()).run(); }

}  // namespace parcelo::formats
