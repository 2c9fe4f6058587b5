#pragma once
// Inside the development server's Facebook: shared by its Graph API (FacebookGraph.cpp) and its
// web pages (FacebookWeb.cpp).
#include "server/Facebook.h"
#include "server/FacebookStore.h"
#include "server/Http.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// One parameter may come several times (a browser sends "to" once per ticked box).
using Params = std::multimap<std::string, std::string, std::less<>>;

struct FbReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json; charset=UTF-8";
    std::string location; // a redirect's target
    int retryAfter = 0;   // seconds, for a 503
    std::string user = "-";
    std::string note;
};

// "k=v&k=v" with "+" and "%XX" decoded, every pair kept; a broken escape stays as written.
Params parseParams(std::string_view text);
std::string param(const Params& p, std::string_view key);
// The query of the request target, decoded.
Params queryOf(const HttpRequest& req);
bool isDigitsOf(std::string_view s, std::size_t minLen, std::size_t maxLen);
// "127.0.0.1:PORT" or "localhost:PORT" as the client named this server, for addresses handed back.
std::string hostOf(const HttpRequest& req);
std::string randomHex(std::size_t bytes);
std::string digestOf(const std::string& secret);
std::string isoTime(std::int64_t seconds);
bool hasScope(const std::string& scope, std::string_view permission);
// Printable, single-line, at most maxBytes (cut on a character boundary): fit for the log.
std::string forLog(std::string_view text, std::size_t maxBytes = 60);

struct Facebook::Impl {
    FacebookConfig config;
    FacebookApp app;
    std::function<std::int64_t()> clock;
    std::unique_ptr<FacebookStore> store;

    std::int64_t now() const { return clock(); }
    FbReply storeFailed();

    // --- Graph API (FacebookGraph.cpp) ---
    FbReply graph(const HttpRequest& req);
    FbReply deviceLogin(const HttpRequest& req, const Params& form);
    FbReply loginStatus(const Params& form);
    FbReply me(const TokenOwner& owner, const Params& query);
    FbReply feed(const TokenOwner& owner, const Params& form);
    FbReply apprequests(const TokenOwner& owner, const Params& query);
    FbReply deleteRequest(const TokenOwner& owner, const std::string& id);
    FbReply likes(const TokenOwner& owner, const std::string& page);
    FbReply picture(const HttpRequest& req, const std::string& id, const Params& query);
    bool appCredentials(const std::string& accessToken) const;

    // --- web pages (FacebookWeb.cpp) ---
    FbReply dialogPage(const HttpRequest& req);
    FbReply dialogSend(const HttpRequest& req);
    FbReply devicePage(const HttpRequest& req);
    FbReply deviceAnswer(const HttpRequest& req);
    // Who the browser is logged in to Facebook as: the user of the latest approved login, else login_as.
    const FacebookUser& browserUser();
};

} // namespace server
