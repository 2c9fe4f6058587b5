// The Graph API of the development server's Facebook, with Facebook's answers and error objects.
#include "server/Digest.h"
#include "server/FacebookImpl.h"
#include "server/Form.h"

#include <nlohmann/json.hpp>

namespace server {

namespace {

using nlohmann::json;

// The replace handler writes U+FFFD for invalid UTF-8, where dump would otherwise throw, so odd
// bytes echoed from a request cannot make an answer fail.
std::string dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

FbReply answer(const json& j, int status = 200) {
    FbReply r;
    r.status = status;
    r.body = dump(j);
    return r;
}

// Facebook's error object. The game judges failures by the error key and the subcode only; the
// messages are Facebook's, so a developer reading an answer recognises it.
FbReply graphError(int status, int code, const std::string& message, int subcode = 0,
                   const std::string& userTitle = {}, const std::string& userMessage = {}) {
    json e = {{"message", message}, {"type", "OAuthException"}, {"code", code}};
    // Subcode 0 stands for none and is left out of the object and the note: code 31 with subcode
    // 1349174 is noted as "error 31/1349174", code 190 alone as "error 190".
    if (subcode) e["error_subcode"] = subcode;
    if (!userTitle.empty()) {
        e["is_transient"] = false;
        e["error_user_title"] = userTitle;
        e["error_user_msg"] = userMessage;
    }
    e["fbtrace_id"] = "A" + randomHex(5);
    FbReply r = answer({{"error", e}}, status);
    r.note = "error " + std::to_string(code) + (subcode ? "/" + std::to_string(subcode) : "");
    return r;
}

// Missing, malformed and unknown tokens share this answer, so it does not show which check failed.
FbReply badToken() {
    return graphError(400, 190, "Invalid OAuth access token - Cannot parse access token");
}

FbReply unknownPath(const std::string& path) {
    return graphError(400, 2500, "Unknown path components: /" + forLog(path, 120));
}

// Empty pieces are kept: "me/" gives "me" and "", and an empty path gives one empty piece. The
// result has at least one element, so graph may read seg[0] without a test.
std::vector<std::string> segmentsOf(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool isNumber(const std::string& s) {
    return !s.empty() && s.size() <= 20 && s.find_first_not_of("0123456789") == std::string::npos;
}

// Device tokens are this server's own: "EAAG" and hex digits. Anything else is not looked up.
bool plausibleToken(const std::string& t) {
    // A shape test that spares the store a lookup. loginStatus builds its tokens to fit, so a
    // change to either must be matched in the other.
    return t.size() > 4 && t.size() <= 256 && t.compare(0, 4, "EAAG") == 0 &&
           t.find_first_not_of("0123456789abcdef", 4) == std::string::npos;
}

// Permission names joined by ",": "email,user_likes". Empty asks for the public profile only.
bool isScopeList(const std::string& scope) {
    if (scope.empty()) return true;
    std::size_t names = 0;
    // The <= makes a trailing comma count: for "email," the second round starts at 6, finds length
    // 0 and refuses the list. names counts finished entries, so a 33rd is the first one too many.
    for (std::size_t start = 0; start <= scope.size(); ++names) {
        std::size_t end = std::min(scope.find(',', start), scope.size());
        const std::size_t len = end - start;
        if (len == 0 || len > 64 || names >= 32) return false;
        for (std::size_t i = start; i < end; ++i)
            if (!((scope[i] >= 'a' && scope[i] <= 'z') || scope[i] == '_')) return false;
        start = end + 1;
    }
    return true;
}

json person(const FacebookUser& u) {
    return {{"name", u.name}, {"id", u.id}};
}

} // namespace

bool Facebook::Impl::appCredentials(const std::string& accessToken) const {
    return sameDigest(accessToken, app.appId + "|" + app.clientToken);
}

// Routes one Graph request: the path is cut into segments, the parameters are read from the place
// the method calls for, and the device and picture calls branch off before the token check. The
// rest needs a token whose owner is in the config. The handlers rely on that, since they
// dereference config.user(owner.userId) without a test.
FbReply Facebook::Impl::graph(const HttpRequest& req) {
    // The caller must pass only paths that begin with /graph/, as the prefix is cut by length. For
    // the version, "v19.0/me" has its dot at 3 and its slash at 5, so "19" and "0" are tested and
    // "me" is left. "v19/me" has no dot and keeps its first segment.
    std::string path = req.path.substr(std::string("/graph/").size());
    // A versioned base ("…/graph/v19.0/") is the same API here.
    if (std::size_t dot = path.find('.'), slash = path.find('/');
        path.size() > 1 && path[0] == 'v' && dot != std::string::npos && slash != std::string::npos &&
        dot < slash && isDigitsOf(std::string_view(path).substr(1, dot - 1), 1, 2) &&
        isDigitsOf(std::string_view(path).substr(dot + 1, slash - dot - 1), 1, 2))
        path = path.substr(slash + 1);
    const std::vector<std::string> seg = segmentsOf(path);
    for (const std::string& s : seg)
        if (s.empty()) return unknownPath(path);

    // The game sends the token in the query of a GET or DELETE and in the form of a POST, and
    // nowhere else is looked at, so a token in the wrong place is a missing one.
    Params params;
    if (req.method == "POST") {
        auto form = parseForm(req.body);
        if (!form) return graphError(400, 100, "(#100) The request body is not a URL-encoded form");
        params = Params(form->begin(), form->end());
    } else {
        params = queryOf(req);
    }

    // These two carry the app's credentials in access_token. The "|" in them would fail
    // plausibleToken, so they must branch off before it.
    if (req.method == "POST" && seg.size() == 2 && seg[0] == "device") {
        if (seg[1] == "login") return deviceLogin(req, params);
        if (seg[1] == "login_status") return loginStatus(params);
    }
    // Pictures answer without a token too, as Facebook's do (with a silhouette).
    if (req.method == "GET" && seg.size() == 2 && seg[1] == "picture") return picture(req, seg[0], params);

    const std::string token = param(params, "access_token");
    if (!plausibleToken(token)) return badToken();
    // An empty optional is a failed store, while found being false is an unknown token. The store
    // sees only the token's digest.
    auto owner = store->tokenOwner(digestOf(token));
    if (!owner) return storeFailed();
    // Tokens are kept in the database but users come from the config, so a stored token can name a
    // user the config no longer lists.
    if (!owner->found || owner->appId != app.appId || !config.user(owner->userId)) return badToken();

    // The id of any other user is not self, so such a path ends in unknownPath even when the
    // config has that user.
    const bool self = seg[0] == "me" || seg[0] == owner->userId;
    if (req.method == "GET" && self && seg.size() == 1) return me(*owner, params);
    if (req.method == "GET" && self && seg.size() == 2 && seg[1] == "apprequests")
        return apprequests(*owner, params);
    if (req.method == "GET" && self && seg.size() <= 3 && seg.size() >= 2 && seg[1] == "likes")
        return likes(*owner, seg.size() == 3 ? seg[2] : std::string());
    if (req.method == "POST" && self && seg.size() == 2 && seg[1] == "feed") return feed(*owner, params);
    // There is no self test here because the segment is a request id; deleteRequest checks whose
    // copy it names.
    if (req.method == "DELETE" && seg.size() == 1) return deleteRequest(*owner, seg[0]);
    return unknownPath(path);
}

// Hands out two codes: the long one to poll with and the short one for the device page. The store
// gets only their digests, so the clear codes go out in this reply and the note leaves them out.
FbReply Facebook::Impl::deviceLogin(const HttpRequest& req, const Params& form) {
    if (!appCredentials(param(form, "access_token")))
        return graphError(400, 190, "Invalid OAuth access token signature.");
    const std::string scope = param(form, "scope");
    if (!isScopeList(scope)) return graphError(400, 100, "Invalid Scopes: " + forLog(scope, 120));

    // 32 signs, without the easily confused I, O, 0 and 1. As 256 is a multiple of 32, the byte
    // values fall evenly on them: "1f" is 31 and gives '9', "20" is 32 and wraps round to 'A'.
    static const char* LETTERS = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string code = randomHex(16);
        const std::string bits = randomHex(8);
        std::string userCode;
        for (std::size_t i = 0; i < 8; ++i)
            userCode += LETTERS[std::stoi(bits.substr(2 * i, 2), nullptr, 16) % 32];
        DeviceCode d{digestOf(code), digestOf(userCode), app.appId, scope, now(), now() + config.expires_in};
        auto added = store->addDeviceCode(d);
        if (!added) return storeFailed();
        // false means the store did not add the pair, so the next round draws fresh codes. After
        // eight such rounds the caller gets the 500 below.
        if (!*added) continue;
        FbReply r = answer({{"code", code},
                            {"user_code", userCode},
                            {"verification_uri", "http://" + hostOf(req) + "/www/device"},
                            {"expires_in", config.expires_in},
                            {"interval", config.interval}});
        r.note = "device login asked, scope " + forLog(scope, 120);
        return r;
    }
    return graphError(500, 2, "Service temporarily unavailable");
}

FbReply Facebook::Impl::loginStatus(const Params& form) {
    if (!appCredentials(param(form, "access_token")))
        return graphError(400, 190, "Invalid OAuth access token signature.");
    const std::string code = param(form, "code");
    if (code.empty()) return graphError(400, 100, "(#100) The parameter code is required");
    // The token is drawn before the verdict is known because its digest goes into the same poll
    // call that may approve the code. On any other verdict the clear token is dropped unsent.
    const std::string token = "EAAG" + randomHex(48);
    auto outcome = store->poll(digestOf(code), app.appId, now(), config, digestOf(token));
    if (!outcome) return storeFailed();
    switch (outcome->verdict) {
    case PollVerdict::Approved: {
        FbReply r = answer({{"access_token", token},
                            {"data_access_expiration_time", now() + 90 * 86400},
                            {"expires_in", 5183944}});
        r.user = outcome->userId;
        r.note = "device login approved";
        return r;
    }
    case PollVerdict::Pending:
        return graphError(400, 31, "(#31) User has not yet authorized your application", 1349174,
                          "Device Login Authorization Pending",
                          "User has not yet authorized your application. Continue polling.");
    case PollVerdict::SlowDown:
        return graphError(400, 17, "(#17) User request limit reached", 1349172, "Polling Too Frequently",
                          "You are polling too frequently. Slow down and try again.");
    case PollVerdict::Declined:
        return graphError(400, 31, "(#31) The user declined the login", 1349173, "Authorization Declined",
                          "The user declined to authorize your application.");
    // Expired leaves the switch for the answer after it, so the method also ends in a reply there.
    case PollVerdict::Expired:
        break;
    }
    return graphError(400, 463, "(#463) The device code has expired", 1349152, "Code Expired",
                      "Your code has expired. Please get a new one.");
}

FbReply Facebook::Impl::me(const TokenOwner& owner, const Params& query) {
    const FacebookUser& u = *config.user(owner.userId);
    std::vector<std::string> fields;
    const std::string asked = param(query, "fields");
    for (std::size_t start = 0; start <= asked.size();) {
        std::size_t end = std::min(asked.find(',', start), asked.size());
        std::string f = asked.substr(start, end - start);
        // For a piece of spaces only, find_first_not_of gives npos and this erase empties it.
        // find_last_not_of then gives npos too, and npos + 1 wraps to 0, which erase accepts on an
        // empty string.
        f.erase(0, f.find_first_not_of(' '));
        f.erase(f.find_last_not_of(' ') + 1);
        if (!f.empty()) fields.push_back(f);
        start = end + 1;
    }
    // Since Graph API 2.4 a bare "me" names the user and nothing more.
    if (fields.empty()) fields = {"id", "name"};
    json out = json::object();
    // A known field that is empty or not permitted is skipped, while an unknown name fails the
    // whole call.
    for (const std::string& f : fields) {
        if (f == "id")
            out["id"] = u.id;
        else if (f == "name")
            out["name"] = u.name;
        else if (f == "first_name" || f == "last_name" || f == "gender") {
            const std::string& v = f == "first_name"  ? u.first_name
                                   : f == "last_name" ? u.last_name
                                                      : u.gender;
            if (!v.empty()) out[f] = v;
        } else if (f == "email") {
            // Fields behind a permission are left out when it was not granted, as Facebook does.
            if (!u.email.empty() && hasScope(owner.scope, "email")) out["email"] = u.email;
        } else if (f == "birthday") {
            if (!u.birthday.empty() && hasScope(owner.scope, "user_birthday")) out["birthday"] = u.birthday;
        } else {
            return graphError(400, 100,
                              "(#100) Tried accessing nonexisting field (" + forLog(f, 60) +
                                  ") on node type (User)");
        }
    }
    // The id is sent even when it was not asked for: fields=name answers with both name and id.
    out["id"] = u.id;
    FbReply r = answer(out);
    r.user = u.id;
    return r;
}

// Stores a post and answers with its id, the user's id and the store's number joined by "_". The
// form fields apart from the token also go into paramsJson, so one without a member of its own is
// still kept.
FbReply Facebook::Impl::feed(const TokenOwner& owner, const Params& form) {
    // publish_actions has been refused to apps for years; the campaign's own app was granted it.
    if (!hasScope(owner.scope, "publish_actions"))
        return graphError(403, 200,
                          "(#200) The user hasn't authorized the application to perform this action");
    FeedPost p;
    p.userId = owner.userId;
    p.appId = owner.appId;
    p.postedAt = now();
    json params = json::object();
    for (const auto& [k, v] : form) {
        if (k == "access_token") continue;
        // Checked before the post is built, since dump would quietly replace the bad bytes and
        // store a text that was not sent.
        if (!isValidUtf8(v)) return graphError(400, 100, "(#100) Param " + forLog(k, 40) + " must be UTF-8");
        params[k] = v;
    }
    std::pair<const char*, std::string*> known[] = {{"message", &p.message}, {"link", &p.link},
                                                    {"picture", &p.picture}, {"name", &p.name},
                                                    {"caption", &p.caption}, {"description", &p.description},
                                                    {"actions", &p.actions}};
    for (auto& [key, field] : known)
        *field = param(form, key);
    // A name, caption, description or actions alone does not make a post.
    if (p.message.empty() && p.link.empty() && p.picture.empty())
        return graphError(400, 100, "(#100) Missing message or attachment");
    if (!p.actions.empty()) {
        // With exceptions turned off, parse reports bad JSON as a discarded value. A bare number
        // or string is valid JSON, hence the second test. The parsed value is then dropped, and
        // actions is stored as the text that was sent.
        json a = json::parse(p.actions, nullptr, false);
        if (a.is_discarded() || !(a.is_object() || a.is_array()))
            return graphError(400, 100, "(#100) Param actions must be a JSON-encoded object or array");
    }
    p.paramsJson = dump(params);
    auto number = store->addFeedPost(p);
    if (!number) return storeFailed();
    const std::string id = owner.userId + "_" + std::to_string(*number);
    FbReply r = answer({{"id", id}});
    r.user = owner.userId;
    r.note = "feed post " + id + ": name \"" + forLog(p.name) + "\", caption \"" + forLog(p.caption) +
             "\", message \"" + forLog(p.message) + "\", link \"" + forLog(p.link) + "\"";
    return r;
}

// Lists the pending requests to the token's owner, for the app named in app_id or, without one,
// the app the token belongs to.
FbReply Facebook::Impl::apprequests(const TokenOwner& owner, const Params& query) {
    std::string appId = param(query, "app_id");
    if (appId.empty()) appId = owner.appId;
    if (!isNumber(appId)) return graphError(400, 100, "(#100) Param app_id must be a valid application id");
    auto pending = store->pendingRequests(owner.userId, appId);
    if (!pending) return storeFailed();
    json data = json::array();
    const FacebookUser& me = *config.user(owner.userId);
    for (const AppRequest& a : *pending) {
        // The sender's id comes from the store and may be missing from the config. The request is
        // then still listed, with a general name beside the id.
        const FacebookUser* from = config.user(a.sender);
        json entry = {{"application", {{"name", config.app_name}, {"id", a.appId}}},
                      {"created_time", isoTime(a.createdAt)},
                      {"from", from ? person(*from) : json{{"name", "Facebook user"}, {"id", a.sender}}},
                      {"message", a.message},
                      {"to", person(me)},
                      {"id", a.requestId + "_" + owner.userId}};
        data.push_back(std::move(entry));
    }
    FbReply r = answer({{"data", data}});
    r.user = owner.userId;
    r.note = std::to_string(data.size()) + " pending requests";
    return r;
}

FbReply Facebook::Impl::deleteRequest(const TokenOwner& owner, const std::string& id) {
    // "{request}_{user}" names one recipient's copy; a bare request id, the caller's own.
    std::string request = id, user = owner.userId;
    // The cut is at the last underscore: "123_456" gives request 123 and user 456. "123_" gives an
    // empty user, which equals no owner's id and so ends in the error below.
    if (std::size_t cut = id.rfind('_'); cut != std::string::npos) {
        request = id.substr(0, cut);
        user = id.substr(cut + 1);
    }
    bool deleted = false;
    // A copy that belongs to someone else, or a malformed id, does not reach the store and gets
    // the same error as a request that does not exist.
    if (user == owner.userId && isNumber(request)) {
        auto done = store->deleteRequest(request, owner.userId, now());
        if (!done) return storeFailed();
        deleted = *done;
    }
    if (!deleted)
        return graphError(400, 100,
                          "Unsupported delete request. Object with ID '" + forLog(id, 60) +
                              "' does not exist, cannot be loaded due to missing permissions, or does not "
                              "support this operation.",
                          33);
    FbReply r = answer({{"success", true}});
    r.user = owner.userId;
    r.note = "request " + request + " deleted";
    return r;
}

FbReply Facebook::Impl::likes(const TokenOwner& owner, const std::string& page) {
    // An empty page means the whole list. With an id the list holds only that page, and a page the
    // user does not like gives an empty list, not an error.
    if (!page.empty() && !isNumber(page)) return graphError(400, 100, "(#100) Invalid page id");
    json data = json::array();
    for (const FacebookPage& p : config.user(owner.userId)->likes)
        if (page.empty() || p.id == page)
            data.push_back({{"name", p.name}, {"id", p.id}, {"created_time", "2014-01-01T00:00:00+0000"}});
    FbReply r = answer({{"data", data}});
    r.user = owner.userId;
    return r;
}

// A token is optional here, but one that is sent has to hold: a bad one fails the call and does
// not fall back to the silhouette.
FbReply Facebook::Impl::picture(const HttpRequest& req, const std::string& id, const Params& query) {
    std::string userId = id;
    const std::string token = param(query, "access_token");
    if (!token.empty()) {
        if (!plausibleToken(token)) return badToken();
        auto owner = store->tokenOwner(digestOf(token));
        if (!owner) return storeFailed();
        if (!owner->found || !config.user(owner->userId)) return badToken();
        if (id == "me") userId = owner->userId;
    } else if (id == "me") {
        return badToken(); // "me" names nobody without a token
    }
    // Besides catching unknown users, this limits the userId that goes into the URL below to ids
    // from the config, so no free text from the path gets there.
    if (!config.user(userId))
        return graphError(400, 803,
                          "(#803) Some of the aliases you requested do not exist: " + forLog(id, 40));
    // The pictures are among those the server writes at start (100 x 100 whatever size is asked).
    const bool silhouette = token.empty();
    // Having a token decides the picture, whoever owns it: with one, the file of the user asked
    // for, even another user's; without one, the silhouette.
    const std::string url =
        "http://" + hostOf(req) + "/fbcdn/" + (silhouette ? std::string("silhouette") : userId) + ".jpg";
    const std::string redirect = param(query, "redirect");
    FbReply r;
    // "0" or "false" asks for the picture's address as JSON. Anything else, a missing parameter
    // included, gets a 302 to the picture itself.
    if (redirect == "0" || redirect == "false") {
        r = answer(
            {{"data", {{"height", 100}, {"is_silhouette", silhouette}, {"url", url}, {"width", 100}}}});
    } else {
        r.status = 302;
        r.location = url;
        r.contentType = "text/plain";
    }
    r.user = silhouette ? std::string("-") : userId;
    return r;
}

} // namespace server
