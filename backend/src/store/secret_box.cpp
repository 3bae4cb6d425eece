/*
 * Seals and opens short secrets with AES-256-GCM, and fetches the key for that from a key file or
 * the Secret Service, creating one where none is stored. Both places hold the key as 64 lowercase
 * hex digits, written and parsed by the same pair of helpers. A stored key that cannot be read or
 * parsed is reported as an error and not replaced, since a new key would leave earlier sealed data
 * unopenable. Failures of the random generator or of encryption end the process instead of
 * returning.
 */
#include "store/secret_box.hpp"

#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "platform/files.hpp"

namespace parcelo::store {
namespace {

constexpr std::uint8_t k_version = 1;
constexpr std::size_t k_nonce = 12;
constexpr std::size_t k_tag = 16;

// Frees the context on every way out; EVP_CIPHER_CTX_free accepts null, so a failed allocation
// needs no special case here, only the check of ctx before use.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Aborts when no random bytes are to be had, as the key would otherwise stay all zero.
Key random_key() {
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) std::abort();
    return key;
}

// Reads errno, so it must be called before a clean-up call can change it.
std::string errno_text() { return std::strerror(errno); }

// Writes the high half of each byte first: 63 gives 3 and 15, so "3f".
std::string hex(const Key& key) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : key) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Accepts exactly 64 digits, and no capitals, matching what hex() writes: "3f" gives 3 * 16 + 15 =
// 63. On false, key may be partly filled and must not be used.
bool unhex(std::string_view text, Key& key) {
    if (text.size() != key.size() * 2) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < key.size(); ++i) {
        int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> seal(const Key& key, std::string_view plain, std::string_view context) {
    // GCM adds no padding, so the ciphertext is as long as the text: a 10-byte password takes 1 +
    // 12 + 10 + 16 = 39 bytes.
    std::vector<std::uint8_t> out(1 + k_nonce + plain.size() + k_tag);
    out[0] = k_version;
    std::uint8_t* nonce = out.data() + 1;
    std::uint8_t* body = nonce + k_nonce;
    // Each call needs a fresh nonce, because GCM loses its protection when one repeats under the
    // same key. Sealing the same password twice therefore gives different bytes.
    if (RAND_bytes(nonce, k_nonce) != 1) std::abort();
    CipherCtx c;
    int len = 0;
    // The order is fixed: key and nonce, then the context (a null output marks it as additional
    // data), then the text, and the tag only after the final step. No nonce length is set, as 12
    // bytes is the default for GCM.
    bool ok =
        c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) &&
        EVP_EncryptUpdate(c.ctx, nullptr, &len,
                          reinterpret_cast<const unsigned char*>(context.data()),
                          static_cast<int>(context.size())) &&
        EVP_EncryptUpdate(c.ctx, body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) &&
        EVP_EncryptFinal_ex(c.ctx, body + len, &len) &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, k_tag, body + plain.size());
    // AES-GCM encryption with a valid key cannot fail short of a broken OpenSSL.
    if (!ok) std::abort();
    return out;
}

common::Result<std::string> open(const Key& key, const std::vector<std::uint8_t>& sealed,
                                 std::string_view context) {
    // The shortest valid form is 1 + 12 + 16 = 29 bytes, an empty text. Checking this first keeps
    // the subtraction for body_len from wrapping round.
    if (sealed.size() < 1 + k_nonce + k_tag || sealed[0] != k_version)
        return common::make_error("the stored secret has an unknown format");
    const std::uint8_t* nonce = sealed.data() + 1;
    const std::uint8_t* body = nonce + k_nonce;
    std::size_t body_len = sealed.size() - 1 - k_nonce - k_tag;
    std::string plain(body_len, '\0');
    CipherCtx c;
    int len = 0;
    std::uint8_t tag[k_tag];
    std::memcpy(tag, body + body_len, k_tag);
    // The tag must be set before the final step, which is where it is compared. Until that
    // succeeds the decrypted bytes are unproven, so on failure plain is dropped. A wrong key, a
    // different context and altered bytes all end in the same error.
    bool ok =
        c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) &&
        EVP_DecryptUpdate(c.ctx, nullptr, &len,
                          reinterpret_cast<const unsigned char*>(context.data()),
                          static_cast<int>(context.size())) &&
        EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, body,
                          static_cast<int>(body_len)) &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, k_tag, tag) &&
        EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) > 0;
    if (!ok) return common::make_error("the stored secret does not open with the current key");
    return plain;
}

common::Result<Key> load_or_create_key_file(const std::filesystem::path& file) {
    using platform::File;
    File f = File::open_read(file, platform::Links::refuse);
    // Only a missing file leads to a new key. Any other failure to open, such as a denied
    // permission, is reported, since the existing key may still be needed.
    if (!f.valid() && errno == ENOENT) {
        Key key = random_key();
        // The key is written and flushed under a temporary name and then linked into place, so the
        // final name does not appear with half a key in it.
        std::string tmp = file.string() + ".tmp";
        platform::remove_file(tmp);
        File w = File::create_new(tmp, platform::Access::write, platform::Readers::owner,
                                  platform::Links::refuse);
        if (!w.valid()) return common::make_error("cannot create " + tmp + ": " + errno_text());
        std::string text = hex(key) + "\n";
        if (!w.write_all(text) || !w.flush())
            return common::make_error("cannot write " + tmp + ": " + errno_text());
        // link() fails when another process created the key meanwhile; its key wins.
        if (!platform::link_noreplace(tmp, file) && errno != EEXIST) {
            // The reason is saved first, as removing the temporary file may change errno.
            auto err = errno_text();
            platform::remove_file(tmp);
            return common::make_error("cannot create " + file.string() + ": " + err);
        }
        platform::remove_file(tmp);
        // The key is read back from the final name instead of being returned directly, so the
        // process that lost the race also uses the winner's key.
        f = File::open_read(file, platform::Links::refuse);
    }
    if (!f.valid()) return common::make_error("cannot open " + file.string() + ": " + errno_text());
    // The checks ask the opened file, not the path, so they concern the same file the key is read
    // from.
    auto info = f.info();
    if (!info || !info->regular)
        return common::make_error(file.string() + " is not a regular file");
    if (!info->owned_by_user)
        return common::make_error(file.string() + " belongs to another user; refusing to use it");
    if (info->open_to_others && !f.restrict_to_owner())
        return common::make_error("cannot restrict the permissions of " + file.string());
    // A key file holds 64 digits and a line feed, 65 bytes, so the buffer leaves room. An empty
    // file gives n = 0 and fails in unhex.
    char buf[128];
    std::int64_t n = f.read(buf, sizeof buf);
    if (n < 0) return common::make_error("cannot read " + file.string() + ": " + errno_text());
    std::string_view text(buf, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    Key key{};
    if (!unhex(text, key)) return common::make_error(file.string() + " does not hold a key");
    return key;
}

// These words are stored in the accounts database as the key source. Changing "secret-service"
// would make key_locked take existing databases for key-file ones.
std::string_view to_string(KeySource source) {
    return source == KeySource::secret_service ? "secret-service" : "key-file";
}

namespace {

const SecretSchema* key_schema() {
    // The attribute list ends at the null name. The schema name and k_purpose together find the
    // entry, so changing either would hide a stored key and cause a new one to be made.
    static const SecretSchema schema = {
        "com.parcelo.app.AccountsKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

constexpr const char* k_purpose = "accounts-key";

// May block for as long as the keyring waits for the user, so it is run on a thread of its own.
common::Result<Key> secret_service_key_blocking() {
    GError* error = nullptr;
    gchar* found =
        secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", k_purpose, nullptr);
    // A null result without an error means there is no entry. An error must not be taken for that,
    // because storing a new key under the same attributes would replace the existing one.
    if (error) {
        std::string msg = error->message;
        g_error_free(error);
        return common::make_error("Secret Service lookup failed: " + msg);
    }
    Key key{};
    if (found) {
        bool ok = unhex(found, key);
        secret_password_free(found);
        if (!ok) return common::make_error("the Secret Service entry does not hold a key");
        return key;
    }
    key = random_key();
    std::string text = hex(key);
    gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                                 "Norlume Parcelo account key", text.c_str(),
                                                 nullptr, &error, "purpose", k_purpose, nullptr);
    if (!stored || error) {
        std::string msg = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return common::make_error("Secret Service store failed: " + msg);
    }
    return key;
}

}  // namespace

bool secret_service_available() {
    // An address that is set but empty counts as no session bus.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus && *bus;
}

common::Result<Key> load_or_create_secret_service_key(int timeout_ms) {
    if (!secret_service_available()) return common::make_error("no session bus");
    // The worker owns its promise; on a time-out it is left to finish (or hang) on its own.
    auto promise = std::make_shared<std::promise<common::Result<Key>>>();
    // A detached thread is used because the future of std::async would wait for its task in the
    // destructor and so undo the time-out.
    auto future = promise->get_future();
    std::thread([promise] { promise->set_value(secret_service_key_blocking()); }).detach();
    // After a time-out the worker may still store a key in the keyring, but its result no longer
    // reaches the caller.
    if (future.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready)
        return common::make_error("the Secret Service did not answer in time");
    return future.get();
}

}  // namespace parcelo::store
