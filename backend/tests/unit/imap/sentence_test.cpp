#include "imap/sentence.hpp"

#include <gtest/gtest.h>

namespace parcelo::imap {
namespace {

// Texts as servers and the system give them, and as our sentences take them in.
TEST(Sentence, EndsOnceWhateverTheTextEndedWith) {
    struct Case {
        const char* text;
        const char* inside;
        const char* alone;
    };
    const Case cases[] = {
        {"Authentication failed.", "Authentication failed", "Authentication failed."},
        {"  Try again later!", "Try again later", "Try again later."},
        {"Unavailable...", "Unavailable", "Unavailable."},
        {"Connection reset by peer", "Connection reset by peer", "Connection reset by peer."},
        // An empty detail after a colon ("TLS error on host: " with no OpenSSL error queued).
        {"TLS error on h:993: ", "TLS error on h:993", "TLS error on h:993."},
        {"not trusted (unable to get issuer)", "not trusted (unable to get issuer)",
         "not trusted (unable to get issuer)."},
        {" .", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inside_sentence(c.text), c.inside) << c.text;
        EXPECT_EQ(as_sentence(c.text), c.alone) << c.text;
    }
}

}  // namespace
}  // namespace parcelo::imap
