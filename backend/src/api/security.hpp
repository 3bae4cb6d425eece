// Who may talk to the backend: only the program's own pages, through a loopback address.
// - Host must name a loopback address with the port we listen on, which turns away DNS-rebinding
//   pages whose Host is their own name.
// - Origin, when a request has one, must be one of the pages' origins (common/origins.hpp); a
//   browser always sends it on the pages' cross-origin calls, so foreign sites are refused.
// - Browser loads that are not script calls (images, navigations, forms: Sec-Fetch-Mode other
//   than "cors") carry no Origin on GET; they are refused so a foreign page cannot fire
//   side-effecting GETs such as open-folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parcelo::api {

struct RequestFacts {
    std::string method;
    std::vector<std::string> hosts;         // every Host header
    std::vector<std::string> origins;       // every Origin header
    std::optional<std::string> fetch_mode;  // Sec-Fetch-Mode
};

struct Verdict {
    bool allowed = false;
    std::string reason;                 // why not, for the 403 body
    std::optional<std::string> origin;  // the allowed Origin to echo in CORS answers
};

bool is_loopback_host(std::string_view host, int port);
Verdict check_request(const RequestFacts& facts, int port);

// Headers for an allowed request that came with an Origin.
std::vector<std::pair<std::string, std::string>> cors_headers(const std::string& origin);
// Extra headers of the answer to a preflight (OPTIONS) from an allowed origin.
std::vector<std::pair<std::string, std::string>> preflight_headers();

}  // namespace parcelo::api
