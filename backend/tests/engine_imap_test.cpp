// The IMAP client against a real Dovecot: logins, TLS checks, folders.
#include <gtest/gtest.h>

#include "engine_support.hpp"
#include "imap/account_access.hpp"
#include "imap/client.hpp"

namespace parcelo {
namespace {

using testing::Dovecot;

// Checks logins, certificate checks, connection errors and the folder tree against a running
// Dovecot. Tests take an account's endpoint, spoil one field where a failure is wanted, and pass
// it to a call whose result holds either success or an error with a code and a sentence. The
// server and the process environment are shared between tests, so a test that changes the
// environment has to put it back before it can return.
TEST(EngineLogin, AcceptsRightPasswordsOverTlsAndStarttls) {
    auto& d = Dovecot::shared();
    // bob's password holds blanks, quotes and a backslash; carol's is not ASCII.
    for (const char* user : {"alice", "bob", "carol"}) {
        for (bool tls : {true, false}) {
            auto r = imap::verify_login(d.endpoint(user, tls));
            EXPECT_TRUE(r.ok()) << user << (tls ? " tls: " : " starttls: ")
                                << (r.ok() ? "" : r.error().message);
        }
    }
}

TEST(EngineLogin, LoginCommandCarriesAnyPassword) {
    auto& d = Dovecot::shared();
    for (const char* user : {"bob", "carol"}) {
        auto ep = d.endpoint(user);
        imap::ClientOptions o;
        // Makes the password travel in a LOGIN command, where quotes and backslashes need escaping
        // and non-ASCII text does not fit a quoted string. The client is driven by hand, connect
        // and then login, because the option goes to connect().
        o.prefer_login = true;
        auto c = imap::Client::connect(ep, o);
        ASSERT_TRUE(c.ok()) << c.error().message;
        auto l = (*c)->login(ep.user, ep.password);
        EXPECT_TRUE(l.ok()) << user << ": " << (l.ok() ? "" : l.error().message);
    }
}

TEST(EngineLogin, RefusesWrongPasswordWithASentence) {
    auto ep = Dovecot::shared().endpoint("alice");
    ep.password = "wrong";
    auto r = imap::verify_login(ep);
    ASSERT_FALSE(r.ok());
    // The code tells a refused password from a TLS or network failure; the sentence is checked
    // separately.
    EXPECT_EQ(r.error().code, imap::kAuthFailed);
    EXPECT_NE(r.error().message.find("Login failed"), std::string::npos) << r.error().message;
}

TEST(EngineTls, RefusesAServerWhoseCertificateNamesAnotherHost) {
    auto& d = Dovecot::shared();
    for (bool tls : {true, false}) {
        auto ep = d.endpoint("alice", tls);
        // The host is both the address dialled and the name the certificate must match. The server
        // therefore has to answer on this address as well, or the error would be a failed connect
        // and not kTlsError.
        ep.host = d.env("IMAP_MISMATCH_HOST");  // 127.0.0.2: not in the certificate
        auto r = imap::verify_login(ep);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, imap::kTlsError) << r.error().message;
        EXPECT_NE(r.error().message.find("TLS handshake"), std::string::npos) << r.error().message;
    }
    // The counter-check: a numeric address passes when the certificate covers it, so the refusals
    // above come from the mismatch.
    auto by_ip = d.endpoint("alice");
    by_ip.host = "127.0.0.1";
    EXPECT_TRUE(imap::verify_login(by_ip).ok());
}

TEST(EngineTls, RefusesAServerSignedByAnUntrustedCa) {
    auto& d = Dovecot::shared();
    std::string saved = d.env("SSL_CERT_FILE");
    // An empty CA file leaves no issuer to trust. The variable is restored right after the call,
    // ahead of the ASSERT, which would leave the test on failure.
    setenv("SSL_CERT_FILE", "/dev/null", 1);
    auto r = imap::verify_login(d.endpoint("alice"));
    setenv("SSL_CERT_FILE", saved.c_str(), 1);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("certificate"), std::string::npos) << r.error().message;
}

TEST(EngineConnect, ExplainsUnreachableServers) {
    imap::Endpoint ep;
    ep.user = "x";
    ep.password = "y";
    ep.timeout = std::chrono::milliseconds(3000);
    // The top-level domain .invalid is reserved and does not resolve.
    ep.host = "no-such-host.invalid";
    auto r = imap::verify_login(ep);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("host not found"), std::string::npos) << r.error().message;
    ep.host = "127.0.0.1";
    ep.port = 1;  // nothing listens there
    r = imap::verify_login(ep);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("Cannot reach 127.0.0.1:1"), std::string::npos)
        << r.error().message;
}

// Searches depth first, so "Work/Projects/2023" is found by going down through Work and Projects.
// The pointer leads into the caller's tree and is good while that tree lives unchanged; null means
// no such folder.
const imap::FolderNode* find(const std::vector<imap::FolderNode>& nodes, const std::string& full) {
    for (const auto& n : nodes) {
        if (n.full_name == full) return &n;
        if (auto* c = find(n.children, full)) return c;
    }
    return nullptr;
}

TEST(EngineFolders, TreeWithCountsDecodedNamesAndUnselectableParents) {
    auto tree = imap::list_folders(Dovecot::shared().endpoint("alice"));
    ASSERT_TRUE(tree.ok()) << tree.error().message;
    ASSERT_FALSE(tree->empty());
    EXPECT_EQ((*tree)[0].full_name, "INBOX");
    EXPECT_EQ((*tree)[0].message_count, 12u);
    // The children field counts direct children: Work has 1, though 2023 lies below Projects.
    // Dots.In.Name shows that a dot does not split a name here.
    struct Case {
        std::string full, name;
        std::uint32_t count;
        bool selectable;
        std::size_t children;
        std::string special;
    };
    const Case cases[] = {
        {"Work", "Work", 6, true, 1, ""},
        {"Work/Projects", "Projects", 4, true, 1, ""},
        {"Work/Projects/2023", "2023", 3, true, 0, ""},
        {"[Gmail]", "[Gmail]", 0, false, 2, ""},
        {"[Gmail]/All Mail", "All Mail", 6, true, 0, "\\All"},
        {"[Gmail]/Sent Mail", "Sent Mail", 2, true, 0, "\\Sent"},
        {"\u00c9v\u00e9nements \u00e9t\u00e9", "\u00c9v\u00e9nements \u00e9t\u00e9", 3, true, 0,
         ""},
        {"\u65e5\u672c\u8a9e", "\u65e5\u672c\u8a9e", 0, false, 1, ""},
        {"\u65e5\u672c\u8a9e/\u53d7\u4fe1", "\u53d7\u4fe1", 2, true, 0, ""},
        {"Dots.In.Name", "Dots.In.Name", 2, true, 0, ""},
        {"Drafts", "Drafts", 0, true, 0, "\\Drafts"},
    };
    for (const auto& c : cases) {
        const auto* n = find(*tree, c.full);
        ASSERT_NE(n, nullptr) << c.full;
        EXPECT_EQ(n->name, c.name) << c.full;
        EXPECT_EQ(n->message_count, c.count) << c.full;
        EXPECT_EQ(n->selectable, c.selectable) << c.full;
        EXPECT_EQ(n->children.size(), c.children) << c.full;
        EXPECT_EQ(n->special_use, c.special) << c.full;
    }
}

}  // namespace
}  // namespace parcelo
