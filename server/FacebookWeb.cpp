// Facebook's web pages as the development server plays them: the app-request dialog, which sends the
// browser back to the game's loopback listener, and the device page, where a login code is approved.
#include "server/FacebookImpl.h"
#include "server/Markup.h"

#include <set>

namespace server {

namespace {

// The title is escaped here but the body goes in as it is, so each caller must pass any outside
// text in it through htmlEscape first.
FbReply page(int status, const std::string& title, const std::string& body) {
    FbReply r;
    r.status = status;
    r.contentType = "text/html; charset=UTF-8";
    r.body = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
             htmlEscape(title) +
             "</title><style>body{font-family:sans-serif;max-width:32em;margin:2em auto;padding:0 1em;"
             "color:#1c1e21}h1{font-size:1.3em;color:#1877f2}ul{list-style:none;padding:0}li{padding:.3em 0}"
             "button{font-size:1em;padding:.4em 1.2em;margin-right:.5em}.note{color:#b00020}</style></head>"
             "<body>\n" +
             body + "\n</body></html>\n";
    return r;
}

// The reason is shown to the visitor, while the note travels only in the reply's note field and
// does not appear on the page.
FbReply errorPage(int status, const std::string& why, const std::string& note) {
    FbReply r = page(status, "Error",
                     "<h1>Sorry, something went wrong.</h1><p class=\"note\" id=\"error\">" +
                         htmlEscape(why) + "</p>");
    r.note = note;
    return r;
}

// Facebook sends the browser only to addresses the app has registered; the game's are its own
// listeners on this machine, so only loopback addresses are registered here. No user part, no
// fragment, nothing that could break the Location header.
bool loopbackRedirect(const std::string& uri) {
    if (uri.size() > 2000) return false;
    std::string_view rest = uri;
    bool scheme = false;
    for (std::string_view s : {"http://", "https://"})
        if (rest.substr(0, s.size()) == s) rest.remove_prefix(s.size()), scheme = true;
    if (!scheme) return false;
    bool host = false;
    for (std::string_view h : {"127.0.0.1", "localhost", "[::1]"})
        if (rest.substr(0, h.size()) == h) rest.remove_prefix(h.size()), host = true;
    if (!host) return false;
    if (!rest.empty() && rest[0] == ':') {
        std::size_t end = std::min(rest.find('/'), rest.size());
        const std::string_view digits = rest.substr(1, end - 1);
        // The length limit comes before stoi, so the conversion can neither throw nor overflow. An
        // empty port fails too; 65535 passes and 65536 does not.
        if (!isDigitsOf(digits, 1, 5) || std::stoi(std::string(digits)) > 65535) return false;
        rest.remove_prefix(end);
    }
    if (!rest.empty() && rest[0] != '/') return false;
    // Spaces, quotes, backslashes, control characters and "#" are absent from this list. Without a
    // fragment, withQuery can append to the end of the address.
    static constexpr std::string_view ALLOWED =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
        "-._~!$&'()*+,;=:@%/?";
    return rest.find_first_not_of(ALLOWED) == std::string_view::npos;
}

// Expects a query that is already percent-encoded and an address without a fragment. "/cb" becomes
// "/cb?request=1", "/cb?x=1" becomes "/cb?x=1&request=1", and an address ending in "?" or "&" gets
// no second separator.
std::string withQuery(const std::string& uri, const std::string& query) {
    if (uri.find('?') == std::string::npos) return uri + "?" + query;
    if (uri.back() == '?' || uri.back() == '&') return uri + query;
    return uri + "&" + query;
}

// Codes are shown in capitals; people type them in any case, sometimes with a dash or spaces.
std::string foldCode(const std::string& typed) {
    // "ab-12 cd" becomes "AB12CD". An empty result means there is no usable code. The digest is
    // taken of this folded form, so changing the folding would stop typed codes from matching
    // stored digests.
    std::string out;
    for (char c : typed) {
        if (c == '-' || c == ' ') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // The length is tested before appending, so sixteen characters are kept and a seventeenth
        // voids the whole code instead of being cut off. Dashes and spaces do not count.
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) || out.size() >= 16) return {};
        out += c;
    }
    return out;
}

} // namespace

const FacebookUser& Facebook::Impl::browserUser() {
    // A failed read, no login so far and a user the campaign does not know all end in the same
    // fallback.
    if (auto last = store->lastLoginUser(); last)
        if (const FacebookUser* u = config.user(*last)) return *u;
    // The result is dereferenced directly, so login_as must name a user that config.user can find.
    return *config.user(config.login_as);
}

namespace {

// Both handlers fill this by position, so the order of the first four fields must match their
// initialisers.
struct DialogArgs {
    std::string appId, title, message, redirect, from;
};

// Builds the form for the first showing and for the repeat when no friend was ticked; the note is
// what differs. Titles, messages and addresses come from the request, so each value is escaped
// where it enters the markup.
std::string dialogForm(const FacebookConfig& config, const FacebookUser& from, const DialogArgs& a,
                       const std::string& note) {
    std::string b = "<h1 id=\"title\">" + htmlEscape(a.title.empty() ? "Send requests" : a.title) + "</h1>\n";
    b += "<p id=\"from\">Sending as <b>" + htmlEscape(from.name) + "</b></p>\n";
    b += "<p id=\"message\">" + htmlEscape(a.message) + "</p>\n";
    if (!note.empty()) b += "<p class=\"note\" id=\"note\">" + htmlEscape(note) + "</p>\n";
    b += "<form method=\"post\" action=\"/www/dialog/apprequests\" id=\"dialog\">\n";
    // The server remembers nothing between showing the dialog and its submission, so the hidden
    // fields carry everything dialogSend needs, including the user shown as sender.
    for (auto [name, value] :
         {std::pair{"app_id", &a.appId}, std::pair{"title", &a.title}, std::pair{"message", &a.message},
          std::pair{"redirect_uri", &a.redirect}, std::pair{"from", &from.id}})
        b += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + htmlEscape(*value) +
             "\">\n";
    b += "<ul id=\"friends\">\n";
    // The sender is left out of the list, in step with dialogSend, which refuses a request to
    // oneself.
    for (const FacebookUser& u : config.users)
        if (u.id != from.id)
            b += "<li><label><input type=\"checkbox\" name=\"to\" value=\"" + htmlEscape(u.id) +
                 "\" id=\"to_" + htmlEscape(u.id) + "\"> " + htmlEscape(u.name) + "</label></li>\n";
    b += "</ul>\n<button type=\"submit\" name=\"send\" value=\"1\" id=\"send\">Send</button>"
         "<button type=\"submit\" name=\"cancel\" value=\"1\" id=\"cancel\">Cancel</button>\n</form>";
    return b;
}

} // namespace

FbReply Facebook::Impl::dialogPage(const HttpRequest& req) {
    const Params q = queryOf(req);
    DialogArgs a{param(q, "app_id"), param(q, "title"), param(q, "message"), param(q, "redirect_uri")};
    if (a.appId != app.appId) return errorPage(400, "The app ID is not valid.", "dialog: unknown app");
    // A refused address gets an error page here, never a redirect, not even one that carries the
    // error.
    if (!loopbackRedirect(a.redirect))
        return errorPage(400, "The redirect_uri is not an address registered for this app (loopback only).",
                         "dialog: redirect_uri refused");
    const FacebookUser& from = browserUser();
    FbReply r = page(200, a.title.empty() ? "Send requests" : a.title, dialogForm(config, from, a, {}));
    r.user = from.id;
    return r;
}

FbReply Facebook::Impl::dialogSend(const HttpRequest& req) {
    const Params f = parseParams(req.body);
    // The hidden fields come back from the browser and may differ from what was shown, so the app
    // and the address are checked again.
    DialogArgs a{param(f, "app_id"), param(f, "title"), param(f, "message"), param(f, "redirect_uri")};
    if (a.appId != app.appId) return errorPage(400, "The app ID is not valid.", "dialog: unknown app");
    if (!loopbackRedirect(a.redirect))
        return errorPage(400, "The redirect_uri is not an address registered for this app (loopback only).",
                         "dialog: redirect_uri refused");
    // Sent as the user the page showed, even if another login landed in between. This Facebook has
    // no passwords: anyone who can reach the loopback port can act as any of the campaign's users.
    const FacebookUser* sender = config.user(param(f, "from"));
    if (!sender) return errorPage(400, "The request has no sender.", "dialog: unknown sender");
    const FacebookUser& from = *sender;
    FbReply r;
    r.user = from.id;
    r.status = 302;
    r.contentType = "text/plain";
    // Cancel is handled before the recipients are looked at, so it works with no friend ticked and
    // stores nothing.
    if (f.count("cancel")) {
        r.location =
            withQuery(a.redirect, "error_code=4201&error_message=User%20canceled%20the%20Dialog%20flow");
        r.note = "dialog cancelled";
        return r;
    }
    std::vector<std::string> to;
    std::set<std::string> seen;
    // A multimap keeps equal keys in the order they were inserted, and seen drops repeats:
    // recipients 7, 9, 7 become 7, 9. One unknown recipient refuses the whole request before
    // anything is stored.
    auto [begin, end] = f.equal_range("to");
    for (auto it = begin; it != end; ++it) {
        if (it->second == from.id || !config.user(it->second))
            return errorPage(400, "A request can go only to your friends.", "dialog: unknown recipient");
        if (seen.insert(it->second).second) to.push_back(it->second);
    }
    // Counted after repeats are dropped, so 50 different friends pass and 51 do not.
    if (to.size() > 50) return errorPage(400, "A request can go to at most 50 friends.", "dialog: too many");
    if (to.empty()) {
        FbReply again = page(200, a.title.empty() ? "Send requests" : a.title,
                             dialogForm(config, from, a, "Choose at least one friend."));
        again.user = from.id;
        return again;
    }
    // The redirect is completed only after the request is stored, so the game is not told of an id
    // that does not exist.
    auto id = store->addRequest(app.appId, from.id, a.message, to, now());
    if (!id) return storeFailed();
    // Encoded as a browser sends a form's brackets.
    std::string query = "request=" + *id;
    // For request 502000000000001 to users 7 and 9 this gives
    // "request=502000000000001&to%5B0%5D=7&to%5B1%5D=9". The ids go in unencoded; each has matched
    // a user of the campaign above.
    for (std::size_t i = 0; i < to.size(); ++i)
        query += "&to%5B" + std::to_string(i) + "%5D=" + to[i];
    r.location = withQuery(a.redirect, query);
    std::string list;
    for (const std::string& t : to)
        list += (list.empty() ? "" : ",") + t;
    r.note = "request " + *id + " to " + list;
    return r;
}

namespace {

// The code and the chosen user are passed in so that a failed attempt comes back filled in. If as
// matches no user, no option is marked and browsers preselect the first.
std::string deviceForm(const FacebookConfig& config, const std::string& code, const std::string& as,
                       const std::string& note) {
    std::string b = "<h1>Connect a device</h1>\n<p>Enter the code shown on your device.</p>\n";
    if (!note.empty()) b += "<p class=\"note\" id=\"note\">" + htmlEscape(note) + "</p>\n";
    b += "<form method=\"post\" action=\"/www/device\" id=\"device\">\n"
         "<p><input name=\"user_code\" id=\"user_code\" autocomplete=\"off\" maxlength=\"16\" value=\"" +
         htmlEscape(code) + "\"></p>\n<p><label>Continue as <select name=\"as\" id=\"as\">\n";
    for (const FacebookUser& u : config.users)
        b += "<option value=\"" + htmlEscape(u.id) + "\"" + (u.id == as ? " selected" : "") + ">" +
             htmlEscape(u.name) + "</option>\n";
    b += "</select></label></p>\n<button type=\"submit\" name=\"action\" value=\"approve\" id=\"approve\">"
         "Continue</button><button type=\"submit\" name=\"action\" value=\"decline\" "
         "id=\"decline\">Cancel</button>"
         "\n</form>";
    return b;
}

} // namespace

// A link may carry the code to fill in the field; an unusable one just leaves it empty. The store
// is not asked here, so a wrong code shows only once the form is sent.
FbReply Facebook::Impl::devicePage(const HttpRequest& req) {
    const Params q = queryOf(req);
    return page(200, "Connect a device",
                deviceForm(config, foldCode(param(q, "user_code")), config.login_as, {}));
}

FbReply Facebook::Impl::deviceAnswer(const HttpRequest& req) {
    const Params f = parseParams(req.body);
    const std::string code = foldCode(param(f, "user_code"));
    std::string as = param(f, "as");
    if (as.empty()) as = config.login_as;
    const FacebookUser* user = config.user(as);
    const std::string action = param(f, "action");
    // The action must be one of the two known words, so a damaged form is not mistaken for a
    // refusal, which would end the login for good.
    if (!user || (action != "approve" && action != "decline"))
        return errorPage(400, "Choose who continues, then Continue or Cancel.", "device page: bad form");
    // An empty code skips the store and reads as unknown. Otherwise only the digest of the folded
    // code is passed on.
    auto verdict = code.empty() ? std::optional(PageVerdict::Unknown)
                                : store->answerOnPage(digestOf(code), user->id, action == "approve", now());
    if (!verdict) return storeFailed();
    // Wrong, expired and already answered codes share one message. The form returns with the
    // folded code and the same user selected.
    if (*verdict == PageVerdict::Unknown) {
        FbReply r = page(400, "Connect a device",
                         deviceForm(config, code, as,
                                    "That code is not valid or has expired. Check the code "
                                    "on your device and try again."));
        r.note = "device page: no such code waiting";
        return r;
    }
    // The reply's user stays at its default, since nobody was logged in.
    if (*verdict == PageVerdict::Declined) {
        FbReply r = page(200, "Cancelled",
                         "<h1 id=\"result\">Login cancelled</h1><p>Your device was not connected.</p>");
        r.note = "device login declined on the page";
        return r;
    }
    // The device has no token yet at this point: its next counted poll finds the approval and
    // stores one. Until then browserUser still gives the earlier user.
    FbReply r = page(200, "Success",
                     "<h1 id=\"result\">Success!</h1><p>You are logged in as <b>" + htmlEscape(user->name) +
                         "</b>. Return to your device to continue.</p>");
    r.user = user->id;
    r.note = "device login approved on the page";
    return r;
}

} // namespace server
