// A request body through every check the pages' requests pass before anything acts on them.
// Checks that touch the file system (the destination, open-folder) are left to the tests.
#include <string>

#include "api/requests.hpp"
#include "targets.hpp"

namespace parcelo::fuzz {

int requests(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)api::parse_account(body, api::AccountForm::add);
    (void)api::parse_account(body, api::AccountForm::update);
    (void)api::parse_email_object(body);
    for (std::string_view format : {"pst", "eml", "csv"}) (void)api::parse_backup_request(body, format);
    (void)api::is_valid_date(body);
    (void)api::strip_long_path_prefix(body);
    return 0;
}

}  // namespace parcelo::fuzz
