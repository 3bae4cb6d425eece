// Encryption of account secrets at rest: AES-256-GCM with a 32-byte key that lives outside the
// accounts database (in the Secret Service when the session has one, else in a key file that only
// its owner may read). The database alone never yields a password.
#pragma once

#include <array>
#include <common/result.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parcelo::store {

using Key = std::array<std::uint8_t, 32>;

// Sealed form: version byte (1), 12-byte nonce, ciphertext, 16-byte tag. `context` is bound to
// the sealed text as additional data (the account's address), so a sealed password copied onto
// another account's row does not open.
std::vector<std::uint8_t> seal(const Key& key, std::string_view plain, std::string_view context);
common::Result<std::string> open(const Key& key, const std::vector<std::uint8_t>& sealed,
                                 std::string_view context);

// The key file: created with mode 0600 when missing (fresh random key); refused when another user
// owns it; group or other permissions found on it are removed.
common::Result<Key> load_or_create_key_file(const std::filesystem::path& file);

enum class KeySource { secret_service, key_file };
std::string_view to_string(KeySource source);

// The Secret Service (libsecret) copy of the key. Only tried when the process has a session bus
// address; every call gives up after `timeout_ms` so a locked keyring that waits for a prompt
// cannot hang the backend.
bool secret_service_available();
common::Result<Key> load_or_create_secret_service_key(int timeout_ms = 5000);

}  // namespace parcelo::store
