// What mime/document.hpp gives besides parsing: a parsed message's plain data as text. Kept
// apart from document.cpp so that it builds where GMime does not (windows/CMakeLists.txt).
#include <string>
#include <vector>

#include "mime/document.hpp"

namespace parcelo::mime {

std::string format_mailbox(const Mailbox& m) {
    if (m.name.empty()) return m.address;
    if (m.address.empty() || m.address == m.name) return m.name;
    // A name holding a list separator is quoted so that a joined list still reads right.
    if (m.name.find_first_of(",;<>\"@") == std::string::npos)
        return m.name + " <" + m.address + ">";
    std::string q = "\"";
    for (char c : m.name) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\" <" + m.address + ">";
}

std::string format_mailboxes(const std::vector<Mailbox>& list) {
    std::string out;
    for (const auto& m : list) {
        if (!out.empty()) out += ", ";
        out += format_mailbox(m);
    }
    return out;
}

}  // namespace parcelo::mime
