/*
 * Loads or makes Ed25519 keys and produces the signatures and hex keys that the update tests hand
 * to the code under test. A key comes from test_update_key or fresh_key, and sign_raw or
 * sign_base64 then signs a package with it. OpenSSL objects are held in unique_ptr with their own
 * free functions, and failures throw.
 */
#pragma once
// Signing test packages: with the committed test key (tests/fixtures/update)
// or with a key made on the spot, which no build trusts.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "../sorvan/temp_env.hpp"

namespace velto::test {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

inline PKey test_update_key() {
    std::FILE* f = std::fopen(VELTO_TEST_UPDATE_KEY_DIR "/test_update_key.pem", "r");
    if (!f)
        throw std::runtime_error("no test key");
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    // Closed before the key is tested, so the throw below leaves no open file.
    std::fclose(f);
    if (!key)
        throw std::runtime_error("unreadable test key");
    return PKey(key, EVP_PKEY_free);
}

inline PKey fresh_key() {
    EVP_PKEY* key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    // These OpenSSL calls return 1 for success and 0 or a negative number for failure, so the test
    // is against 1 and not for non-zero.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
        throw std::runtime_error("keygen failed");
    return PKey(key, EVP_PKEY_free);
}

// The public half as 64 hex digits, the form of VELTO_UPDATE_KEYS.
inline std::string public_hex(EVP_PKEY* key) {
    unsigned char raw[32];
    // Holds the buffer's size going in and the number of bytes written coming out.
    size_t len = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &len) != 1 || len != 32)
        throw std::runtime_error("no public key");
    std::string hex;
    // Two hex digits and the closing NUL.
    char buf[3];
    for (unsigned char b : raw) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

inline std::string test_update_public_hex() {
    // Takes just the 64 digits, leaving out whatever follows them, such as a final newline.
    return read_file(VELTO_TEST_UPDATE_KEY_DIR "/test_update_key.pub.hex").substr(0, 64);
}

// The raw 64-byte Ed25519 signature of `message`.
inline std::string sign_raw(EVP_PKEY* key, std::string_view message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t len = sizeof sig;
    // No digest is named because Ed25519 does its own hashing; it also signs only in one call, not
    // piece by piece.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
        throw std::runtime_error("signing failed");
    return std::string(reinterpret_cast<char*>(sig), len);
}

inline std::string sign_base64(EVP_PKEY* key, std::string_view message) {
    return encode_base64(sign_raw(key, message));
}

} // namespace velto::test
