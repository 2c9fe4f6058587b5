#pragma once
// What the development server's Facebook keeps: device login codes, the tokens they gave, feed
// posts, and app requests with their recipients. Its own tables, on its own connection to the
// campaign's database (the SQLite file or the PostgreSQL URL). Callable from any thread; a failed operation
// returns nullopt. Codes and tokens are kept as digests only, so the file holds nothing a client could
// replay.
#include "server/FacebookConfig.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace server {

struct DeviceCode {
    std::string codeDigest, userCodeDigest, appId, scope;
    std::int64_t createdAt = 0, expiresAt = 0;
};

enum class PollVerdict { Pending, SlowDown, Declined, Expired, Approved };

struct PollOutcome {
    PollVerdict verdict = PollVerdict::Expired;
    std::string userId; // Approved: the user the token belongs to
};

enum class PageVerdict { Approved, Declined, Unknown };

struct TokenOwner {
    bool found = false;
    std::string userId, appId, scope;
};

struct FeedPost {
    std::string userId, appId, paramsJson;
    std::string message, link, picture, name, caption, description, actions;
    std::int64_t postedAt = 0;
};

struct AppRequest {
    std::string requestId, appId, sender, recipient, message;
    std::int64_t createdAt = 0;
};

class FacebookStore {
  public:
    static std::unique_ptr<FacebookStore> open(const std::string& path, std::string& error);
    ~FacebookStore();
    FacebookStore(const FacebookStore&) = delete;
    FacebookStore& operator=(const FacebookStore&) = delete;

    // false when the user code is taken already (the caller draws another).
    std::optional<bool> addDeviceCode(const DeviceCode& code);
    // One poll of device/login_status for a code of app: counts it, applies the campaign's ending,
    // and on approval stores tokenDigest for the user and spends the code, all in one transaction.
    std::optional<PollOutcome> poll(const std::string& codeDigest, const std::string& appId, std::int64_t now,
                                    const FacebookConfig& config, const std::string& tokenDigest);
    // The device page's answer for a user code still waiting, by the digest of the code as folded.
    std::optional<PageVerdict> answerOnPage(const std::string& userCodeDigest, const std::string& userId,
                                            bool approve, std::int64_t now);
    std::optional<TokenOwner> tokenOwner(const std::string& tokenDigest);
    // The user of the most recent approved login, or empty.
    std::optional<std::string> lastLoginUser();

    // The post's number, for its id "{user}_{number}".
    std::optional<std::int64_t> addFeedPost(const FeedPost& post);
    // The new request's id.
    std::optional<std::string> addRequest(const std::string& appId, const std::string& sender,
                                          const std::string& message,
                                          const std::vector<std::string>& recipients, std::int64_t now);
    // The recipient's requests of app not deleted yet, newest first.
    std::optional<std::vector<AppRequest>> pendingRequests(const std::string& recipient,
                                                           const std::string& appId);
    // true when the recipient's copy of the request was there to delete.
    std::optional<bool> deleteRequest(const std::string& requestId, const std::string& recipient,
                                      std::int64_t now);
    // true when request requestId went from sender to recipient (deleted or not).
    std::optional<bool> sentRequest(const std::string& requestId, const std::string& sender,
                                    const std::string& recipient);
    // true when any request of the sender's dialogs went to recipient (deleted or not).
    std::optional<bool> invited(const std::string& sender, const std::string& recipient);

    // Why this thread's last failed operation failed, for the log.
    std::string lastError();
    // true when it failed because the database was unavailable: the request may come again later.
    static bool lastFailedUnavailable();

  private:
    struct Impl;
    explicit FacebookStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace server
