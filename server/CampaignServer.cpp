#include "server/CampaignServer.h"

#include "server/Digest.h"
#include "server/Facebook.h"
#include "server/Form.h"
#include "server/Pictures.h"
#include "server/ScoreReport.h"
#include "server/Store.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace server {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// What one request leaves for the log line, which httplib writes on the same worker thread after
// the answer has gone out.
struct RequestTrace {
    Clock::time_point start{};
    std::string fbid = "-";
    std::string note;
};
thread_local RequestTrace trace;

struct Reply {
    std::string body;
    std::string contentType = "application/json; charset=utf-8";
    int httpStatus = 200;
};

Reply jsonReply(const json& j) {
    return {j.dump(-1, ' ', false, json::error_handler_t::replace)};
}
Reply statusReply(bool ok) {
    return jsonReply(json{{"status", ok ? "true" : "false"}});
}
Reply plainReply(bool yes) {
    return {yes ? "Y" : "N", "text/plain; charset=utf-8"};
}

// Refusals say why in the log only; the game gets the endpoint's ordinary failure answer.
Reply refuse(Reply r, std::string why) {
    trace.note = "refused: " + std::move(why);
    return r;
}

std::string loggable(const std::string& fbid) {
    if (fbid.empty()) return "\"\"";
    std::string out = fbid.substr(0, 32);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    return out;
}

std::int64_t systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void logToStderr(const std::string& line) {
    static std::mutex m;
    std::lock_guard lock(m);
    std::fprintf(stderr, "%s\n", line.c_str());
}

// A client connection whose reads share one deadline per request: httplib times out each read on
// its own, so a client sending a header byte a second would hold a worker for ever.
class DeadlineStream : public httplib::Stream {
  public:
    DeadlineStream(int sock, int readTimeoutMs, int writeTimeoutMs)
        : sock_(sock), readTimeoutMs_(readTimeoutMs), writeTimeoutMs_(writeTimeoutMs) {}

    // Reads of the next request's head and body end at now + ms.
    void startRequest(int ms) { deadline_ = Clock::now() + std::chrono::milliseconds(ms); }
    // Whether a byte of another request arrives within ms.
    bool waitForRequest(int ms) const { return pending_ < filled_ || ready(POLLIN, ms); }

    bool is_readable() const override { return pending_ < filled_ || ready(POLLIN, readBudget()); }
    bool is_writable() const override { return ready(POLLOUT, writeTimeoutMs_); }
    ssize_t read(char* ptr, size_t size) override {
        if (pending_ == filled_) {
            // httplib reads the head a byte at a time: buffer what the socket has.
            if (!ready(POLLIN, readBudget())) return -1;
            ssize_t n;
            do
                n = ::recv(sock_, buffer_, sizeof buffer_, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            pending_ = 0;
            filled_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, filled_ - pending_);
        std::memcpy(ptr, buffer_ + pending_, n);
        pending_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do
            n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
    socket_t socket() const override { return sock_; }

  private:
    int readBudget() const {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, readTimeoutMs_));
    }
    bool ready(short events, int ms) const {
        if (ms <= 0) return false;
        pollfd p{sock_, events, 0};
        int r;
        do
            r = ::poll(&p, 1, ms);
        while (r < 0 && errno == EINTR);
        return r > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }
    void address(bool remote, std::string& ip, int& port) const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        int rc = remote ? ::getpeername(sock_, reinterpret_cast<sockaddr*>(&a), &len)
                        : ::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len);
        if (rc != 0 || a.ss_family != AF_INET) return;
        auto* in = reinterpret_cast<sockaddr_in*>(&a);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(in->sin_port);
    }

    int sock_;
    int readTimeoutMs_, writeTimeoutMs_;
    Clock::time_point deadline_{};
    char buffer_[4096];
    std::size_t pending_ = 0, filled_ = 0;
};

class HttpServer : public httplib::Server {
  public:
    // httplib listens with a backlog of 5, compiled in; a burst of clients connecting at once (the
    // tests, the bench, a game reconnecting) then has SYNs dropped and waits a second or fails. Linux
    // lets a listening socket be given a new backlog by calling listen() again.
    void widenBacklog(int backlog) { ::listen(svr_sock_, backlog); }
    int requestDeadlineMs = 10000;

  private:
    // httplib's own loop, with DeadlineStream in place of its socket stream.
    bool process_and_close_socket(socket_t sock) override {
        DeadlineStream stream(sock, static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                              static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
        for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
            if (!stream.waitForRequest(static_cast<int>(keep_alive_timeout_sec_ * 1000))) break;
            stream.startRequest(requestDeadlineMs);
            bool closed = false;
            if (!process_request(stream, left == 1, closed, nullptr) || closed) break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }
};

} // namespace

struct CampaignServer::Impl {
    ServerSettings settings;
    Campaign campaign;
    std::string dbPath;
    ServerOptions options;
    std::unique_ptr<Store> store;
    std::unique_ptr<Facebook> facebook; // when the campaign plays Facebook too
    SaultWindow saults;
    HttpServer http;
    std::thread thread;
    std::atomic<bool> listening{false};
    bool started = false;
    std::set<std::string> pictures;
    int port = 0;

    using Handler = Reply (Impl::*)(const Fields&);
    struct Endpoint {
        const char* path; // a pattern: "." escaped
        Handler handler;
        std::vector<FieldSpec> fields; // `device` follows them all
        bool plain = false;            // answers "Y" or "N" rather than JSON
    };
    static const std::vector<Endpoint>& endpoints();

    Impl(ServerSettings s, Campaign c, std::string db, ServerOptions o)
        : settings(std::move(s)), campaign(std::move(c)), dbPath(std::move(db)), options(std::move(o)),
          saults(settings.KEYMD5) {
        if (!options.clock) options.clock = systemSeconds;
        if (!options.log) options.log = logToStderr;
    }

    std::int64_t now() const { return options.clock(); }

    json weeks() const {
        json list = json::array();
        for (const Week& w : campaign.weeks)
            list.push_back({{"id_week", w.id_week}, {"name_week", w.name_week}});
        return list;
    }

    Reply storeFailed() {
        trace.note = "store failed: " + store->lastError();
        Reply r = statusReply(false);
        r.httpStatus = 500;
        return r;
    }

    // --- the endpoints, in the order the game meets them ---
    // Each reads the fields its row in endpoints() lists, already checked.

    Reply statusmobile(const Fields& f) {
        if (!sameDigest(f["force"], settings.force)) return refuse(statusReply(false), "force");
        return jsonReply({{"status", "true"},
                          {"active", campaign.active ? "true" : "false"},
                          {"version", campaign.version},
                          {"current_week", campaign.current_week},
                          {"list_week", weeks()}});
    }

    Reply checkplay(const Fields& f) {
        auto m = store->member(f["fbid"]);
        if (!m) return storeFailed();
        return jsonReply({{"status", "true"},
                          {"register", m->registered ? "true" : "false"},
                          {"current_week", campaign.current_week},
                          {"list_week", weeks()}});
    }

    Reply checkgame(const Fields& f) {
        auto m = store->member(f["fbid"]);
        if (!m) return storeFailed();
        const std::string count = std::to_string(m->playsLeft);
        if (!campaign.active)
            return refuse(jsonReply({{"status", "false"}, {"count", count}}), "campaign closed");
        if (!m->registered)
            return refuse(jsonReply({{"status", "false"}, {"count", count}}), "not registered");
        if (m->playsLeft <= 0)
            return refuse(jsonReply({{"status", "false"}, {"count", count}}), "no plays left");
        return jsonReply({{"status", "true"}, {"count", count}});
    }

    Reply logosbrowser(const Fields&) { return statusReply(true); }

    Reply addmemberfb(const Fields& f) {
        Profile p{f["name"],     f["first_name"], f["last_name"], f["username"],
                  f["birthday"], f["gender"],     f["email"],     f["format_json"]};
        auto first = store->recordProfile(f["fbid"], p, now(), campaign.playsPerMember);
        if (!first) return storeFailed();
        return plainReply(*first);
    }

    Reply updateinvitefriend(const Fields& f) {
        if (f["status"] != "1") return refuse(plainReply(false), "status is not 1");
        const std::string request = f["full_request_id"], sender = f["fbid"], recipient = f["friendid"];
        // Plays go to the sender only for a request this server's Facebook carried from sender to
        // recipient: anyone can post this form, naming anyone.
        const bool carried = facebook && facebook->sentRequest(request, sender, recipient);
        auto fresh = store->recordFriendRequest(request, sender, recipient, now(),
                                                carried ? campaign.playsPerAcceptedRequest : 0,
                                                campaign.maxInvitationPlays, campaign.playsPerMember);
        if (!fresh) return storeFailed();
        if (!fresh->fresh) return refuse(plainReply(false), "request seen before");
        trace.note =
            std::to_string(fresh->granted) + " plays to the sender" + (carried ? "" : " (unknown request)");
        return plainReply(true);
    }

    Reply registerMember(const Fields& f) {
        const std::string& phone = f["phone"];
        if (phone.size() < 10 || phone.find_first_not_of("0123456789") != std::string::npos)
            return refuse(statusReply(false), "phone must be 10 to 20 digits");
        auto done = store->registerMember(f["fbid"], f["firstname"], f["lastname"], phone, now(),
                                          campaign.playsPerMember);
        if (!done) return storeFailed();
        return statusReply(true);
    }

    Reply listteam(const Fields& f) {
        auto m = store->member(f["fbid"]);
        if (!m) return storeFailed();
        json teams = json::array();
        for (const Club& c : campaign.clubs)
            if (m->team.empty() || m->team == c.id_team)
                teams.push_back(
                    {{"id_team", c.id_team}, {"name_team", c.name_team}, {"rank_team", c.rank_team}});
        return jsonReply({{"status", "true"}, {"teams", teams}});
    }

    Reply selectteam(const Fields& f) {
        if (!campaign.club(f["id_team"])) return refuse(statusReply(false), "unknown club");
        auto choice = store->chooseTeam(f["fbid"], f["id_team"], now(), campaign.playsPerMember);
        if (!choice) return storeFailed();
        if (*choice == TeamChoice::Refused) return refuse(statusReply(false), "club already chosen");
        return statusReply(true);
    }

    Reply playgame(const Fields& f) {
        const int stage = static_cast<int>(f.number("command"));
        const std::string& week = f["week_id"];
        if (!campaign.active) return refuse(statusReply(false), "campaign closed");
        if (!campaign.club(f["team_id"])) return refuse(statusReply(false), "unknown club");
        // A ticket counts for the week the server is in; a game still on last week's data is refused.
        if (week != campaign.current_week) return refuse(statusReply(false), "not the current week");
        auto outcome = store->openTicket(f["fbid"], stage, week, now());
        if (!outcome) return storeFailed();
        switch (*outcome) {
        case TicketOutcome::Granted:
            trace.note = "ticket for stage " + std::to_string(stage);
            return statusReply(true);
        case TicketOutcome::NotRegistered:
            return refuse(statusReply(false), "not registered");
        case TicketOutcome::NoPlaysLeft:
            return refuse(statusReply(false), "no plays left");
        case TicketOutcome::NotEarned:
            return refuse(statusReply(false), "stage not earned in this run");
        }
        return statusReply(false);
    }

    Reply mobilescore(const Fields& f) {
        const int stage = static_cast<int>(f.number("command"));
        if (!campaign.active) return refuse(statusReply(false), "campaign closed");
        // Checked before the store is touched, so forgeries cost no lock.
        VerifiedReport report;
        ReportVerdict v = verifyReport({f["total"], f["detail"], f["detailhash"], f["sault"]},
                                       settings.KEYMD5, saults, now(), &report);
        if (v != ReportVerdict::Accepted) return refuse(statusReply(false), verdictName(v));
        auto outcome = store->acceptReport(f["fbid"], stage, report.points, f["detail"],
                                           {f["sault"], f["detailhash"]}, now());
        if (!outcome) return storeFailed();
        switch (*outcome) {
        case ReportOutcome::Accepted:
            break;
        case ReportOutcome::NoTicket:
            return refuse(statusReply(false), "no open ticket for this stage");
        case ReportOutcome::Replayed:
            return refuse(statusReply(false), "a report this member already had accepted");
        case ReportOutcome::Expired:
            return refuse(statusReply(false), "ticket expired");
        }
        trace.note = "stage " + std::to_string(stage) + " scored " + std::to_string(report.points);
        return statusReply(true);
    }

    Reply addinvitefriend(const Fields& f) {
        const std::string& fbid = f["fbid"];
        const std::string& list = f["request_ids"];
        std::vector<std::string> friends;
        for (std::size_t start = 0; !list.empty() && start <= list.size();) {
            std::size_t end = std::min(list.find(',', start), list.size());
            std::string id = list.substr(start, end - start);
            if (id.empty() || !isMemberId(id))
                return refuse(statusReply(false), "request_ids: not a list of ids");
            friends.push_back(std::move(id));
            start = end + 1;
        }
        // The invitation dialog sends at most 50 friends at once.
        if (friends.size() > 50) return refuse(statusReply(false), "request_ids: more than 50");
        // Anyone can post any list of ids: only friends this member's own dialog reached count (and
        // with no Facebook of ours to ask, none can be told from a forgery).
        std::vector<std::string> carried;
        for (const std::string& id : friends)
            if (facebook && facebook->invited(fbid, id)) carried.push_back(id);
        auto granted = store->recordInvitations(fbid, carried, now(), campaign.playsPerMember,
                                                campaign.playsPerInvitedFriend, campaign.maxInvitationPlays);
        if (!granted) return storeFailed();
        trace.note = std::to_string(friends.size()) + " named, " + std::to_string(carried.size()) +
                     " invited through the dialog, " + std::to_string(*granted) + " plays added";
        return jsonReply({{"status", "true"}, {"plays_added", std::to_string(*granted)}});
    }

    static json rankEntry(const RankLine& l) {
        return {{"fbid", l.fbid}, {"rank", l.rank}, {"name", l.name}, {"pinball_point", l.points}};
    }

    Reply ranking(const Fields& f) {
        const std::string& week = f["week"];
        if (!campaign.week(week)) return refuse(statusReply(false), "unknown week");
        auto r = store->ranking(week, f.number("current_page"), f["fbid"]);
        if (!r) return storeFailed();
        json lines = json::array();
        for (const RankLine& l : r->lines)
            lines.push_back(rankEntry(l));
        return jsonReply({{"status", "true"},
                          {"alluser", r->participants},
                          {"pageall", r->pages},
                          {"myrank", r->mine ? rankEntry(*r->mine) : json::object()},
                          {"rank", lines}});
    }

    Reply result(const Fields& f) {
        const Week* week = campaign.week(f["week_id"]);
        if (!week) return refuse(statusReply(false), "unknown week");
        auto card = store->scoreCard(f["fbid"], f["week_id"]);
        if (!card) return storeFailed();
        if (!card->found) return refuse(statusReply(false), "no score that week");
        auto points = week->teamPoints.find(card->team);
        const std::int64_t team = points == week->teamPoints.end() ? 0 : points->second;
        return jsonReply({{"status", "true"},
                          {"result", json::array({{{"stage1", card->stage1},
                                                   {"stage2", card->stage2},
                                                   {"stage3", card->stage3},
                                                   {"team_point", team},
                                                   {"player_point", card->total},
                                                   {"total_point", card->total + team}}})}});
    }

    Reply getwinner(const Fields& f) {
        if (!sameDigest(f["force"], settings.force)) return refuse(statusReply(false), "force");
        json list = json::array();
        for (const WinnerWeek& w : campaign.winners)
            list.push_back({{"number", w.number}, {"winner", w.picture}});
        return jsonReply({{"status", "true"}, {"winner", list}});
    }

    // --- plumbing ---

    void serveForm(const Endpoint& endpoint, const httplib::Request& req, httplib::Response& res) {
        Reply reply;
        auto refusal = [&endpoint] { return endpoint.plain ? plainReply(false) : statusReply(false); };
        auto form = parseForm(req.body);
        if (!form) {
            reply = refuse(refusal(), "form is not URL-encoded");
        } else {
            if (auto it = form->find("fbid"); it != form->end()) trace.fbid = loggable(it->second);
            std::string problem;
            auto fields = readFields(*form, endpoint.fields, problem);
            if (!fields) {
                reply = refuse(refusal(), problem);
            } else {
                try {
                    reply = (this->*endpoint.handler)(*fields);
                } catch (const std::exception& e) {
                    reply = refuse(refusal(), std::string("error: ") + e.what());
                    reply.httpStatus = 500;
                }
            }
        }
        res.status = reply.httpStatus;
        res.set_content(reply.body, reply.contentType.c_str());
    }

    void servePicture(const httplib::Request& req, httplib::Response& res) {
        // Only the listed files: a path is looked up, never joined onto the folder as given.
        std::string path = req.path.size() > 1 ? req.path.substr(1) : std::string();
        std::optional<PictureFile> file;
        if (pictures.count(path)) file = readPicture(options.picturesDir, path);
        if (!file) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        res.set_content(file->bytes, file->contentType.c_str());
    }

    void writeLog(const httplib::Request& req, const httplib::Response& res) {
        std::string elapsed = "-";
        if (trace.start != Clock::time_point{}) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.1fms",
                          std::chrono::duration<double, std::milli>(Clock::now() - trace.start).count());
            elapsed = buf;
        }
        std::string path = req.path.substr(0, 80);
        for (char& c : path)
            if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) c = '?';
        std::string line = req.method + " " + path + " " + std::to_string(res.status) +
                           " fbid=" + trace.fbid + " " + elapsed;
        if (!trace.note.empty()) line += " " + trace.note;
        options.log(line);
        trace = RequestTrace{};
    }

    void install() {
        // Every form body, whatever type it declares, stops at the size httplib allows for URL-encoded
        // ones, so the limit is one rule: over 8 KiB is 413 before any handler runs.
        http.set_payload_max_length(8192);
        // Headers and body go out in separate writes; without this, Nagle holds the body back.
        http.set_tcp_nodelay(true);
        http.set_keep_alive_timeout(2);
        http.set_keep_alive_max_count(1000);
        http.requestDeadlineMs = std::max(1, options.requestDeadlineMs);
        const int workers = std::max(1, options.workers);
        http.new_task_queue = [workers] {
            return new httplib::ThreadPool(static_cast<std::size_t>(workers));
        };
        http.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
            trace = RequestTrace{};
            trace.start = Clock::now();
            return httplib::Server::HandlerResponse::Unhandled;
        });
        http.set_logger(
            [this](const httplib::Request& req, const httplib::Response& res) { writeLog(req, res); });
        for (const Endpoint& e : endpoints())
            http.Post(
                std::string("/") + e.path,
                [this, &e](const httplib::Request& req, httplib::Response& res) { serveForm(e, req, res); });
        if (facebook)
            facebook->install(http, [](const std::string& user, const std::string& note) {
                trace.fbid = loggable(user);
                trace.note = note;
            });
        http.Get(".*",
                 [this](const httplib::Request& req, httplib::Response& res) { servePicture(req, res); });
    }
};

// Every endpoint with the fields it reads, in the order the game sends them.
const std::vector<CampaignServer::Impl::Endpoint>& CampaignServer::Impl::endpoints() {
    using F = FieldKind;
    const FieldSpec member{"fbid", F::MemberId};
    static const std::vector<Endpoint> table = {
        {"statusmobile\\.php", &Impl::statusmobile, {{"force", F::Text, 32}}},
        {"checkplay\\.php", &Impl::checkplay, {member}},
        {"checkgame\\.php", &Impl::checkgame, {member}},
        {"logosbrowser\\.php", &Impl::logosbrowser, {member}},
        {"addmemberfb\\.php",
         &Impl::addmemberfb,
         {member,
          {"name", F::Text, 200},
          {"first_name", F::Text, 200},
          {"last_name", F::Text, 200},
          {"username", F::Text, 200},
          {"birthday", F::Text, 10},
          {"gender", F::Text, 32},
          {"email", F::Text, 254},
          {"format_json", F::JsonObject, 6000}},
         true},
        {"updateinvitefriend\\.php",
         &Impl::updateinvitefriend,
         {{"fbid", F::Id}, {"friendid", F::Id}, {"status", F::Text, 1}, {"full_request_id", F::Id}},
         true},
        {"register\\.php",
         &Impl::registerMember,
         {member,
          {"firstname", F::NonEmptyText, 100},
          {"lastname", F::NonEmptyText, 100},
          {"phone", F::NonEmptyText, 20}}},
        {"listteam\\.php", &Impl::listteam, {member}},
        {"selectteam\\.php", &Impl::selectteam, {member, {"id_team", F::Id}}},
        {"playgame\\.php",
         &Impl::playgame,
         {member,
          {"command", F::Integer, 3, 1},
          {"team_id", F::Id},
          {"player_id", F::Integer, 999999999, 0},
          {"week_id", F::Id}}},
        {"mobilescore\\.php",
         &Impl::mobilescore,
         {member,
          {"command", F::Integer, 3, 1},
          {"total", F::Text, 18},
          {"detail", F::Text, 8192},
          {"detailhash", F::Text, 128},
          {"sault", F::Text, 128}}},
        {"addinvitefriend\\.php", &Impl::addinvitefriend, {member, {"request_ids", F::Text, 4096}}},
        {"ranking\\.php",
         &Impl::ranking,
         {member, {"week", F::Id}, {"current_page", F::Integer, 1000000, 1}, {"command", F::Device}}},
        {"result\\.php", &Impl::result, {member, {"week_id", F::Id}}},
        {"getwinner\\.php", &Impl::getwinner, {{"force", F::Text, 32}}},
    };
    return table;
}

CampaignServer::CampaignServer(ServerSettings settings, Campaign campaign, std::string dbPath,
                               ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(campaign), std::move(dbPath),
                                   std::move(options))) {}

CampaignServer::~CampaignServer() {
    stop();
}

bool CampaignServer::start(int port, std::string& error) {
    Impl& m = *impl_;
    // Handlers and the store are set up once; a stopped server is not started again.
    if (m.started) {
        error = "a campaign server starts only once";
        return false;
    }
    m.started = true;
    m.store = Store::open(m.dbPath, error);
    if (!m.store) return false;
    if (m.campaign.facebook) {
        m.facebook = std::make_unique<Facebook>(
            *m.campaign.facebook, FacebookApp{m.settings.appId, m.settings.fbClientToken}, m.options.clock);
        if (!m.facebook->open(m.dbPath, error)) return false;
    }
    if (!m.options.picturesDir.empty()) {
        auto specs = knownPictures(m.campaign);
        if (!writeMissingPlaceholders(m.options.picturesDir, specs, error)) return false;
        for (const PictureSpec& p : specs)
            m.pictures.insert(p.path);
    }
    m.install();
    // httplib's default also sets SO_REUSEPORT, with which a second server on the same port starts
    // without a word and the kernel splits the requests between two databases. SO_REUSEADDR alone
    // still lets a restart bind while old connections linger in TIME_WAIT.
    m.http.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    errno = 0;
    if (port == 0) {
        m.port = m.http.bind_to_any_port("127.0.0.1");
        if (m.port <= 0) {
            error = "cannot bind 127.0.0.1 to any port";
            m.port = 0;
            return false;
        }
    } else if (!m.http.bind_to_port("127.0.0.1", port)) {
        const int why = errno;
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) +
                (why == EADDRINUSE ? std::string(": the port is in use (another tidewell-server?)")
                 : why             ? ": " + std::string(std::strerror(why))
                                   : std::string());
        return false;
    } else {
        m.port = port;
    }
    m.http.widenBacklog(256);
    m.listening = true;
    m.thread = std::thread([&m] {
        m.http.listen_after_bind();
        m.listening = false;
    });
    // httplib's stop() does nothing before the loop runs, so start() returns only once it does.
    while (m.listening && !m.http.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!m.http.is_running()) {
        m.thread.join();
        error = "the HTTP loop did not start";
        return false;
    }
    return true;
}

int CampaignServer::port() const {
    return impl_->port;
}

void CampaignServer::stop() {
    Impl& m = *impl_;
    if (!m.thread.joinable()) return;
    m.http.stop();
    m.thread.join();
    m.port = 0;
}

} // namespace server
