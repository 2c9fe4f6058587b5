#pragma once
// Asynchronous HTTP on libcurl's multi interface, polled by the loop: no thread per request,
// nothing blocks a frame. Every completion runs on the event thread, inside poll(), never inside
// the call that started the request. A request is never cancelled and never retried; each
// completion is called exactly once (unless the client is destroyed first: see ~Http).
#include "platform/core/Runtime.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct HttpResult {
    bool error = false;    // no usable answer: transport failure, time-out, too large, non-2xx download
    long status = 0;       // HTTP status when one arrived (also on some errors, for diagnostics)
    std::string body;      // the answer text (POST, when error is clear)
    std::string file;      // the saved file (GET, when error is clear), full path
    std::string errorText; // why, for diagnostics (never shown to players)
};
using HttpDone = std::function<void(const HttpResult&)>;

struct HttpOptions {
    long timeoutMs = 15000;           // whole transfer, connect included; 0 = none
    size_t maxAnswerBytes = 1u << 20; // form answers (JSON or text)
    size_t maxFileBytes = 16u << 20;  // downloaded pictures
};

class Http : public IoSource {
  public:
    explicit Http(HttpOptions options = {});
    // Aborts whatever is still in flight without calling its completion, and removes tempDir()
    // with its files. Not from inside a completion.
    ~Http() override;
    Http(const Http&) = delete;
    Http& operator=(const Http&) = delete;

    // POSTs body as given, as application/x-www-form-urlencoded. Callable from any handler,
    // completions included. Any HTTP status delivers its body with error clear: judging the
    // answer is the protocol layer's job. Error: transport failure, time-out, answer larger
    // than maxAnswerBytes.
    void post(const std::string& url, std::string body, HttpDone done);
    // GETs into tempDir()/fileName (a plain file name: not empty, no '/', not "." or "..";
    // otherwise the request fails, delivered in a later poll). The answer goes to a part file
    // renamed on success, so a failure, a status other than 2xx or an answer larger than
    // maxFileBytes leaves no file (and an earlier file of that name is left alone).
    // A download follows up to MAX_REDIRECTS redirects, each allowed by redirectAllowed; a fourth,
    // or a hop it refuses, fails the download.
    void download(const std::string& url, const std::string& fileName, HttpDone done);
    static constexpr int MAX_REDIRECTS = 3;
    // GET or DELETE with the answer text delivered as for post() (any status, error clear), for
    // reading APIs. Follows no redirect.
    void get(const std::string& url, HttpDone done);
    void del(const std::string& url, HttpDone done);
    // Called with each download's first address; what it returns is fetched instead (a bridge
    // adds its credentials for its own host). Redirect targets are fetched as given. Never put
    // into errorText.
    std::function<std::string(const std::string& url)> downloadAddress;

    // The app's temporary directory, "tidewell-XXXXXX" under the system temp folder (made on
    // first use, removed with this object). Empty if it cannot be made.
    const std::string& tempDir();
    // Transfers running (not counting completions waiting to be delivered).
    size_t inFlight() const;
    const HttpOptions& options() const { return options_; }
    // For requests started from now on.
    void setTimeoutMs(long ms) { options_.timeoutMs = ms; }

    // Something in flight or a completion waiting to be delivered.
    bool busy() const override;
    // Advances the transfers and delivers what has completed. With timeoutMs > 0, waits until
    // nothing is in flight or timeoutMs has passed, delivering completions as they finish
    // (requests those completions start are waited for too). A completion that throws leaves
    // the client consistent; the exception propagates and the rest wait for the next poll.
    void poll(int timeoutMs) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    HttpOptions options_;
};

// A form value or query part as forms carry it: every byte except A-Z a-z 0-9 - . _ ~ becomes "%"
// and two upper-case hex digits.
std::string percentEncode(std::string_view value);

// Whether a download may follow a redirect from one absolute address to another: https to https,
// or to the same host name (any port); never https to http. Addresses that do not parse: no.
bool redirectAllowed(const std::string& from, const std::string& to);

// Far deeper than any answer the campaign server or Graph sends (a handful of levels), yet shallow
// enough that nothing walking a document recursively can run out of stack.
inline constexpr int JSON_DEPTH_GUARD = 512;

// Invalid UTF-8 (a Thai week name in TIS-620, say) with each maximal ill-formed subsequence replaced
// by U+FFFD, as Unicode recommends; valid text comes back unchanged.
std::string repairUtf8(std::string_view text);

// Parses JSON after repairing its UTF-8, with a bound on nesting depth (deep documents would overflow
// the stack later): "[]" and "{}" are depth 1, a scalar depth 0. A document deeper than maxDepth is
// refused whole. nullopt for invalid JSON (bytes that are not UTF-8 outside strings included) or too
// deep a document. Never throws.
std::optional<nlohmann::json> parseJson(std::string_view text, int maxDepth = JSON_DEPTH_GUARD);

} // namespace platform
