/*
 * Offers the backend's functions over HTTP on loopback, with one port number for IPv4 and, where
 * available, IPv6. bind() configures the servers and settles the port, start() gives each a
 * listening thread, stop() ends the listening and wait() joins the threads. A request passes
 * check_request() before any route; the route hands a query value or the body to the Service and
 * copies its Reply into the response. Connections run on threads of their own, so calls into the
 * Service can overlap.
 */
#include "api/http_server.hpp"

#include <httplib.h>

#include <iostream>
#include <mutex>

#include "api/guarded_server.hpp"
#include "api/security.hpp"
#include "platform/socket.hpp"

namespace parcelo::api {
namespace {

// Returns every value of a repeated header, so the check sees a second Host or Origin too; an
// absent header gives an empty list.
std::vector<std::string> header_values(const httplib::Request& req, const char* name) {
    std::vector<std::string> out;
    auto range = req.headers.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    return out;
}

void send(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type.c_str());
}

// Shared by the connection threads of both servers, so that the pieces of two log lines do not
// mix.
std::mutex g_log_mutex;

}  // namespace

HttpServer::HttpServer(Service& service) : m_service(service) {}

// The order matters: wait() joins threads that return only after their server has stopped, and a
// thread still joinable when destroyed would end the process.
HttpServer::~HttpServer() {
    stop();
    wait();
}

// Runs before the server binds, because the library applies the socket options when it creates the
// listening socket.
void HttpServer::configure(GuardedServer& s) {
    // In place of the library's default, which also sets SO_REUSEPORT: that would let another
    // process of the same user bind our port beside us.
    s.set_socket_options([](socket_t sock) { platform::set_listener_options(sock); });
    // 1 MiB for the body alone. The stream's budget for a whole request is 64 KiB larger by
    // default (1048576 + 65536 = 1114112 bytes), so a body of full size still fits beside its
    // head.
    s.set_payload_max_length(1 << 20);
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        RequestFacts facts{req.method, header_values(req, "Host"), header_values(req, "Origin"),
                           std::nullopt};
        // An absent header stays nullopt, which the check can tell from an empty value.
        if (req.has_header("Sec-Fetch-Mode"))
            facts.fetch_mode = req.get_header_value("Sec-Fetch-Mode");
        // m_port is read for each request, not captured here, since the port is known only after
        // the bind.
        Verdict verdict = check_request(facts, m_port);
        // Set before the verdict is acted on, so refusals carry it as well: the answer depends on
        // Origin, and a cache must not reuse it for another one.
        res.set_header("Vary", "Origin");
        if (!verdict.allowed) {
            res.status = 403;
            res.set_content(verdict.reason, "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        // With no origin in the verdict the header is left out, and a browser then keeps the
        // answer from a page of another origin.
        if (verdict.origin) {
            res.set_header("Access-Control-Allow-Origin", *verdict.origin);
        }
        // Answered here for every path, so a preflight gets its 204 even where no route exists.
        if (req.method == "OPTIONS") {
            for (auto& [k, v] : preflight_headers()) res.set_header(k, v);
            // Chromium asks before a page's origin reaches a loopback address.
            if (verdict.origin &&
                req.get_header_value("Access-Control-Request-Private-Network") == "true")
                res.set_header("Access-Control-Allow-Private-Network", "true");
            res.set_header("Allow", "GET, POST, OPTIONS");
            res.status = 204;
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Only successful polls are skipped: a status request answered with 404 is still logged.
    s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        // The pages poll the status every 2 s per backup; those answers would drown the log.
        if (res.status == 200 && (req.path == "/api/backup/status" || req.path == "/api/health"))
            return;
        std::lock_guard lock(g_log_mutex);
        // The path only: query values and bodies can hold addresses and passwords.
        std::cout << "HTTP " << req.method << " " << req.path << " " << res.status << std::endl;
    });
    s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req,
                                                                httplib::Response& res) {
        // A text already set, such as the reason of a 403 or the body of a Reply, is kept; only an
        // empty error answer gets one here.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string text = res.status == 404
                               ? "There is no " + req.method + " " + req.path + " here."
                               : "The request failed (HTTP " + std::to_string(res.status) + ").";
        res.set_content(text, "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    }));
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                               std::exception_ptr ep) {
        std::string what = "unknown error";
        try {
            // Rethrowing is the way to look inside an exception_ptr; whatever is not a
            // std::exception keeps the text "unknown error".
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        std::cerr << "Internal error: " << what << std::endl;
        res.status = 500;
        res.set_content("The backend failed on this request: " + what, "text/plain; charset=utf-8");
    });

    // A missing parameter and an empty one look the same to the Service: both arrive as an empty
    // string.
    auto query = [](const httplib::Request& req, const char* name) {
        return req.has_param(name) ? req.get_param_value(name) : std::string();
    };
    s.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("OK", "text/plain; charset=utf-8");
    });
    s.Get("/api/accounts", [this](const httplib::Request&, httplib::Response& res) {
        send(res, m_service.accounts());
    });
    s.Post("/api/add-account", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, m_service.add_account(req.body));
    });
    s.Post("/api/update-account", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, m_service.update_account(req.body));
    });
    s.Get("/api/account-details",
          [this, query](const httplib::Request& req, httplib::Response& res) {
              send(res, m_service.account_details(query(req, "email")));
          });
    s.Post("/api/delete-account", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, m_service.delete_account(req.body));
    });
    s.Get("/api/folders", [this, query](const httplib::Request& req, httplib::Response& res) {
        send(res, m_service.folders(query(req, "email")));
    });
    s.Get("/api/browse", [this](const httplib::Request&, httplib::Response& res) {
        send(res, m_service.browse());
    });
    s.Get("/api/open-folder", [this, query](const httplib::Request& req, httplib::Response& res) {
        send(res, m_service.open_folder(query(req, "path")));
    });
    // The captured segment is the format: /api/pst/backup passes "pst". Capitals or a further
    // slash do not match, so such a path ends as a 404.
    s.Post(R"(/api/([a-z0-9]+)/backup)",
           [this](const httplib::Request& req, httplib::Response& res) {
               send(res, m_service.start_backup(req.matches[1], req.body));
           });
    s.Get("/api/backup/status", [this, query](const httplib::Request& req, httplib::Response& res) {
        send(res, m_service.backup_status(query(req, "backupId")));
    });
    s.Post("/api/backup/cancel",
           [this, query](const httplib::Request& req, httplib::Response& res) {
               send(res, m_service.cancel_backup(query(req, "backupId")));
           });
}

common::Result<int> HttpServer::bind() {
    bool want_v6 = platform::ipv6_loopback_available();
    if (!want_v6) std::cerr << "IPv6 loopback unavailable; serving on 127.0.0.1 only." << std::endl;
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto v4 = std::make_unique<GuardedServer>();
        configure(*v4);
        int port = v4->bind_to_any_port("127.0.0.1");
        if (port <= 0) return common::make_error("cannot listen on 127.0.0.1");
        v4->deepen_backlog();
        m_port = port;
        std::vector<std::unique_ptr<GuardedServer>> servers;
        servers.push_back(std::move(v4));
        if (want_v6) {
            auto v6 = std::make_unique<GuardedServer>();
            configure(*v6);
            if (!v6->bind_to_port("::1", port)) continue;  // taken on ::1: try another port
            v6->deepen_backlog();
            servers.push_back(std::move(v6));
        }
        // Stored only when the set is complete, so a failed bind() leaves m_servers as it was.
        m_servers = std::move(servers);
        return port;
    }
    return common::make_error("cannot find a port free on both 127.0.0.1 and [::1]");
}

void HttpServer::start() {
    for (auto& server : m_servers) {
        // The threads hold plain pointers, so m_servers must stay unchanged until wait() has
        // joined them.
        m_threads.emplace_back([s = server.get()] { s->listen_after_bind(); });
    }
}

// Blocks until the servers stop. The list is emptied afterwards, so the destructor's own call
// finds nothing left to join.
void HttpServer::wait() {
    for (auto& t : m_threads) {
        if (t.joinable()) t.join();
    }
    m_threads.clear();
}

void HttpServer::stop() {
    // Does not wait for the threads; as each server leaves its accept loop, its task queue cuts
    // the open connections and joins their threads.
    for (auto& server : m_servers) server->stop();
}

}  // namespace parcelo::api
