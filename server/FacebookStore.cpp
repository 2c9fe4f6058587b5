/*
 * Each store operation runs as one transaction on the connection in impl_, with the first argument
 * of transact true for those that write and false for those that only read. A device login is
 * inserted as pending by addDeviceCode, changed by answerOnPage or poll, and ends as spent when
 * poll writes its row in fb_tokens, which tokenOwner and lastLoginUser then read. An app request
 * is one row in fb_requests plus one per recipient, and a deletion only stamps that recipient's
 * row. Negative answers are ordinary values, so callers can tell them from nullopt, which means
 * the operation failed.
 */
#include "server/FacebookStore.h"

#include "server/Database.h"

#include <mutex>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace server {

namespace {

// Device logins are kept by the digests of both their codes: whoever reads the file can neither poll
// for a token nor approve a pending login as someone else. (The table fb_device_codes, which kept
// the user code in clear, goes; a login pending at the upgrade is asked again.)
constexpr Schema SCHEMA{"facebook", 1, R"sql(
DROP TABLE IF EXISTS fb_device_codes;
CREATE TABLE IF NOT EXISTS fb_device_logins(
    code_digest TEXT PRIMARY KEY,
    user_code_digest TEXT NOT NULL UNIQUE,
    app_id TEXT NOT NULL,
    scope TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    polls INTEGER NOT NULL DEFAULT 0,
    last_poll_at INTEGER,
    state TEXT NOT NULL DEFAULT 'pending'
        CHECK (state IN ('pending', 'approved', 'declined', 'expired', 'spent')),
    user_id TEXT
);
CREATE TABLE IF NOT EXISTS fb_tokens(
    {rowid}
    token_digest TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    app_id TEXT NOT NULL,
    scope TEXT NOT NULL,
    issued_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS fb_feed(
    id {id},
    user_id TEXT NOT NULL,
    app_id TEXT NOT NULL,
    message TEXT NOT NULL,
    link TEXT NOT NULL,
    picture TEXT NOT NULL,
    name TEXT NOT NULL,
    caption TEXT NOT NULL,
    description TEXT NOT NULL,
    actions TEXT NOT NULL,
    params TEXT NOT NULL,
    posted_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS fb_requests(
    id {id},
    app_id TEXT NOT NULL,
    sender TEXT NOT NULL,
    message TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS fb_request_recipients(
    request_id INTEGER NOT NULL REFERENCES fb_requests(id),
    recipient TEXT NOT NULL,
    deleted_at INTEGER,
    PRIMARY KEY (request_id, recipient)
);
CREATE INDEX IF NOT EXISTS fb_requests_pending ON fb_request_recipients(recipient) WHERE deleted_at IS NULL;
)sql"};

// Request ids look like Facebook's: fifteen digits.
constexpr std::int64_t FIRST_REQUEST_ID = 502000000000001;

} // namespace

// The store's connection together with the one state change that poll makes in several places.
// setState does not look at the present state, so the caller must have read the row inside the
// same transaction and decided that the change is allowed. It leaves user_id alone: a login
// approved by the campaign's ending rather than on the page has its user in fb_tokens only.
struct FacebookStore::Impl : Database {
    void setState(const std::string& codeDigest, const char* state) {
        query("UPDATE fb_device_logins SET state = ?2 WHERE code_digest = ?1")
            .bind(1, codeDigest)
            .bind(2, state)
            .run();
    }
};

FacebookStore::FacebookStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header, because unique_ptr needs the complete Impl to destroy it.
FacebookStore::~FacebookStore() = default;

std::unique_ptr<FacebookStore> FacebookStore::open(const std::string& path, std::string& error) {
    auto impl = std::make_unique<Impl>();
    // The campaign's connection has set the file to WAL already.
    if (!impl->open(path, SCHEMA, false, error)) return nullptr;
    // The constructor is private, which std::make_unique cannot reach, hence the plain new.
    return std::unique_ptr<FacebookStore>(new FacebookStore(std::move(impl)));
}

std::string FacebookStore::lastError() {
    // The failure belongs to the calling thread, not to this store, so read it before another
    // operation on the same thread fails and replaces it.
    return Database::lastError();
}

bool FacebookStore::lastFailedUnavailable() {
    return Database::lastFailedUnavailable();
}

std::optional<bool> FacebookStore::addDeviceCode(const DeviceCode& c) {
    // The conflict clause names no column, so it covers both the primary key and the unique user
    // code digest: a clash on either inserts nothing and gives false instead of an error. State
    // and poll count come from the table's defaults, so a new login starts as pending with 0
    // polls.
    return impl_->transact(true, [&] {
        impl_
            ->query("INSERT INTO fb_device_logins(code_digest, user_code_digest, app_id, scope, created_at, "
                    "expires_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT DO NOTHING")
            .bind(1, c.codeDigest)
            .bind(2, c.userCodeDigest)
            .bind(3, c.appId)
            .bind(4, c.scope)
            .bind(5, c.createdAt)
            .bind(6, c.expiresAt)
            .run();
        return impl_->changes() == 1;
    });
}

std::optional<PollOutcome> FacebookStore::poll(const std::string& codeDigest, const std::string& appId,
                                               std::int64_t now, const FacebookConfig& config,
                                               const std::string& tokenDigest) {
    // The checks run in a fixed order: finished states first, then expiry, then polling speed, and
    // only then is the poll counted and the ending applied. Expiry therefore also ends a login
    // that was approved on the page but not collected in time.
    return impl_->transact(true, [&] {
        // The verdict starts as Expired, so the early returns that leave out untouched all report
        // an expired code.
        PollOutcome out;
        std::string state, approvedAs, scope;
        std::int64_t expiresAt = 0, polls = 0;
        bool polledBefore = false;
        std::int64_t lastPoll = 0;
        {
            // Locked: two polls of one approved code at once would each take a token.
            Query q = impl_->locking(
                "SELECT app_id, expires_at, polls, last_poll_at, state, COALESCE(user_id, ''), scope FROM "
                "fb_device_logins WHERE code_digest = ?1");
            q.bind(1, codeDigest);
            // A code Facebook never gave this app reads as one that ran out.
            if (!q.step() || q.text(0) != appId) return out;
            expiresAt = q.integer(1);
            polls = q.integer(2);
            // NULL means the code was never polled. Without this flag the first poll would be
            // measured against a meaningless last time.
            polledBefore = !q.isNull(3);
            lastPoll = q.integer(3);
            state = q.text(4);
            approvedAs = q.text(5);
            scope = q.text(6);
        }
        if (state == "spent" || state == "expired") return out;
        if (state == "declined") {
            out.verdict = PollVerdict::Declined;
            return out;
        }
        // The code is already dead at the very second of expires_at. With expires_at 1000, a poll
        // at 999 goes on and one at 1000 expires; answerOnPage draws the line at the same place.
        if (now >= expiresAt) {
            impl_->setState(codeDigest, "expired");
            return out;
        }
        // A poll that comes too soon is not counted towards config.polls, yet it does move
        // last_poll_at, so the wait starts again. With an interval of 5 and a counted poll at 100,
        // a poll at 103 is too soon (3 < 5), and so is one at 107, because it is measured from 103
        // (4 < 5).
        if (config.slow_down && polledBefore && now - lastPoll < config.interval) {
            impl_->query("UPDATE fb_device_logins SET last_poll_at = ?2 WHERE code_digest = ?1")
                .bind(1, codeDigest)
                .bind(2, now)
                .run();
            out.verdict = PollVerdict::SlowDown;
            return out;
        }
        ++polls;
        impl_->query("UPDATE fb_device_logins SET polls = ?2, last_poll_at = ?3 WHERE code_digest = ?1")
            .bind(1, codeDigest)
            .bind(2, polls)
            .bind(3, now)
            .run();
        // The count includes the present poll: with config.polls at 3, the first two polls of an
        // unanswered code report Pending and the third brings the ending.
        const bool due = polls >= config.polls;
        // An approval given on the page skips this block, so it takes effect at the next counted
        // poll whatever the ending or the count.
        if (state != "approved") {
            out.verdict = PollVerdict::Pending;
            // With the Page ending the count never decides anything: the login stays pending until
            // someone answers on the device page or it expires.
            if (config.ending == DeviceEnding::Page || !due) return out;
            if (config.ending == DeviceEnding::Expire) {
                impl_->setState(codeDigest, "expired");
                out.verdict = PollVerdict::Expired;
                return out;
            }
            if (config.ending == DeviceEnding::Decline) {
                impl_->setState(codeDigest, "declined");
                out.verdict = PollVerdict::Declined;
                return out;
            }
            // The remaining ending approves without the page, as the campaign's default user. From
            // here both kinds of approval share the same path.
            approvedAs = config.login_as;
        }
        // The token row and the spent state are written in one transaction, so a failure cannot
        // leave a token whose code could still be polled for another. The scope is the one stored
        // when the login began, not something the poll supplies.
        impl_
            ->query("INSERT INTO fb_tokens(token_digest, user_id, app_id, scope, issued_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5)")
            .bind(1, tokenDigest)
            .bind(2, approvedAs)
            .bind(3, appId)
            .bind(4, scope)
            .bind(5, now)
            .run();
        // A code gives one token; polling it again afterwards finds it spent.
        impl_->setState(codeDigest, "spent");
        out.verdict = PollVerdict::Approved;
        out.userId = approvedAs;
        return out;
    });
}

std::optional<PageVerdict> FacebookStore::answerOnPage(const std::string& userCodeDigest,
                                                       const std::string& userId, bool approve,
                                                       std::int64_t now) {
    // The conditions sit in the UPDATE itself, so of two answers to one code only the first finds
    // it pending. No token is made here: the state and user are left for the device's next poll to
    // pick up.
    return impl_->transact(true, [&] {
        impl_
            ->query("UPDATE fb_device_logins SET state = ?2, user_id = ?3 "
                    "WHERE user_code_digest = ?1 AND state = 'pending' AND expires_at > ?4")
            .bind(1, userCodeDigest)
            .bind(2, approve ? "approved" : "declined")
            .bind(3, userId)
            .bind(4, now)
            .run();
        // No changed row can mean a wrong code, an expired one or one already answered; the caller
        // cannot tell these apart.
        if (impl_->changes() != 1) return PageVerdict::Unknown;
        return approve ? PageVerdict::Approved : PageVerdict::Declined;
    });
}

std::optional<TokenOwner> FacebookStore::tokenOwner(const std::string& tokenDigest) {
    return impl_->transact(false, [&] {
        TokenOwner t;
        Query q = impl_->query("SELECT user_id, app_id, scope FROM fb_tokens WHERE token_digest = ?1");
        q.bind(1, tokenDigest);
        // The values are set by position and must follow the order of TokenOwner's fields. An
        // unknown digest leaves found false, which is a valid answer and not a failure.
        if (q.step()) t = {true, q.text(0), q.text(1), q.text(2)};
        return t;
    });
}

std::optional<std::string> FacebookStore::lastLoginUser() {
    return impl_->transact(false, [&] {
        // The rowid settles ties between tokens issued at the same time, so the later insert wins.
        Query q = impl_->query("SELECT user_id FROM fb_tokens ORDER BY issued_at DESC, rowid DESC LIMIT 1");
        return q.step() ? q.text(0) : std::string();
    });
}

std::optional<std::int64_t> FacebookStore::addFeedPost(const FeedPost& p) {
    return impl_->transact(true, [&] {
        Query q = impl_->query(
            "INSERT INTO fb_feed(user_id, app_id, message, link, picture, name, caption, description, "
            "actions, params, posted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) RETURNING id");
        q.bind(1, p.userId)
            .bind(2, p.appId)
            .bind(3, p.message)
            .bind(4, p.link)
            .bind(5, p.picture)
            .bind(6, p.name)
            .bind(7, p.caption)
            .bind(8, p.description)
            .bind(9, p.actions)
            .bind(10, p.paramsJson)
            .bind(11, p.postedAt);
        // The new id comes back as a result row, so the statement has to be stepped before the
        // column can be read.
        q.step();
        return q.integer(0);
    });
}

std::optional<std::string> FacebookStore::addRequest(const std::string& appId, const std::string& sender,
                                                     const std::string& message,
                                                     const std::vector<std::string>& recipients,
                                                     std::int64_t now) {
    return impl_->transact(true, [&] {
        // Zero stands for no id yet. That works because ids start at FIRST_REQUEST_ID and only go
        // up.
        std::int64_t id = 0;
        // Two requests made at once on two servers read the same highest id; the second finds the
        // first's row taken and takes the next.
        for (int tries = 0; id == 0; ++tries) {
            if (tries == 100) throw DbError("no request id was free after 100 tries");
            // On an empty table MAX is NULL and COALESCE falls back to 502000000000001; the next
            // request gets 502000000000002. If the id is taken, RETURNING gives no row, id stays 0
            // and the loop tries again.
            Query q = impl_->query("INSERT INTO fb_requests(id, app_id, sender, message, created_at) VALUES "
                                   "((SELECT COALESCE(MAX(id) + 1, ?5) FROM fb_requests), ?1, ?2, ?3, ?4) "
                                   "ON CONFLICT(id) DO NOTHING RETURNING id");
            q.bind(1, appId).bind(2, sender).bind(3, message).bind(4, now).bind(5, FIRST_REQUEST_ID);
            if (q.step()) id = q.integer(0);
        }
        // A recipient listed twice gets one row, thanks to the conflict clause. An empty list
        // would store a request that nobody receives, so dialogSend turns that case away
        // beforehand.
        for (const std::string& r : recipients)
            impl_
                ->query("INSERT INTO fb_request_recipients(request_id, recipient) VALUES (?1, ?2) "
                        "ON CONFLICT DO NOTHING")
                .bind(1, id)
                .bind(2, r)
                .run();
        return std::to_string(id);
    });
}

std::optional<std::vector<AppRequest>> FacebookStore::pendingRequests(const std::string& recipient,
                                                                      const std::string& appId) {
    return impl_->transact(false, [&] {
        std::vector<AppRequest> out;
        Query q = impl_->query("SELECT r.id, r.app_id, r.sender, r.message, r.created_at FROM fb_requests r "
                               "JOIN fb_request_recipients t ON t.request_id = r.id "
                               "WHERE t.recipient = ?1 AND r.app_id = ?2 AND t.deleted_at IS NULL "
                               "ORDER BY r.created_at DESC, r.id DESC");
        q.bind(1, recipient).bind(2, appId);
        // AppRequest is filled by position, and the recipient comes from the argument because the
        // query does not select it.
        while (q.step())
            out.push_back(
                {std::to_string(q.integer(0)), q.text(1), q.text(2), recipient, q.text(3), q.integer(4)});
        return out;
    });
}

namespace {
std::optional<std::int64_t> requestNumber(const std::string& id) {
    // Eighteen digits always fit in 64 bits, whose largest value has nineteen, so stoll cannot
    // overflow. Signs and spaces, which stoll would accept, are refused as well.
    if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(id);
}
} // namespace

std::optional<bool> FacebookStore::deleteRequest(const std::string& requestId, const std::string& recipient,
                                                 std::int64_t now) {
    auto number = requestNumber(requestId);
    return impl_->transact(true, [&] {
        // A malformed id cannot name a request, so it answers false like an unknown one instead of
        // counting as a failure.
        if (!number) return false;
        impl_
            ->query("UPDATE fb_request_recipients SET deleted_at = ?3 "
                    "WHERE request_id = ?1 AND recipient = ?2 AND deleted_at IS NULL")
            .bind(1, *number)
            .bind(2, recipient)
            .bind(3, now)
            .run();
        // A second deletion finds deleted_at already set, changes nothing and returns false, so
        // the first deletion time stays. Other recipients' copies are untouched.
        return impl_->changes() == 1;
    });
}

std::optional<bool> FacebookStore::sentRequest(const std::string& requestId, const std::string& sender,
                                               const std::string& recipient) {
    auto number = requestNumber(requestId);
    return impl_->transact(false, [&] {
        if (!number) return false;
        Query q =
            impl_->query("SELECT 1 FROM fb_requests r JOIN fb_request_recipients t ON t.request_id = r.id "
                         "WHERE r.id = ?1 AND r.sender = ?2 AND t.recipient = ?3");
        q.bind(1, *number).bind(2, sender).bind(3, recipient);
        return q.step();
    });
}

// Unlike sentRequest this looks across all of the sender's requests, whatever their app; one
// matching row is enough, hence the LIMIT.
std::optional<bool> FacebookStore::invited(const std::string& sender, const std::string& recipient) {
    return impl_->transact(false, [&] {
        Query q =
            impl_->query("SELECT 1 FROM fb_requests r JOIN fb_request_recipients t ON t.request_id = r.id "
                         "WHERE r.sender = ?1 AND t.recipient = ?2 LIMIT 1");
        q.bind(1, sender).bind(2, recipient);
        return q.step();
    });
}

} // namespace server
