/*
 * Turns passwords, tokens and failure counts into answers for the console, keeping no state but
 * the flag that libsodium has started. The password, token and digest functions call sodiumReady()
 * first, so callers need no set-up order. A password hash carries its own salt and cost limits, so
 * checking needs only that string.
 */
#include "server/console/ConsoleAuth.h"

#include <sodium.h>

namespace server {

namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
    // sodium_bin2hex also writes a terminating NUL, hence the extra byte, dropped again below.
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, n);
    out.pop_back();
    return out;
}

} // namespace

bool sodiumReady() {
    // sodium_init gives 1 when already started, so only a negative result is failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::string> hashPassword(std::string_view password) {
    if (!sodiumReady() || password.size() < MIN_PASSWORD || password.size() > MAX_PASSWORD)
        return std::nullopt;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    return std::string(out);
}

bool verifyPassword(const std::string& hash, std::string_view password) {
    // STRBYTES counts the NUL, so a hash of that length cannot be valid.
    if (!sodiumReady() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES ||
        password.size() > MAX_PASSWORD)
        return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string newToken() {
    sodiumReady();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return hex(bytes, sizeof bytes);
}

std::string tokenDigest(std::string_view token) {
    sodiumReady();
    unsigned char out[32];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                       nullptr, 0);
    return hex(out, sizeof out);
}

bool sameToken(std::string_view a, std::string_view b) {
    // Two empty tokens do not match, so an absent one never passes.
    if (a.size() != b.size() || a.empty()) return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::int64_t lockedUntil(const LoginFailures& failures, const LockoutRule& rule, std::int64_t now) {
    if (failures.account < rule.accountFailures && failures.address < rule.addressFailures) return 0;
    const std::int64_t until = failures.last + rule.lockS;
    // With last = 1000 and lockS = 900, this gives 1900 until now reaches 1900, then 0.
    return until > now ? until : 0;
}

} // namespace server
