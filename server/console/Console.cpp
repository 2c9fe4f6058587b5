/*
 * Serves the operators' web console under /console: login, campaign settings, a week's figures and
 * CSV export, members, pictures and the audit log. A request comes in through the HTTP front or
 * Console::serve(), and both lead to Impl::serve(), which fills a thread-local context and calls
 * route(). There the session cookie is checked and, for a POST, the form's token, before the page
 * method found in the router runs. Page methods take their input from that context, call the
 * ConsoleStore and write the answer back through it. A change that succeeds ends in a redirect,
 * whose query can carry the notice the next page shows.
 */
#include "server/console/Console.h"

#include "server/Form.h"
#include "server/Pictures.h"
#include "server/console/ConsoleStore.h"
#include "server/console/Html.h"
#include "server/console/LiveCampaign.h"
#include "server/console/Multipart.h"
#include "server/console/PictureUpload.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

namespace server {

namespace {

using html::esc;
using html::urlEncode;

// The browser holds the raw session token in this cookie, while the store is given only its
// digest.
constexpr const char* SESSION_COOKIE = "tw_console";
// Pairs with the hidden "login" field of the login form; login() goes on only when the two are the
// same.
constexpr const char* LOGIN_COOKIE = "tw_login";
// Both the page size and the unit of the offset in weekPage(): page 3 starts at row (3 - 1) * 50 =
// 100.
constexpr std::int64_t RANKING_ROWS = 50;
// Plays per grant at most. The form shows it as the field's maximum and grant() checks it again,
// since a POST need not come from that form.
constexpr std::int64_t MAX_GRANT = 1000;

// The reasons a report is refused for, in the order the week page lists them.
constexpr std::pair<const char*, const char*> REASONS[] = {
    {"wrong-key", "wrong key"}, {"wrong-total", "wrong total"}, {"bad-detail", "detail does not add up"},
    {"stale", "stale"},         {"replayed", "replayed"},       {"no-ticket", "no ticket"},
    {"expired", "expired"},     {"blocked", "blocked"},         {"closed", "campaign closed"},
};

// A code that is not in REASONS comes back unchanged, so the result can be text from the database
// and callers must escape it.
std::string reasonLabel(const std::string& code) {
    for (const auto& [c, label] : REASONS)
        if (code == c) return label;
    return code;
}

// One cookie's value from the Cookie header, "" when absent.
std::string cookie(const HttpRequest& req, std::string_view name) {
    // The loop below works with views into this copy, so it has to live until the value has been
    // copied out.
    const std::string all = req.header("Cookie");
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = all.find(';', at);
        if (end == std::string::npos) end = all.size();
        std::string_view pair = std::string_view(all).substr(at, end - at);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        // The "=" must follow the name directly, so "tw_console2=x" does not pass for
        // "tw_console"; the size test comes first because it keeps the index inside the pair. When
        // a name occurs twice, the first one is taken.
        if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
        at = end + 1;
    }
    return {};
}

// The query of a target as a form; an unreadable one counts as empty.
Form queryOf(const HttpRequest& req) {
    // A target without "?" and one that ends in it both give an empty form, so handlers need not
    // tell them apart.
    const std::size_t q = req.target.find('?');
    if (q == std::string::npos || q + 1 >= req.target.size()) return {};
    auto f = parseForm(std::string_view(req.target).substr(q + 1));
    return f ? *f : Form{};
}

// An absent field and an empty one both read as "". This is why an unticked checkbox, which
// browsers do not send, simply reads as not "1".
std::string value(const Form& f, std::string_view key) {
    auto it = f.find(key);
    return it == f.end() ? std::string() : it->second;
}

// An address in its one written form ("::ffff:10.0.0.1" is "10.0.0.1"), or "" when it is none.
std::string normalAddress(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // INET6_ADDRSTRLEN counts the terminating zero, so text of that length or more cannot be an
    // address and is turned away before parsing. The copy that follows is needed because inet_pton
    // wants a zero-terminated string, which a view does not promise.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return {};
    const std::string s(text);
    char out[INET6_ADDRSTRLEN];
    in_addr v4{};
    if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) return ::inet_ntop(AF_INET, &v4, out, sizeof out);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, s.c_str(), &v6) != 1) return {};
    // An IPv4 client on an IPv6 socket shows up as ::ffff:a.b.c.d, with the four IPv4 bytes at
    // positions 12 to 15. Reducing it to the IPv4 form lets one client have one spelling in the
    // login counts and match a proxy listed as plain IPv4.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, &v6.s6_addr[12], 4);
        return ::inet_ntop(AF_INET, &v4, out, sizeof out);
    }
    return ::inet_ntop(AF_INET6, &v6, out, sizeof out);
}

} // namespace

std::string clientAddress(const HttpRequest& req, const std::vector<std::string>& trustedProxies) {
    auto trusted = [&](const std::string& a) {
        return std::find(trustedProxies.begin(), trustedProxies.end(), a) != trustedProxies.end();
    };
    std::string address = normalAddress(req.peerAddress);
    if (address.empty()) return "unknown";
    // A peer that is no listed proxy is the client itself, and its X-Forwarded-For header is not
    // looked at.
    if (!trusted(address)) return address;
    // Each proxy appends the address it took the request from, so only the entries at the right,
    // up to the first one no trusted proxy wrote, say anything; what is left of it the client wrote.
    std::vector<std::string_view> entries;
    for (const auto& [name, value] : req.headers) {
        // Header names ignore case, and the header may occur several times; the entries of all of
        // them are joined in the order the request holds them.
        if (name.size() != 15 || ::strncasecmp(name.c_str(), "X-Forwarded-For", 15) != 0) continue;
        std::string_view rest = value;
        for (;;) {
            const std::size_t comma = rest.find(',');
            // Without a further comma substr takes all that is left. Empty entries are kept too,
            // so a header that ends in a comma gives "malformed" below.
            entries.push_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        address = normalAddress(*it);
        if (address.empty()) return "malformed";
        if (!trusted(address)) return address;
    }
    // Reached when each entry was a listed proxy, which gives the leftmost one, or when there was
    // no entry at all, which gives the peer.
    return address;
}

namespace {

// The limit is in bytes, not characters: a Thai letter takes three bytes in UTF-8, so 200 bytes
// hold 66 of them.
bool cleanText(const std::string& s, std::size_t maxBytes) {
    return !s.empty() && s.size() <= maxBytes && isValidUtf8(s) && !hasControl(s);
}

std::string number(std::int64_t n) {
    return std::to_string(n);
}

} // namespace

// Holds everything behind Console. Members are destroyed in reverse order, so the front goes
// before the router, the store and the options its requests use. The front is null until start();
// serve() works without it.
struct Console::Impl {
    ConsoleOptions options;
    ConsoleStore store;
    HttpRouter router;
    std::unique_ptr<HttpFront> front;
    int port = 0;

    // What one request knows of its operator, on the loop thread that serves it.
    struct Context {
        // Both pointers belong to the caller of serve() and are good only until it returns.
        const HttpRequest* req = nullptr;
        HttpResponse* res = nullptr;
        // An empty name means that nobody is logged in; the log line then shows "-" for the
        // operator.
        OperatorSession session;
        // Set by authenticate() from the session cookie, and what logout() uses to close the right
        // session.
        std::string digest;
        // The query is read for each request. The form is filled by readForm(), so only for a POST
        // of a logged-in operator; login() parses its body on its own because there is no session
        // yet.
        Form query, form;
        std::vector<FormPart> parts;
    };
    // One per thread, so requests served on several threads at once do not see each other's
    // operator or form. A page method must therefore do all its work on the thread that called it,
    // before it returns.
    static thread_local Context ctx;

    // The options must be declared before the store, because the store is built from
    // options.store, and that pointer must not be null.
    explicit Impl(ConsoleOptions o) : options(std::move(o)), store(*options.store) {
        // Rewrites each proxy in the form clientAddress() compares with. An entry that is no
        // address stays as written and matches nothing.
        for (std::string& a : options.trustedProxies)
            if (std::string n = normalAddress(a); !n.empty()) a = n;
    }

    // Time in seconds from the clock in the options. Session lifetimes and the lockout window are
    // reckoned from it, so a clock set by the caller moves all of them together.
    std::int64_t now() const { return options.clock(); }

    // --- answers ---

    void securityHeaders(HttpResponse& res) {
        // With 'none' as the default and no script-src, browsers run no script on these pages, and
        // inline styles are refused as well. Styles have to go in /console/style.css, and a page
        // that needs another kind of source needs a change here first.
        res.setHeader("Content-Security-Policy",
                      "default-src 'none'; style-src 'self'; img-src 'self'; "
                      "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
        res.setHeader("X-Frame-Options", "DENY");
        res.setHeader("X-Content-Type-Options", "nosniff");
        res.setHeader("Referrer-Policy", "no-referrer");
        // Pages show members' names and phone numbers: no cache keeps a copy.
        res.setHeader("Cache-Control", "no-store");
    }

    // The body is taken as finished markup, so callers escape each value before it gets here. The
    // session's name and form token are passed to the page frame too, which is why loginPage()
    // empties the session before it calls this.
    void show(const std::string& title, const std::string& body, int status = 200) {
        ctx.res->status = status;
        ctx.res->setContent(html::page({title, ctx.session.name, ctx.session.csrf}, body),
                            "text/html; charset=utf-8");
    }
    // Status 303 makes the browser fetch the target with GET, so reloading the page after a grant
    // does not grant again. The target goes into the header as it is; callers encode the variable
    // parts.
    void redirect(const std::string& to) {
        ctx.res->status = 303;
        ctx.res->setHeader("Location", to);
        ctx.res->setContent("", "text/plain");
    }
    // The cause goes to the log and the operator sees only a general message. Callers return
    // straight after it, since it writes the whole answer.
    void storeFailed() {
        options.log("console: store failed: " + store.lastError());
        show("Store unavailable", "<p class=\"error\">The database did not answer. Try again.</p>", 503);
    }
    void notFound(const std::string& what) {
        show("Not found", "<p class=\"error\">" + esc(what) + "</p>", 404);
    }
    // Shows the outcome that a redirect carried in its query; nothing about it is kept on the
    // server. The text comes from the URL, hence the escaping.
    static std::string notice(const Form& q) {
        const std::string done = value(q, "done"), error = value(q, "error");
        std::string out;
        if (!done.empty()) out += "<p class=\"notice\" id=\"notice\">" + esc(done) + "</p>";
        if (!error.empty()) out += "<p class=\"error\" id=\"error\">" + esc(error) + "</p>";
        return out;
    }

    // --- login and sessions ---

    std::string hashOf(const std::string& name) {
        // Operators in the file come first, so an account of the same name in the database is not
        // consulted. When the store gives no hash the result is "", which login() handles as a
        // failed login.
        for (const OperatorAccount& a : options.file.operators)
            if (a.name == name) return a.passwordHash;
        auto h = store.operatorHash(name);
        return h ? *h : std::string();
    }

    void loginPage(const std::string& message, int status) {
        // The login form's own token, matched against a cookie: a page elsewhere cannot log a browser
        // into an account of its choosing.
        const std::string token = newToken();
        // Each display of the form sets a new token, so a login form opened earlier in another tab
        // no longer matches. After 3600 seconds the cookie is gone, and a form left open that long
        // has to be loaded again.
        ctx.res->setHeader("Set-Cookie", std::string(LOGIN_COOKIE) + "=" + token +
                                             "; Path=/console; HttpOnly; SameSite=Strict; Max-Age=3600");
        ctx.session = {};
        std::string body;
        if (!message.empty()) body += "<p class=\"error\" id=\"error\">" + esc(message) + "</p>";
        body +=
            "<form method=\"post\" action=\"/console/login\"><input type=\"hidden\" name=\"login\" value=\"" +
            token +
            "\"><fieldset><p><label>Name <input name=\"name\" id=\"name\" autocomplete=\"username\" "
            "required></label></p><p><label>Password <input type=\"password\" name=\"password\" "
            "id=\"password\" autocomplete=\"current-password\" required></label></p>"
            "<p><button id=\"signin\">Log in</button></p></fieldset></form>";
        show("Log in", body, status);
    }

    // The order matters: the form's token first, so that a stale form is not counted as a failed
    // login; then the lockout, so that a locked account costs no password hashing; then the
    // password; and only after that a session.
    void login() {
        auto form = parseForm(ctx.req->body);
        if (!form) return loginPage("Log in again.", 400);
        const std::string name = value(*form, "name"), password = value(*form, "password");
        if (!sameToken(value(*form, "login"), cookie(*ctx.req, LOGIN_COOKIE)))
            return loginPage("The login form expired; log in again.", 403);
        const std::string address = clientAddress(*ctx.req, options.trustedProxies);
        // Names are free text from anyone: only a well-formed one is counted or logged as itself.
        const std::string account = isOperatorName(name) ? name : "(malformed)";
        // Asks for the failures of the last windowS seconds: with a window of 900 and a clock at
        // 10000, those since 9100. No answer from the store ends the login, so the lockout is not
        // skipped when the database is away.
        auto failures = store.loginFailures(account, address, now() - options.lockout.windowS);
        if (!failures) return storeFailed();
        // Zero means not locked; any other value is the time the lock ends, which the page shows.
        if (const std::int64_t until = lockedUntil(*failures, options.lockout, now())) {
            options.log("console: login locked for " + account + " from " + address);
            return loginPage("Too many failed logins. Try again after " + html::when(until) + " UTC.", 429);
        }
        // A malformed name is not looked up at all. It gets an empty hash and so takes the path of
        // an unknown name.
        const std::string hash = account == name ? hashOf(name) : std::string();
        if (hash.empty() || !verifyPassword(hash, password)) {
            // An unknown name costs the same time as a wrong password.
            if (hash.empty()) verifyPassword(dummyHash(), password);
            store.recordLoginFailure(account, address, now());
            store.audit(account, "failed login", "from " + address, now());
            options.log("console: failed login for " + account + " from " + address);
            // One message for both cases, so the answer does not tell whether the name exists.
            return loginPage("Wrong name or password.", 401);
        }
        store.clearLoginFailures(account);
        // Two separate secrets: the first goes to the browser as a cookie and is stored as a
        // digest, the second is stored with the session and put into each form, where readForm()
        // expects it back.
        const std::string token = newToken(), csrf = newToken();
        // The end of the session is fixed here and use does not extend it; the idle limit is a
        // second one, which authenticate() passes along. The cookie is set only once the session
        // is stored.
        if (!store.openSession(tokenDigest(token), name, csrf, now(), now() + options.sessions.lifetimeS))
            return storeFailed();
        ctx.res->setHeader("Set-Cookie", std::string(SESSION_COOKIE) + "=" + token +
                                             "; Path=/console; HttpOnly; SameSite=Strict; Max-Age=" +
                                             number(options.sessions.lifetimeS));
        // (The listener keeps one header of a name, so the login form's cookie just runs out.)
        options.log("console: " + name + " logged in from " + address);
        redirect("/console/");
    }

    // Computed on first use and then shared by all threads; the language makes other threads wait
    // while one initialises the static. It comes from hashPassword(), so that checking against it
    // takes the work of a real check.
    static const std::string& dummyHash() {
        static const std::string h = hashPassword("not an account of this console").value_or("");
        return h;
    }

    // The session is closed in the store as well as in the browser, so a kept copy of the cookie
    // is of no use. The audit line has to come before the session is emptied, since it takes the
    // operator's name from there.
    void logout() {
        store.closeSession(ctx.digest);
        store.audit(ctx.session.name, "logout", "", now());
        // Max-Age=0 makes the browser drop the cookie. Name and Path must equal those login() set,
        // or the browser would treat it as a different cookie and keep the old one.
        ctx.res->setHeader("Set-Cookie", std::string(SESSION_COOKIE) +
                                             "=; Path=/console; HttpOnly; SameSite=Strict; Max-Age=0");
        ctx.session = {};
        redirect("/console/login");
    }

    // --- the campaign ---

    void campaignPage() { campaignForm(*options.campaign(), "", 200); }

    // Draws the page both for a plain visit and after a refused save. In the second case it shows
    // the campaign as it stands, not what the operator typed.
    void campaignForm(const Campaign& c, const std::string& error, int status) {
        std::string weeks, options_;
        for (const Week& w : c.weeks) {
            // One line per week, as "id name", the form saveCampaign() reads back; change the two
            // together. The text is escaped once, where it goes into the textarea.
            weeks += w.id_week + " " + w.name_week + "\n";
            options_ += "<option value=\"" + esc(w.id_week) + "\"" +
                        (w.id_week == c.current_week ? " selected" : "") + ">" +
                        esc(w.id_week + " · " + w.name_week) + "</option>";
        }
        std::string body = notice(ctx.query);
        if (!error.empty()) body += "<p class=\"error\" id=\"error\">" + esc(error) + "</p>";
        body += "<p>The game sees the campaign <strong id=\"state\">" +
                std::string(c.active ? "open" : "closed") + "</strong>, version <strong id=\"version\">" +
                number(c.version) + "</strong>, current week <strong id=\"current\">" + esc(c.current_week) +
                "</strong>.</p>";
        body += html::form(
            "/console/campaign", ctx.session.csrf,
            "<fieldset><legend>Change the campaign</legend><p><label><input type=\"checkbox\" "
            "name=\"active\" "
            "id=\"active\" value=\"1\"" +
                std::string(c.active ? " checked" : "") +
                "> Open (unticked: the game shows its maintenance screen)</label></p><p><label>Expected game "
                "version <input type=\"number\" name=\"version\" id=\"version-field\" min=\"1\" "
                "max=\"1000000\" "
                "value=\"" +
                number(c.version) +
                "\"></label></p><p><label>Current week <select name=\"current_week\" id=\"current-week\">" +
                options_ +
                "</select></label></p><p><label>Weeks, one a line: id, a space, then the name<br><textarea "
                "name=\"weeks\" id=\"weeks\">" +
                esc(weeks) +
                "</textarea></label></p><p><button id=\"save-campaign\">Save</button></p></fieldset>");
        body += "<h2>Weeks</h2><table id=\"week-list\"><tr><th>Week</th><th>Name</th></tr>";
        for (const Week& w : c.weeks)
            body += "<tr><td><a href=\"/console/week?id=" + urlEncode(w.id_week) + "\">" + esc(w.id_week) +
                    "</a></td><td>" + esc(w.name_week) + "</td></tr>";
        body += "</table>";
        show("Campaign", body, status);
    }

    // Checks the whole form before anything is stored, so a refused form changes nothing.
    void saveCampaign() {
        // A copy, so that an error page shows the same campaign even if another one takes effect
        // meanwhile.
        const Campaign now_ = *options.campaign();
        auto fail = [&](const std::string& why) { campaignForm(now_, why, 400); };
        auto version = parseDecimal(value(ctx.form, "version"));
        if (!version || *version < 1 || *version > 1000000)
            return fail("The version must be a whole number from 1.");
        std::vector<Week> weeks;
        std::istringstream lines(value(ctx.form, "weeks"));
        for (std::string line; std::getline(lines, line);) {
            // Browsers send the lines of a textarea with CR and LF. getline removes only the LF,
            // and a CR left behind would end up in the week's name.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(' ') == std::string::npos) continue;
            // Splits at the first space: "w3  Third week" gives the id "w3" and, once the extra
            // space is erased, the name "Third week". A line that starts with a space has an empty
            // id and is refused.
            const std::size_t space = line.find(' ');
            const std::string id = line.substr(0, space);
            std::string name = space == std::string::npos ? "" : line.substr(space + 1);
            // If the rest is only spaces, the search finds nothing and erase removes the whole
            // name, which cleanText() then refuses as empty.
            name.erase(0, name.find_first_not_of(' '));
            // The id is checked more strictly than the name because exportWeek() puts it into a
            // response header as it is.
            if (id.empty() || id.size() > 64 || !isMemberId(id) || !cleanText(name, 200))
                return fail("Every week needs an id (letters and digits) and a name: \"" + line + "\".");
            if (std::any_of(weeks.begin(), weeks.end(), [&](const Week& w) { return w.id_week == id; }))
                return fail("Week " + id + " is listed twice.");
            // The club points stay empty here, as the stored settings hold only the id and name of
            // each week.
            weeks.push_back({id, name, {}});
        }
        if (weeks.empty() || weeks.size() > 100) return fail("The campaign needs from 1 to 100 weeks.");
        const std::string current = value(ctx.form, "current_week");
        // Checked against the list just typed, not the saved one, so the current week cannot be
        // removed without choosing another. The page's selection offers only saved weeks: a new
        // week is saved first and made current in a second save.
        if (std::none_of(weeks.begin(), weeks.end(), [&](const Week& w) { return w.id_week == current; }))
            return fail("The current week must be one of the weeks.");
        CampaignSettings s;
        s.active = value(ctx.form, "active") == "1";
        s.version = *version;
        s.current_week = current;
        s.weeks = weeksJson(weeks);
        if (!store.saveCampaignSettings(s, ctx.session.name, now())) return storeFailed();
        // Called only after the settings are stored, so that whoever reloads them on this signal
        // finds the new ones. The callback may be left unset.
        if (options.campaignChanged) options.campaignChanged();
        redirect("/console/?done=" + urlEncode("Campaign saved."));
    }

    // --- a week ---

    void weekPage() {
        // Held to the end of the method, because the week found below is a pointer into this
        // campaign.
        const auto campaign = options.campaign();
        const std::string id = value(ctx.query, "id");
        const Week* week = campaign->week(id);
        if (!week) return notFound("No week " + id + ".");
        auto stats = store.weekStats(id);
        // A missing or unreadable page number counts as 1. The upper bound keeps the offset, (page
        // - 1) * 50, far from overflowing.
        auto page = parseDecimal(value(ctx.query, "page")).value_or(1);
        page = std::clamp<std::int64_t>(page, 1, 1000000);
        auto rows = store.weekRanking(id, (page - 1) * RANKING_ROWS, RANKING_ROWS);
        auto verdicts = store.hasReplayVerdicts();
        // All three reads are checked before any markup is built, so a failure gives the error
        // page and not half a table.
        if (!stats || !rows || !verdicts) return storeFailed();
        std::string body = "<p><a id=\"export\" href=\"/console/export?week=" + urlEncode(id) +
                           "\">Export the ranking for prize delivery (CSV)</a></p>";
        body += "<table id=\"week-stats\"><tr><th>Players</th><td class=\"num\" id=\"players\">" +
                number(stats->players) + "</td></tr><tr><th>Plays used</th><td class=\"num\" id=\"plays\">" +
                number(stats->plays) +
                "</td></tr><tr><th>Reports accepted</th><td class=\"num\" id=\"accepted\">" +
                number(stats->accepted) + "</td></tr></table>";
        body += "<h2>Reports refused</h2><table id=\"refusals\"><tr><th>Reason</th><th>Reports</th></tr>";
        // Remembers the codes shown with a fixed label, so that a code missing from REASONS still
        // gets its own row below and its count is not lost.
        std::set<std::string> listed;
        for (const auto& [code, label] : REASONS) {
            auto it = stats->refused.find(code);
            body += "<tr id=\"refused-" + std::string(code) + "\"><td>" + label + "</td><td class=\"num\">" +
                    number(it == stats->refused.end() ? 0 : it->second) + "</td></tr>";
            listed.insert(code);
        }
        for (const auto& [code, count] : stats->refused)
            if (!listed.count(code))
                body += "<tr><td>" + esc(code) + "</td><td class=\"num\">" + number(count) + "</td></tr>";
        body += "</table><h2>Plays and reports per hour (UTC)</h2>" + html::hoursSvg(stats->hours);
        body += "<h2>Ranking</h2>";
        body += rankingTable(*campaign, *week, *rows, *verdicts);
        // Rounds up: 101 players give (101 + 49) / 50 = 3 pages. The full-page test below is not
        // enough alone: with exactly 100 players page 2 is full, yet there is no page 3.
        const std::int64_t pages = (stats->players + RANKING_ROWS - 1) / RANKING_ROWS;
        if (page > 1)
            body += "<a href=\"/console/week?id=" + urlEncode(id) + "&amp;page=" + number(page - 1) +
                    "\">Previous</a> ";
        if (static_cast<std::int64_t>(rows->size()) == RANKING_ROWS && page < pages)
            body += "<a href=\"/console/week?id=" + urlEncode(id) + "&amp;page=" + number(page + 1) +
                    "\">Next</a>";
        show("Week " + week->id_week + " · " + week->name_week, body);
    }

    // A club with no points in this week, or a member without a club, counts as 0.
    static std::int64_t teamPoints(const Week& week, const std::string& team) {
        auto it = week.teamPoints.find(team);
        return it == week.teamPoints.end() ? 0 : it->second;
    }

    // The Total column adds the club's points to the player's own only for display; the rank is
    // the one the row brought and is not worked out again. The replay heading and its cells depend
    // on the same flag, so the columns stay aligned.
    std::string rankingTable(const Campaign& campaign, const Week& week, const std::vector<RankingRow>& rows,
                             bool verdicts) {
        std::string t =
            "<table id=\"ranking\"><tr><th>Rank</th><th>Name</th><th>Facebook id</th><th>Club</th>"
            "<th>Stage 1</th><th>Stage 2</th><th>Stage 3</th><th>Player points</th><th>Club "
            "points</th><th>Total</th>" +
            std::string(verdicts ? "<th>Replay</th>" : "") + "</tr>";
        for (const RankingRow& r : rows) {
            // A club id the campaign does not know gives null here, and the cell then shows the id
            // itself.
            const Club* club = campaign.club(r.team);
            const std::int64_t team = teamPoints(week, r.team);
            t += "<tr><td class=\"num\">" + number(r.rank) +
                 "</td><td><a href=\"/console/member?fbid=" + urlEncode(r.fbid) + "\">" + esc(r.name) +
                 "</a></td><td>" + esc(r.fbid) + "</td><td>" + esc(club ? club->name_team : r.team) +
                 "</td><td class=\"num\">" + number(r.stage1) + "</td><td class=\"num\">" + number(r.stage2) +
                 "</td><td class=\"num\">" + number(r.stage3) + "</td><td class=\"num\">" + number(r.total) +
                 "</td><td class=\"num\">" + number(team) + "</td><td class=\"num\">" +
                 number(r.total + team) + "</td>" +
                 (verdicts ? "<td>" + esc(r.replayVerdict) + "</td>" : "") + "</tr>";
        }
        return t + "</table>";
    }

    void exportWeek() {
        const auto campaign = options.campaign();
        const std::string id = value(ctx.query, "week");
        const Week* week = campaign->week(id);
        if (!week) return notFound("No week " + id + ".");
        auto rows = store.weekRanking(id, 0, -1);
        if (!rows) return storeFailed();
        using html::csvCell;
        // A byte-order mark, so a spreadsheet reads the Thai names as UTF-8.
        std::string csv = "\xEF\xBB\xBF";
        // The thirteen columns must keep the order of the cells in the loop below; nothing else
        // ties the two together.
        csv += "rank,name,firstname,lastname,phone,fbid,club,stage1,stage2,stage3,player_point,team_point,"
               "total_point\r\n";
        for (const RankingRow& r : *rows) {
            const Club* club = campaign->club(r.team);
            const std::int64_t team = teamPoints(*week, r.team);
            for (const std::string& cell :
                 {number(r.rank), r.name, r.firstname, r.lastname, r.phone, r.fbid,
                  club ? club->name_team : r.team, number(r.stage1), number(r.stage2), number(r.stage3),
                  number(r.total), number(team), number(r.total + team)})
                csv += csvCell(cell) + ",";
            // Each cell added a comma, so the last one is overwritten with CR and LF is appended:
            // a row ending in "120," becomes "120" and a CRLF line end.
            csv.back() = '\r';
            csv += "\n";
        }
        // The file holds names and phone numbers, so who took it, for which week and how many rows
        // is written to the audit log.
        store.audit(ctx.session.name, "export", "week " + id + ", " + number(rows->size()) + " rows", now());
        ctx.res->status = 200;
        ctx.res->setContent(std::move(csv), "text/csv; charset=utf-8");
        ctx.res->setHeader("Content-Disposition", "attachment; filename=\"tidewell-week-" + id + ".csv\"");
    }

    // --- members ---

    void membersPage() {
        // Without a search text only the form is shown and the store is not asked.
        const std::string q = value(ctx.query, "q");
        std::string body =
            "<form method=\"get\" action=\"/console/members\"><label>Name, phone or Facebook id "
            "<input name=\"q\" id=\"q\" value=\"" +
            esc(q) + "\"></label> <button id=\"search\">Search</button></form>";
        if (!q.empty()) {
            // The limit is in bytes, and text that is not UTF-8 gets the same answer, before it
            // reaches the database.
            if (q.size() > 200 || !isValidUtf8(q))
                return show("Members", body + "<p class=\"error\">Search for less.</p>", 400);
            auto found = store.searchMembers(q, 100);
            if (!found) return storeFailed();
            body += "<table id=\"members\"><tr><th>Facebook id</th><th>Facebook name</th><th>Registered "
                    "as</th><th>Phone</th><th>Plays left</th><th></th></tr>";
            for (const MemberSummary& m : *found)
                body += "<tr><td><a href=\"/console/member?fbid=" + urlEncode(m.fbid) + "\">" + esc(m.fbid) +
                        "</a></td><td>" + esc(m.name) + "</td><td>" + esc(m.firstname + " " + m.lastname) +
                        "</td><td>" + esc(m.phone) + "</td><td class=\"num\">" + number(m.playsLeft) +
                        "</td><td>" + (m.blocked ? "<span class=\"blocked\">blocked</span>" : "") +
                        "</td></tr>";
            body += "</table>";
            if (found->empty()) body += "<p id=\"none\">No member matches.</p>";
        }
        show("Members", body);
    }

    void memberPage() {
        const std::string fbid = value(ctx.query, "fbid");
        auto d = store.memberDetail(fbid);
        auto verdicts = store.hasReplayVerdicts();
        // An empty result means that the store failed and gives a 503; a result with found unset
        // means there is no such member and gives a 404.
        if (!d || !verdicts) return storeFailed();
        if (!d->found) return notFound("No member " + fbid + ".");
        const MemberSummary& m = d->summary;
        std::string body = notice(ctx.query);
        body += "<table id=\"member\"><tr><th>Facebook id</th><td>" + esc(m.fbid) +
                "</td></tr><tr><th>Facebook name</th><td id=\"member-name\">" + esc(m.name) +
                "</td></tr><tr><th>Registered as</th><td>" + esc(m.firstname + " " + m.lastname) +
                "</td></tr><tr><th>Phone</th><td>" + esc(m.phone) + "</td></tr><tr><th>E-mail</th><td>" +
                esc(d->email) + "</td></tr><tr><th>Club</th><td>" + esc(clubName(d->team)) +
                "</td></tr><tr><th>Plays left</th><td id=\"plays-left\">" + number(m.playsLeft) +
                "</td></tr><tr><th>State</th><td id=\"member-state\">" +
                (m.blocked ? "<span class=\"blocked\">blocked</span> since " + esc(html::when(d->blockedAt)) +
                                 " by " + esc(d->blockedBy)
                           : std::string("playing")) +
                "</td></tr></table>";
        // The forms below post to addresses without a query, so each carries the member's id in
        // this field.
        const std::string hidden = "<input type=\"hidden\" name=\"fbid\" value=\"" + esc(m.fbid) + "\">";
        body +=
            html::form("/console/member/grant", ctx.session.csrf,
                       hidden +
                           "<label>Grant plays <input type=\"number\" name=\"plays\" id=\"plays\" min=\"1\" "
                           "max=\"" +
                           number(MAX_GRANT) +
                           "\" value=\"1\"></label> <button "
                           "id=\"grant\">Grant</button>");
        body += m.blocked ? html::form("/console/member/unblock", ctx.session.csrf,
                                       hidden + "<button id=\"unblock\">Unblock</button>")
                          : html::form("/console/member/block", ctx.session.csrf,
                                       hidden + "<button id=\"block\">Block: refuse their reports and leave "
                                                "them out of the ranking</button>");
        body +=
            "<h2>Runs</h2><table id=\"runs\"><tr><th>Run</th><th>Week</th><th>Started (UTC)</th><th>Stage "
            "1</th><th>Stage 2</th><th>Stage 3</th><th>Reports</th></tr>";
        for (const RunRow& r : d->runs) {
            // Built as markup with its values already escaped, which is why it goes into the row
            // below without another esc().
            std::string reports;
            for (const ReportRow& rep : r.reports)
                reports += "stage " + number(rep.stage) + ": " + number(rep.total) + " at " +
                           esc(html::when(rep.receivedAt)) +
                           (*verdicts ? " (replay: " + esc(rep.replayVerdict) + ")" : std::string()) + "<br>";
            body += "<tr><td>" + number(r.id) + "</td><td>" + esc(r.week) + "</td><td>" +
                    esc(html::when(r.startedAt)) + "</td><td class=\"num\">" + number(r.stage1) +
                    "</td><td class=\"num\">" + number(r.stage2) + "</td><td class=\"num\">" +
                    number(r.stage3) + "</td><td>" + reports + "</td></tr>";
        }
        body += "</table><h2>Refused reports</h2><table id=\"member-refusals\"><tr><th>When "
                "(UTC)</th><th>Week</th>"
                "<th>Stage</th><th>Reason</th></tr>";
        for (const RefusalRow& r : d->refusals)
            body += "<tr><td>" + esc(html::when(r.at)) + "</td><td>" + esc(r.week) + "</td><td>" +
                    number(r.stage) + "</td><td>" + esc(reasonLabel(r.reason)) + "</td></tr>";
        body += "</table>";
        show("Member " + (m.name.empty() ? m.fbid : m.name), body);
    }

    std::string clubName(const std::string& team) {
        const Club* club = options.campaign()->club(team);
        return club ? club->name_team : team;
    }

    // The "&" is written plainly because the result goes into a Location header; links inside a
    // page write it as an entity.
    std::string memberUrl(const std::string& fbid, const std::string& done) {
        return "/console/member?fbid=" + urlEncode(fbid) + "&done=" + urlEncode(done);
    }

    void grant() {
        const std::string fbid = value(ctx.form, "fbid");
        auto plays = parseDecimal(value(ctx.form, "plays"));
        if (!plays || *plays < 1 || *plays > MAX_GRANT)
            return show("Grant plays",
                        "<p class=\"error\">Grant from 1 to " + number(MAX_GRANT) + " plays.</p>", 400);
        // Three outcomes: empty when the store failed, false when there is no such member, true
        // when the plays were added. The operator's name goes along with the change.
        auto done = store.grantPlays(fbid, *plays, ctx.session.name, now());
        if (!done) return storeFailed();
        if (!*done) return notFound("No member " + fbid + ".");
        redirect(memberUrl(fbid, number(*plays) + " plays granted."));
    }

    // One method serves both routes; install() passes true for block and false for unblock.
    void block(bool blocked) {
        const std::string fbid = value(ctx.form, "fbid");
        auto done = store.setBlocked(fbid, blocked, ctx.session.name, now());
        if (!done) return storeFailed();
        if (!*done) return notFound("No member " + fbid + ".");
        redirect(memberUrl(fbid, blocked ? "Blocked." : "Unblocked."));
    }

    // --- pictures ---

    // The pictures the game fetches from the campaign host that an operator may replace.
    std::vector<std::pair<std::string, std::string>> uploadable() const {
        // This list decides which files a request can read or replace here: the two fixed pictures
        // and the picture of each winners' week in the campaign file. A picture left out of it is
        // neither shown nor accepted.
        std::vector<std::pair<std::string, std::string>> out = {{"uploads/ruleprize.png", "Prizes and rules"},
                                                                {"uploads/howtoplay.png", "How to play"}};
        for (const WinnerWeek& w : options.file.winners)
            out.push_back({w.picture, "Winners of week " + w.number});
        return out;
    }
    // The path must equal an entry letter for letter. Checking this before the path is joined to
    // the pictures directory keeps a path such as "uploads/../x" from naming a file elsewhere.
    bool isUploadable(const std::string& path) const {
        auto list = uploadable();
        return std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.first == path; });
    }

    void picturesPage(const std::string& error = "", int status = 200) {
        if (options.picturesDir.empty()) return show("Pictures", "<p>This server serves no pictures.</p>");
        std::string body = notice(ctx.query);
        if (!error.empty()) body += "<p class=\"error\" id=\"error\">" + esc(error) + "</p>";
        // The shift turns bytes into whole MiB, so 5242880 would read as 5.
        body +=
            "<p>PNG or JPEG as the name says, up to " + number(MAX_PICTURE_BYTES >> 20) + " MiB and " +
            number(MAX_PICTURE_WIDTH) + " x " + number(MAX_PICTURE_HEIGHT) +
            " pixels; the game lays them out 641 pixels wide. It fetches a picture anew on every visit.</p>";
        body += "<table id=\"pictures\"><tr><th>Picture</th><th>File</th><th>Now</th><th>Replace</th></tr>";
        int n = 0;
        for (const auto& [path, label] : uploadable()) {
            namespace fs = std::filesystem;
            // With an error code file_size does not throw, so one absent picture shows as
            // "missing" and the rest of the page still appears.
            std::error_code ec;
            const auto size = fs::file_size(fs::path(options.picturesDir) / path, ec);
            // Element ids come from the position in the list, so they shift when the list of
            // winners changes.
            const std::string id = "picture-" + std::to_string(++n);
            body += "<tr><td>" + esc(label) + "</td><td>" + esc(path) + "<br>" +
                    (ec ? std::string("missing") : number(static_cast<std::int64_t>(size)) + " bytes") +
                    "</td><td><img alt=\"\" width=\"120\" src=\"/console/picture?path=" + urlEncode(path) +
                    "\"></td><td>" +
                    html::form("/console/pictures", ctx.session.csrf,
                               "<input type=\"hidden\" name=\"path\" value=\"" + esc(path) +
                                   "\"><input type=\"file\" name=\"file\" id=\"" + id + "-file\" accept=\"" +
                                   (path.ends_with(".jpg") ? "image/jpeg" : "image/png") +
                                   "\"> <button id=\"" + id + "-upload\">Upload</button>",
                               "enctype=\"multipart/form-data\"") +
                    "</td></tr>";
        }
        show("Pictures", body + "</table>", status);
    }

    void picture() {
        const std::string path = value(ctx.query, "path");
        // Stays empty both for a path that is not in the list and for a file that cannot be read,
        // so the two get the same 404.
        std::optional<PictureFile> file;
        if (!options.picturesDir.empty() && isUploadable(path)) file = readPicture(options.picturesDir, path);
        if (!file) return notFound("No picture " + path + ".");
        ctx.res->status = 200;
        ctx.res->setContent(file->bytes, file->contentType);
    }

    // Reached only after readForm() has parsed the parts and matched the form's token. The fields
    // may come in either order, and if one is repeated the last one counts.
    void upload() {
        std::string path, bytes;
        for (FormPart& p : ctx.parts) {
            if (p.name == "path") path = p.body;
            if (p.name == "file") bytes = std::move(p.body);
        }
        if (options.picturesDir.empty() || !isUploadable(path))
            return picturesPage("No picture " + path + ".", 400);
        // The content is examined before anything is written, so a refused picture leaves the
        // present one in place. The page's accept attribute only steers the browser's file dialog;
        // this check decides.
        PictureCheck check = checkPicture(bytes, path);
        if (!check.ok) return picturesPage(path + ": " + check.why + "; nothing was replaced.", 400);
        std::string error;
        if (!replacePicture(options.picturesDir, path, bytes, error)) {
            options.log("console: " + error);
            return picturesPage(path + ": the picture could not be saved; nothing was replaced.", 500);
        }
        // Written only after the picture was replaced, so the audit log lists no upload that
        // failed.
        store.audit(ctx.session.name, "picture",
                    path + ", " + number(check.width) + " x " + number(check.height) + ", " +
                        number(static_cast<std::int64_t>(bytes.size())) + " bytes",
                    now());
        redirect("/console/pictures?done=" + urlEncode(path + " replaced."));
    }

    // --- the audit log ---

    void auditPage() {
        auto rows = store.auditLog(500);
        if (!rows) return storeFailed();
        std::string body =
            "<table id=\"audit\"><tr><th>When (UTC)</th><th>Who</th><th>What</th><th></th></tr>";
        for (const AuditRow& r : *rows)
            body += "<tr><td>" + esc(html::when(r.at)) + "</td><td>" + esc(r.who) + "</td><td>" +
                    esc(r.action) + "</td><td>" + esc(r.detail) + "</td></tr>";
        show("Audit log", body + "</table>");
    }

    // --- plumbing ---

    void install() {
        using Page = void (Impl::*)();
        // Fits methods without arguments; they find the request and response in ctx. The login
        // page and the style sheet are not in this table because route() answers them before it
        // asks for a session. A page that changes something must be added as POST, since only
        // those go through readForm().
        auto on = [this](const char* method, const char* path, Page page) {
            router.add(method, path, [this, page](const HttpRequest&, HttpResponse&) { (this->*page)(); });
        };
        on("GET", "/console/?", &Impl::campaignPage);
        on("POST", "/console/campaign", &Impl::saveCampaign);
        on("GET", "/console/week", &Impl::weekPage);
        on("GET", "/console/export", &Impl::exportWeek);
        on("GET", "/console/members", &Impl::membersPage);
        on("GET", "/console/member", &Impl::memberPage);
        on("POST", "/console/member/grant", &Impl::grant);
        router.add("POST", "/console/member/block",
                   [this](const HttpRequest&, HttpResponse&) { block(true); });
        router.add("POST", "/console/member/unblock",
                   [this](const HttpRequest&, HttpResponse&) { block(false); });
        // Needs a lambda because picturesPage() has parameters: default arguments are not part of
        // a method's type, so it does not fit Page.
        router.add("GET", "/console/pictures", [this](const HttpRequest&, HttpResponse&) { picturesPage(); });
        on("POST", "/console/pictures", &Impl::upload);
        on("GET", "/console/picture", &Impl::picture);
        on("GET", "/console/audit", &Impl::auditPage);
        on("POST", "/console/logout", &Impl::logout);
    }

    // The session of the request's cookie, when it is one that lasts.
    bool authenticate() {
        const std::string token = cookie(*ctx.req, SESSION_COOKIE);
        // A session token has 64 characters; any other length is turned away without hashing it or
        // asking the store.
        if (token.size() != 64) return false;
        ctx.digest = tokenDigest(token);
        auto s = store.session(ctx.digest, now(), options.sessions.idleS);
        // The outer optional is empty when the store failed, the inner one when there is no such
        // session. Both count as not logged in, so access is refused when in doubt.
        if (!s || !*s) return false;
        ctx.session = **s;
        return true;
    }

    // A change needs the token of the page it came from; a form from anywhere else has none.
    bool readForm() {
        // Must run after authenticate(), because it compares with the token of the session that
        // one loaded. The upload form is the only multipart one, and its path picks the parser;
        // another form with a file would need adding here. False covers a body that cannot be
        // parsed as well as a missing or wrong token.
        if (ctx.req->path == "/console/pictures") {
            auto parts = parseMultipart(ctx.req->body, ctx.req->header("Content-Type"));
            if (!parts) return false;
            ctx.parts = std::move(*parts);
            for (const FormPart& p : ctx.parts)
                if (p.name == "csrf") return sameToken(p.body, ctx.session.csrf);
            return false;
        }
        auto form = parseForm(ctx.req->body);
        if (!form) return false;
        ctx.form = std::move(*form);
        return sameToken(value(ctx.form, "csrf"), ctx.session.csrf);
    }

    // Sets up and clears the context around one request. The headers are set before route(), so
    // redirects and error pages carry them too.
    void serve(const HttpRequest& req, HttpResponse& res) {
        // Threads serve many requests, so what the last one left must go before this one is looked
        // at.
        ctx = Context{};
        ctx.req = &req, ctx.res = &res;
        ctx.query = queryOf(req);
        securityHeaders(res);
        try {
            route();
        } catch (const std::exception& e) {
            // The page replaces whatever status and body were set so far. What the store had
            // already committed before the exception stays, which is what "nothing more was
            // changed" tells the operator.
            options.log(std::string("console: error: ") + e.what());
            show("Error", "<p class=\"error\">Something went wrong; nothing more was changed.</p>", 500);
        }
        // Logs the path, cut to 80 characters, and not the target, whose query can hold a member's
        // name or phone number. It has to come before the context is cleared, as it reads the
        // operator's name there.
        options.log("console " + req.method + " " + req.path.substr(0, 80) + " " + number(res.status) +
                    " operator=" + (ctx.session.name.empty() ? "-" : ctx.session.name));
        ctx = Context{};
    }

    void route() {
        const HttpRequest& req = *ctx.req;
        // Answered without a session, because the login page needs it before anyone is logged in.
        if (req.path == "/console/style.css" && req.method == "GET") {
            ctx.res->setContent(html::styleSheet(), "text/css; charset=utf-8");
            return;
        }
        if (req.path == "/console/login") {
            if (req.method == "POST") return login();
            // A browser that already has a session goes to the campaign page instead of seeing the
            // form.
            if (authenticate()) return redirect("/console/");
            return loginPage("", 200);
        }
        // Looked up before the session is checked, because the answer to a visitor depends on
        // both: a GET for a known page leads to the login, a GET for an unknown one is a 404, and
        // other methods get a 403. The pointer stays good since the router is filled once, in the
        // constructor.
        const HttpHandler* handler = router.find(req.method, req.path);
        if (!authenticate()) {
            if (req.method == "GET" && handler) return redirect("/console/login");
            ctx.res->status = req.method == "GET" ? 404 : 403;
            ctx.res->setContent(req.method == "GET" ? "not found" : "log in first",
                                "text/plain; charset=utf-8");
            return;
        }
        if (!handler) return notFound("No such page.");
        // Each routed POST passes here, so the handlers themselves need not check the form's
        // token, and ctx.form or ctx.parts is filled when they run.
        if (req.method == "POST" && !readForm())
            return show("Form expired",
                        "<p class=\"error\" id=\"error\">This form is out of date. Open the page "
                        "again and repeat the change.</p>",
                        403);
        (*handler)(req, *ctx.res);
    }
};

// The class only declares it; this line gives each thread its own copy.
thread_local Console::Impl::Context Console::Impl::ctx;

// Tells whether the console has an operator at all: true or false, or nullopt with the cause in
// why. Operators in the file are enough, and those in the database are counted only without them.
// prepare() runs in both cases, and neither the constructor nor start() calls it.
std::optional<bool> Console::configured(const ConsoleOptions& options, std::string& why) {
    if (!options.store || !sodiumReady()) {
        why = "libsodium cannot start";
        return std::nullopt;
    }
    if (!ConsoleStore::prepare(*options.store, why)) return std::nullopt;
    if (!options.file.operators.empty()) return true;
    ConsoleStore store(*options.store);
    auto n = store.operatorCount();
    if (!n) {
        why = store.lastError();
        return std::nullopt;
    }
    return *n > 0;
}

// The routes keep a pointer to the Impl, which stays at one address for the Console's whole life
// because it is held by a unique_ptr.
Console::Console(ConsoleOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    impl_->install();
}

Console::~Console() {
    // The front's callbacks use this object, so it is stopped before any member goes.
    stop();
}

bool Console::start(int port, std::string& error) {
    HttpFrontOptions o;
    // A setting of zero or less still gives one thread.
    o.threads = std::max(1, impl_->options.threads);
    // An upload is one picture and a few fields.
    o.bodyLimit = MAX_PICTURE_BYTES + 64 * 1024;
    o.requestDeadlineMs = 30000;
    // Captures this Console, which therefore has to outlive the front's last request.
    o.serve = [this](const HttpRequest& req, HttpResponse& res) { impl_->serve(req, res); };
    o.refused = [this](const HttpRequest& req, const HttpResponse& res, std::chrono::steady_clock::time_point,
                       const std::string& why) {
        impl_->options.log("console " + req.method + " " + req.path.substr(0, 80) + " " +
                           std::to_string(res.status) + " " + why);
    };
    impl_->front = std::make_unique<HttpFront>(std::move(o));
    if (!impl_->front->start(port, error)) return false;
    // Taken from the front and not from the argument, so port() gives what the front reports;
    // until a start succeeds it stays 0.
    impl_->port = impl_->front->port();
    return true;
}

int Console::port() const {
    return impl_->port;
}

void Console::stop() {
    // There is no front when start() was not called. An explicit stop() is followed by another
    // from the destructor, so the front's stop() can run twice.
    if (impl_->front) impl_->front->stop();
}

void Console::serve(const HttpRequest& req, HttpResponse& res) {
    // Answers a request without a listening port, by the same path as one from the front, session
    // and token checks included.
    impl_->serve(req, res);
}

} // namespace server
