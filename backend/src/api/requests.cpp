#include "api/requests.hpp"

#include <algorithm>
#include <common/ascii.hpp>
#include <common/long_path.hpp>
#include <nlohmann/json.hpp>

#include "platform/files.hpp"

namespace parcelo::api {
namespace {

using nlohmann::json;

common::Error bad(std::string message) { return common::make_error(std::move(message), 400); }

// The cast matters where char is signed: the UTF-8 bytes of é (0xC3 0xA9) would be negative, fall
// below 0x20 and count as control characters.
bool has_control(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

common::Result<json> parse_object(std::string_view body) {
    // With exceptions off, broken input comes back as a discarded value. Valid JSON that is no
    // object, such as [1], is refused separately, so the field readers can look up names.
    json doc = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return bad("The request body is not valid JSON.");
    if (!doc.is_object()) return bad("The request body must be a JSON object.");
    return doc;
}

// A required text field; `what` names it in the sentence.
common::Result<std::string> text_field(const json& doc, const char* name) {
    // An empty text passes here; whether that is acceptable depends on the field, so callers
    // decide.
    auto it = doc.find(name);
    if (it == doc.end() || it->is_null())
        return bad(std::string("The field ") + name + " is missing.");
    if (!it->is_string()) return bad(std::string("The field ") + name + " must be a text.");
    return it->get<std::string>();
}

// There is no default and no conversion: a missing switch, 1 or "true" is refused.
common::Result<bool> bool_field(const json& doc, const char* name) {
    auto it = doc.find(name);
    if (it == doc.end() || it->is_null())
        return bad(std::string("The field ") + name + " is missing.");
    if (!it->is_boolean()) return bad(std::string("The field ") + name + " must be true or false.");
    return it->get<bool>();
}

// A text field that may be null or absent.
common::Result<std::optional<std::string>> optional_text(const json& doc, const char* name) {
    auto it = doc.find(name);
    // Null and absent are a success holding no value, so callers check the Result first and the
    // optional inside it second.
    if (it == doc.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return bad(std::string("The field ") + name + " must be a text or null.");
    return std::optional<std::string>(it->get<std::string>());
}

common::Result<std::string> address_field(const json& doc) {
    auto email = text_field(doc, "email");
    if (!email) return email.error();
    std::string value(common::trim(*email));
    if (value.empty()) return bad("The e-mail address is empty.");
    if (has_control(value)) return bad("The e-mail address holds control characters.");
    return value;
}

}  // namespace

std::string strip_long_path_prefix(std::string_view path) {
    return std::string(common::strip_long_path_prefix(path));
}

common::Result<store::Account> parse_account(std::string_view body, AccountForm form) {
    auto doc = parse_object(body);
    if (!doc) return doc.error();
    store::Account a;
    auto email = address_field(*doc);
    if (!email) return email.error();
    a.email = *email;
    auto password = text_field(*doc, "appPassword");
    if (!password) return password.error();
    a.password = *password;
    if (form == AccountForm::add && a.password.empty()) return bad("The app password is empty.");
    auto server = text_field(*doc, "imapServer");
    if (!server) return server.error();
    a.imap_server = common::trim(*server);
    if (a.imap_server.empty()) return bad("The IMAP server is empty.");
    if (has_control(a.imap_server) || a.imap_server.find(' ') != std::string::npos)
        return bad("The IMAP server name holds blanks or control characters.");
    auto port = doc->find("imapPort");
    if (port == doc->end() || !port->is_number_integer() || port->get<long long>() < 1 ||
        port->get<long long>() > 65535)
        return bad("The IMAP port must be a whole number from 1 to 65535.");
    a.imap_port = static_cast<int>(port->get<long long>());
    return a;
}

common::Result<std::string> parse_email_object(std::string_view body) {
    auto doc = parse_object(body);
    if (!doc) return doc.error();
    return address_field(*doc);
}

bool is_valid_date(std::string_view t) {
    // The length is tested first because the fixed indexes here and below rely on ten characters.
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9') return false;
    auto num = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
        return v;
    };
    int y = num(0, 4), m = num(5, 2), d = num(8, 2);
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month was checked above, so the index stays within 0 to 11. 2024-02-29 passes with 28 +
    // 1 days; 1900-02-29 fails, as 1900 divides by 100 but not by 400.
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

common::Result<backup::Request> parse_backup_request(std::string_view body,
                                                     std::string_view endpoint_format) {
    auto parsed = parse_object(body);
    if (!parsed) return parsed.error();
    const json& doc = *parsed;
    backup::Request r;
    auto email = address_field(doc);
    if (!email) return email.error();
    r.email = *email;
    auto id = text_field(doc, "backupId");
    if (!id) return id.error();
    if (common::trim(*id).empty()) return bad("The backupId is empty.");
    r.backup_id = *id;
    auto format = text_field(doc, "format");
    if (!format) return format.error();
    if (*format != endpoint_format)
        return bad("The format \"" + *format + "\" does not match the endpoint /api/" +
                   std::string(endpoint_format) + "/backup.");
    r.format = *format;
    auto dest = text_field(doc, "destinationPath");
    if (!dest) return dest.error();
    r.destination = strip_long_path_prefix(common::trim(*dest));

    auto folders = doc.find("folderNames");
    if (folders == doc.end() || folders->is_null()) return bad("The field folderNames is missing.");
    if (!folders->is_array()) return bad("The field folderNames must be a list of folder names.");
    for (const auto& f : *folders) {
        if (!f.is_string() || f.get<std::string>().empty())
            return bad("Every entry of folderNames must be a non-empty folder name.");
        r.folder_names.push_back(f.get<std::string>());
    }
    if (r.folder_names.empty()) return bad("Select at least one folder to back up.");

    for (auto [name, slot] : {std::pair{"startDate", &r.start_date}, {"endDate", &r.end_date}}) {
        auto date = optional_text(doc, name);
        if (!date) return date.error();
        if (*date && !is_valid_date(**date))
            return bad(std::string("The ") + name + " \"" + **date +
                       "\" is not a date of the form YYYY-MM-DD.");
        *slot = *date;
    }
    if (r.start_date && r.end_date && *r.start_date > *r.end_date)
        return bad("The start date " + *r.start_date + " lies after the end date " + *r.end_date +
                   ".");

    for (auto [name, slot] : {std::pair{"includeAttachments", &r.include_attachments},
                              {"individualPstPerFolder", &r.individual_pst_per_folder},
                              {"incrementalMode", &r.incremental},
                              {"splitPst", &r.split_pst}}) {
        auto value = bool_field(doc, name);
        if (!value) return value.error();
        *slot = *value;
    }
    auto size = doc.find("splitPstSize");
    if (size != doc.end() && !size->is_null()) {
        if (!size->is_number_integer() || size->get<long long>() < 1 || size->get<long long>() > 50)
            return bad("The split size must be a whole number of gigabytes from 1 to 50.");
        r.split_pst_size = static_cast<int>(size->get<long long>());
    } else if (r.split_pst) {
        return bad("The split size is missing; give a number of gigabytes from 1 to 50.");
    }
    return r;
}

common::Result<std::filesystem::path> prepare_destination(std::string_view raw) {
    std::filesystem::path dest = strip_long_path_prefix(common::trim(raw));
    if (dest.empty()) return bad("The destination folder is empty.");
    if (!dest.is_absolute())
        return bad("The destination \"" + dest.string() + "\" is not an absolute folder path.");
    dest = dest.lexically_normal();
    std::error_code ec;
    std::filesystem::create_directories(dest, ec);
    if (ec || !std::filesystem::is_directory(dest, ec))
        return bad("The destination folder \"" + dest.string() + "\" cannot be created" +
                   (ec ? ": " + ec.message() + "." : "."));
    if (auto probed = platform::probe_writable(dest, ".parcelo-write-test-"); !probed)
        return bad("The destination folder \"" + dest.string() +
                   "\" cannot be written: " + probed.error().message + ".");
    return dest;
}

common::Result<std::filesystem::path> folder_to_open(std::string_view raw) {
    std::filesystem::path p = strip_long_path_prefix(common::trim(raw));
    if (p.empty()) return bad("The path to open is empty.");
    if (!p.is_absolute()) return bad("The path \"" + p.string() + "\" is not absolute.");
    p = p.lexically_normal();
    std::error_code ec;
    auto st = std::filesystem::status(p, ec);
    if (ec || !std::filesystem::exists(st))
        return common::make_error("The path \"" + p.string() + "\" does not exist.", 404);
    if (std::filesystem::is_directory(st)) return p;
    auto parent = p.parent_path();
    if (!std::filesystem::is_directory(parent, ec))
        return common::make_error("The folder holding \"" + p.string() + "\" does not exist.", 404);
    return parent;
}

}  // namespace parcelo::api
