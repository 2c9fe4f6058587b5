/*
 * Answers a set of Facebook-style pages over HTTP and lets the server ask which requests were sent
 * between players. The constructor only stores the settings and open attaches the store, which has
 * to succeed before pages are served, since storeFailed reads the store without testing it.
 * install then wraps each page member in one handler that turns its FbReply into the HttpResponse
 * and passes the user and note to annotate. The free functions above that are helpers for parsing
 * queries, formatting values and trimming text for the log.
 */
#include "server/Facebook.h"

#include "server/Digest.h"
#include "server/FacebookImpl.h"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <ctime>
#include <stdexcept>

namespace server {

namespace {

// The -1 lets decode tell a broken escape from a digit of value 0.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Works in one pass, so decoded characters are not decoded again: "a%2Bb+c" becomes "a+b c", the
// %2B giving 2 * 16 + 11 = 43, a plus sign. An escape that is cut short or has a non-hex digit
// stays as written.
std::string decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

// Splits on '&' and the first '=' before decoding, so an escaped %26 or %3D stays inside its
// value. "a=1&&b" gives a as "1" and b as "", the empty pair being skipped.
Params parseParams(std::string_view text) {
    Params out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view pair = text.substr(start, end - start);
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos)
                out.emplace(decode(pair), std::string());
            else
                out.emplace(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
        }
        // Past the last pair this is size + 1, which ends the loop; start == size is still a valid
        // position for find and substr.
        start = end + 1;
    }
    return out;
}

// A missing key and an empty value look the same to the caller.
std::string param(const Params& p, std::string_view key) {
    auto it = p.find(key);
    return it == p.end() ? std::string() : it->second;
}

Params queryOf(const HttpRequest& req) {
    std::size_t q = req.target.find('?');
    return q == std::string::npos ? Params{} : parseParams(std::string_view(req.target).substr(q + 1));
}

bool isDigitsOf(std::string_view s, std::size_t minLen, std::size_t maxLen) {
    return s.size() >= minLen && s.size() <= maxLen &&
           s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The Host header is echoed only when it is a loopback name with a port of one to five digits;
// otherwise, as for a bare "localhost", the address is built from the port the request came in on.
std::string hostOf(const HttpRequest& req) {
    const std::string host = req.header("Host");
    for (std::string_view name : {"127.0.0.1:", "localhost:"})
        if (host.compare(0, name.size(), name) == 0 &&
            isDigitsOf(std::string_view(host).substr(name.size()), 1, 5))
            return host;
    return "127.0.0.1:" + std::to_string(req.localPort);
}

// The result is twice as long as bytes, two characters for each. Failure throws instead of
// returning a guessable value; inside a page, the handler in install answers that with a 500.
std::string randomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no random bytes");
    static const char* HEX = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw)
        out += HEX[c >> 4], out += HEX[c & 15];
    return out;
}

std::string digestOf(const std::string& secret) {
    return sha512Hex(secret);
}

// gmtime_r gives UTC, which is what makes the literal +0000 true: 0 becomes
// "1970-01-01T00:00:00+0000", 24 characters that fit the buffer.
std::string isoTime(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+0000", &tm);
    return buf;
}

// Compares whole comma-separated items, so "email" is not found in "user_email". Spaces are not
// trimmed.
bool hasScope(const std::string& scope, std::string_view permission) {
    std::size_t start = 0;
    while (start <= scope.size()) {
        std::size_t end = scope.find(',', start);
        if (end == std::string::npos) end = scope.size();
        if (std::string_view(scope).substr(start, end - start) == permission) return true;
        start = end + 1;
    }
    return false;
}

// Copies whole UTF-8 sequences, the lead byte giving the length, so the limit does not cut a
// character in half: with maxBytes 4, "abcdé" becomes "abcd...". The dots come on top of maxBytes.
std::string forLog(std::string_view text, std::size_t maxBytes) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
        // A sequence that the end of the text cuts short is dropped, without dots.
        if (i + len > text.size()) break;
        if (out.size() + len > maxBytes) {
            out += "...";
            break;
        }
        if (len == 1)
            out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
        else
            out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

// The store's own error text goes only into the note; the body sent to the client stays general.
FbReply Facebook::Impl::storeFailed() {
    FbReply r;
    // A database that is away is the campaign endpoints' 503 here too: the call stored nothing and
    // may come again in a moment. Graph answers that with its own "temporarily unavailable" error.
    if (FacebookStore::lastFailedUnavailable()) {
        r.status = 503;
        r.retryAfter = 2;
        r.body =
            R"({"error":{"message":"Service temporarily unavailable","type":"OAuthException","code":2}})";
        r.note = "store unavailable: " + store->lastError();
        return r;
    }
    r.status = 500;
    r.body = R"({"error":{"message":"An unknown error occurred","type":"OAuthException","code":1}})";
    r.note = "store failed: " + store->lastError();
    return r;
}

Facebook::Facebook(FacebookConfig config, FacebookApp app, std::function<std::int64_t()> clock)
    : impl_(std::make_unique<Impl>()) {
    impl_->config = std::move(config);
    impl_->app = std::move(app);
    impl_->clock = std::move(clock);
}

Facebook::~Facebook() = default;

// Missing settings are refused before the store is opened, so store stays null on that path, as it
// does when FacebookStore::open fails.
bool Facebook::open(const std::string& dbPath, std::string& error) {
    if (impl_->app.appId.empty() || impl_->app.clientToken.empty()) {
        error = "the campaign plays Facebook, so the settings need appId and fb_client_token";
        return false;
    }
    impl_->store = FacebookStore::open(dbPath, error);
    return impl_->store != nullptr;
}

// The handlers keep this, so the Facebook object must outlive the router's use of them; annotate
// is copied into each.
void Facebook::install(HttpRouter& http, Annotate annotate) {
    using Page = FbReply (Impl::*)(const HttpRequest&);
    auto route = [this, annotate](Page page) {
        return [this, annotate, page](const HttpRequest& req, HttpResponse& res) {
            FbReply reply;
            try {
                reply = (impl_.get()->*page)(req);
            } catch (const std::exception& e) {
                reply = {};
                reply.status = 500;
                reply.body =
                    R"({"error":{"message":"An unknown error occurred","type":"OAuthException","code":1}})";
                // The exception's text reaches annotate only, not the client.
                reply.note = std::string("error: ") + e.what();
            }
            res.status = reply.status;
            if (!reply.location.empty()) res.setHeader("Location", reply.location);
            if (reply.retryAfter > 0) res.setHeader("Retry-After", std::to_string(reply.retryAfter));
            res.setHeader("Cache-Control", "no-store");
            res.setContent(reply.body, reply.contentType);
            if (annotate) annotate(reply.user, reply.note);
        };
    };
    http.get("/graph/.*", route(&Impl::graph));
    http.post("/graph/.*", route(&Impl::graph));
    http.del("/graph/.*", route(&Impl::graph));
    http.get("/www/dialog/apprequests/?", route(&Impl::dialogPage));
    http.post("/www/dialog/apprequests/?", route(&Impl::dialogSend));
    http.get("/www/device/?", route(&Impl::devicePage));
    http.post("/www/device/?", route(&Impl::deviceAnswer));
}

// An id may carry its recipient after the last underscore: "123_456" is looked up as "123", and
// only if recipient is "456". An id without an underscore goes to the store whole. Without a store
// the answer is a plain false; an empty optional can come only from the store.
std::optional<bool> Facebook::sentRequest(const std::string& requestId, const std::string& sender,
                                          const std::string& recipient) {
    if (!impl_->store) return false;
    std::string bare = requestId;
    if (std::size_t cut = requestId.rfind('_'); cut != std::string::npos) {
        if (requestId.substr(cut + 1) != recipient) return false;
        bare = requestId.substr(0, cut);
    }
    return impl_->store->sentRequest(bare, sender, recipient);
}

std::optional<bool> Facebook::invited(const std::string& sender, const std::string& recipient) {
    if (!impl_->store) return false;
    return impl_->store->invited(sender, recipient);
}

} // namespace server
