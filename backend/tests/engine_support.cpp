/*
 * Runs throwaway mail servers for tests and reads their folders back through the IMAP client. A
 * Dovecot constructor makes a scratch folder, runs the start script there and loads the resulting
 * environment into a map; endpoint() then builds login details from that map, and
 * server_messages() uses them to fetch a folder. Shell commands go through shell_quote and
 * capture, and setup failures surface as exceptions. Exit handlers stop the shared server and
 * delete the scratch folders, and their registration order matters.
 */
#include "engine_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "imap/client.hpp"
#include "imap/mutf7.hpp"

namespace parcelo::testing {
namespace fs = std::filesystem;

namespace {

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Returns standard output only; a command that wants its errors included must redirect them. The
// status is the exit code, or -1 if the command did not exit normally, such as on a signal.
std::string capture(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed: " + command);
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::unique_ptr<Dovecot> g_shared;

}  // namespace

// Scratch folders go when the test process ends, whatever the outcome.
fs::path scratch_dir(const std::string& name) {
    // The vector is built before the handler is registered, so at exit the handler runs first and
    // still finds it alive.
    static std::vector<fs::path>* made = [] {
        static std::vector<fs::path> v;
        std::atexit([] {
            std::error_code ec;
            for (const auto& p : v) fs::remove_all(p, ec);
        });
        return &v;
    }();
    std::string templ = "/tmp/parcelo-" + name + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so templ holds the real path afterwards.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    made->push_back(templ);
    return templ;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string python(const std::string& script, int* status) {
    fs::path f = fs::temp_directory_path() / ("parcelo-py-" + std::to_string(getpid()) + ".py");
    // The temporary stream closes at the end of this statement, which flushes the script before
    // Python opens it.
    std::ofstream(f) << script;
    auto out = capture("/usr/bin/python3 " + shell_quote(f.string()), status);
    fs::remove(f);
    return out;
}

Dovecot& Dovecot::shared() {
    if (!g_shared) {
        g_shared = std::make_unique<Dovecot>("fixed");
        // Registered after the constructor has called scratch_dir, so it runs before the folder
        // cleanup and the stop script still finds its folder. If construction throws, g_shared
        // stays empty and the next call tries again.
        std::atexit([] { g_shared.reset(); });
    }
    return *g_shared;
}

Dovecot::Dovecot(const std::string& load) {
    m_dir = scratch_dir("dovecot");
    int status = 0;
    std::string script = std::string(PARCELO_SOURCE_DIR) + "/scripts/dovecot/start.sh";
    auto out = capture(
        shell_quote(script) + " " + shell_quote(m_dir.string()) + " --load " + load + " 2>&1",
        &status);
    if (status != 0) throw std::runtime_error("start.sh failed: " + out);
    std::ifstream env(m_dir / "env");
    std::string line;
    // Lines are "export KEY=VALUE" with shell quoting; let the shell undo it.
    auto dump =
        capture("bash -c " + shell_quote(". " + shell_quote((m_dir / "env").string()) + "; env -0"),
                nullptr);
    std::size_t i = 0;
    // Entries end in a NUL, so values may contain newlines. For A=1, NUL, B=2, NUL, i goes 0, 4, 8
    // and stops at the size. Splitting at the first equals sign keeps later ones in the value.
    while (i < dump.size()) {
        std::size_t j = dump.find('\0', i);
        if (j == std::string::npos) j = dump.size();
        std::string kv = dump.substr(i, j - i);
        auto eq = kv.find('=');
        if (eq != std::string::npos) m_env[kv.substr(0, eq)] = kv.substr(eq + 1);
        i = j + 1;
    }
    // Every server of the process has its own CA, and a test may start one while the shared
    // one serves other tests: clients trust them all through one bundle.
    static const fs::path bundle = scratch_dir("ca-bundle") / "ca.pem";
    // Appending keeps the certificates of servers started earlier in this process.
    std::ofstream(bundle, std::ios::app) << read_file(m_env.at("SSL_CERT_FILE"));
    setenv("SSL_CERT_FILE", bundle.c_str(), 1);
}

Dovecot::~Dovecot() {
    std::string script = std::string(PARCELO_SOURCE_DIR) + "/scripts/dovecot/stop.sh";
    std::system((shell_quote(script) + " " + shell_quote(m_dir.string())).c_str());
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

std::string Dovecot::env(const std::string& key) const { return m_env.at(key); }

int Dovecot::run(const std::string& command) const {
    // The environment is sourced in the same bash that runs the command, so the command sees its
    // variables and may use shell syntax.
    std::string prefix = ". " + shell_quote((m_dir / "env").string()) + "; ";
    int rc = std::system(("bash -c " + shell_quote(prefix + command)).c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

imap::Endpoint Dovecot::endpoint(const std::string& user, bool tls) const {
    imap::Endpoint ep;
    ep.host = "localhost";
    ep.port = static_cast<std::uint16_t>(std::stoi(env(tls ? "IMAPS_PORT" : "IMAP_PORT")));
    std::string upper;
    // The user name selects the keys: alice reads USER_ALICE and PASS_ALICE. The cast matters
    // because toupper is undefined for negative char values.
    for (char c : user) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ep.user = env("USER_" + upper);
    ep.password = env("PASS_" + upper);
    ep.timeout = std::chrono::milliseconds(10000);
    return ep;
}

namespace {

// Gathers body chunks in cur, then on_message moves them into a record with the UID and date. This
// relies on a message's body arriving before its on_message call.
class Collect : public imap::FetchHandler, public imap::BodySink {
public:
    std::vector<ServerMessage> out;
    std::string cur;
    imap::BodySink* body_sink() override { return this; }
    common::Result<void> begin(std::uint64_t) override {
        cur.clear();
        return {};
    }
    common::Result<void> write(const char* d, std::size_t n) override {
        cur.append(d, n);
        return {};
    }
    common::Result<void> end() override { return {}; }
    common::Result<void> on_message(const imap::FetchedMessage& m) override {
        out.push_back({m.uid, m.internal_date, std::move(cur)});
        cur.clear();
        return {};
    }
};

}  // namespace

std::vector<ServerMessage> server_messages(const imap::Endpoint& ep, const std::string& folder) {
    auto c = imap::Client::connect(ep);
    if (!c) throw std::runtime_error(c.error().message);
    if (auto l = (*c)->login(ep.user, ep.password); !l) throw std::runtime_error(l.error().message);
    // EXAMINE opens the folder read-only, so reading it back does not alter what a test is
    // checking.
    if (auto e = (*c)->examine(imap::mutf7_encode(folder)); !e) {
        throw std::runtime_error(e.error().message);
    }
    auto uids = (*c)->uid_search("ALL");
    if (!uids) throw std::runtime_error(uids.error().message);
    Collect h;
    if (auto f = (*c)->fetch_bodies(*uids, h); !f) throw std::runtime_error(f.error().message);
    (void)(*c)->logout();
    return std::move(h.out);
}

int listen_on_loopback(std::uint16_t& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // The zeroed address asks for port 0, so the kernel picks a free one; getsockname writes the
    // chosen port back into the same struct.
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace parcelo::testing
