#pragma once
// The console's accounts and sessions: Argon2id password hashes, random session keys kept only as
// digests, the CSRF tokens of forms, and the lockout after failed logins. libsodium throughout.
#include "server/console/ConsoleStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// Passwords an operator may choose: long enough to resist guessing, short enough to hash cheaply.
inline constexpr std::size_t MIN_PASSWORD = 10, MAX_PASSWORD = 1024;

// libsodium ready; false only when it cannot start (no entropy source).
bool sodiumReady();
// "$argon2id$…" at libsodium's interactive limits; nullopt when out of memory or the password is out
// of bounds.
std::optional<std::string> hashPassword(std::string_view password);
bool verifyPassword(const std::string& hash, std::string_view password);
// 32 random bytes as 64 hexadecimal characters.
std::string newToken();
// What the database keeps of a session key: whoever reads it cannot log in with it.
std::string tokenDigest(std::string_view token);
// Equal texts, compared in time that does not depend on where they differ.
bool sameToken(std::string_view a, std::string_view b);

struct LockoutRule {
    std::int64_t accountFailures = 5;  // failures of one account within window lock it
    std::int64_t addressFailures = 20; // failures from one address within window lock it out
    std::int64_t windowS = 15 * 60;
    std::int64_t lockS = 15 * 60; // from the last failure
};

// Until when logins for this account or from this address are refused (0 when they are not), given
// the failures counted since now - rule.windowS.
std::int64_t lockedUntil(const LoginFailures& failures, const LockoutRule& rule, std::int64_t now);

struct SessionRule {
    std::int64_t lifetimeS = 8 * 3600; // from the login
    std::int64_t idleS = 3600;         // since the last page
};

} // namespace server
