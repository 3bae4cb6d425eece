#include "api/security.hpp"

#include <common/ascii.hpp>
#include <common/origins.hpp>

namespace parcelo::api {

bool is_loopback_host(std::string_view host, int port) {
    const std::string lower = common::ascii_lower(host);
    std::string suffix = ":" + std::to_string(port);
    for (std::string_view name : {"127.0.0.1", "[::1]", "localhost"}) {
        if (lower == std::string(name) + suffix) return true;
    }
    return false;
}

Verdict check_request(const RequestFacts& facts, int port) {
    Verdict v;
    // The count is tested first, so front() is never called on an empty list.
    if (facts.hosts.size() != 1 || !is_loopback_host(facts.hosts.front(), port)) {
        v.reason =
            "Forbidden: this service answers only requests addressed to 127.0.0.1, [::1] "
            "or localhost with its port.";
        return v;
    }
    if (facts.origins.size() > 1) {
        v.reason = "Forbidden: more than one Origin header.";
        return v;
    }
    if (facts.origins.size() == 1) {
        if (!common::is_page_origin(facts.origins.front())) {
            v.reason = "Forbidden: requests from the origin " + facts.origins.front() +
                       " are not accepted.";
            return v;
        }
        v.origin = facts.origins.front();
    } else if (facts.fetch_mode && *facts.fetch_mode != "cors" &&
               *facts.fetch_mode != "same-origin") {
        v.reason = "Forbidden: only script calls of the program's pages are accepted.";
        return v;
    }
    // Also reached with neither Origin nor Sec-Fetch-Mode, as from a command-line client.
    v.allowed = true;
    return v;
}

std::vector<std::pair<std::string, std::string>> cors_headers(const std::string& origin) {
    return {{"Access-Control-Allow-Origin", origin}, {"Vary", "Origin"}};
}

std::vector<std::pair<std::string, std::string>> preflight_headers() {
    return {{"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
            {"Access-Control-Allow-Headers", "Content-Type"},
            {"Access-Control-Max-Age", "600"}};
}

}  // namespace parcelo::api
