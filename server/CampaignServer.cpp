#include "server/CampaignServer.h"

#include "server/Digest.h"
#include "server/Facebook.h"
#include "server/Form.h"
#include "server/Pictures.h"
#include "server/ScoreReport.h"
#include "server/Store.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <sys/socket.h>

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

// httplib listens with a backlog of 5, compiled in; a burst of clients connecting at once (the
// tests, the bench, a game reconnecting) then has SYNs dropped and waits a second or fails. Linux
// lets a listening socket be given a new backlog by calling listen() again.
class HttpServer : public httplib::Server {
  public:
    void widenBacklog(int backlog) { ::listen(svr_sock_, backlog); }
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

    using Handler = Reply (Impl::*)(const Form&);
    static const std::map<std::string, Handler>& endpoints();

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

    Reply statusmobile(const Form& form) {
        FormReader f(form);
        std::string force = f.text("force", 32);
        f.deviceCode();
        if (!f.ok()) return refuse(statusReply(false), f.problem());
        if (!sameDigest(force, settings.force)) return refuse(statusReply(false), "force");
        return jsonReply({{"status", "true"},
                          {"active", campaign.active ? "true" : "false"},
                          {"version", campaign.version},
                          {"current_week", campaign.current_week},
                          {"list_week", weeks()}});
    }

    Reply checkplay(const Form& form) {
        FormReader f(form);
        std::string fbid = f.memberId("fbid");
        f.deviceCode();
        if (!f.ok()) return refuse(statusReply(false), f.problem());
        auto m = store->member(fbid);
        if (!m) return storeFailed();
        return jsonReply({{"status", "true"},
                          {"register", m->registered ? "true" : "false"},
                          {"current_week", campaign.current_week},
                          {"list_week", weeks()}});
    }

    Reply checkgame(const Form& form) {
        FormReader f(form);
        std::string fbid = f.memberId("fbid");
        f.deviceCode();
        if (!f.ok()) return refuse(statusReply(false), f.problem());
        auto m = store->member(fbid);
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

    Reply logosbrowser(const Form& form) {
        FormReader f(form);
        f.memberId("fbid");
        f.deviceCode();
        if (!f.ok()) return refuse(statusReply(false), f.problem());
        return statusReply(true);
    }

    Reply addmemberfb(const Form& form) {
        FormReader f(form, "format_json");
        std::string fbid = f.memberId("fbid");
        Profile p;
        p.name = f.text("name", 200);
        p.first_name = f.text("first_name", 200);
        p.last_name = f.text("last_name", 200);
        p.username = f.text("username", 200);
        p.birthday = f.text("birthday", 10);
        p.gender = f.text("gender", 32);
        p.email = f.text("email", 254);
        p.format_json = f.jsonObjectText("format_json", 6000);
        f.deviceCode();
        if (!f.ok()) return refuse(plainReply(false), f.problem());
        auto first = store->recordProfile(fbid, p, now(), campaign.playsPerMember);
        if (!first) return storeFailed();
        return plainReply(*first);
    }

    Reply updateinvitefriend(const Form& form) {
        FormReader f(form);
        std::string sender = f.memberId("fbid", false);
        std::string recipient = f.memberId("friendid", false);
        std::string status = f.text("status", 1);
        std::string request = f.memberId("full_request_id", false);
        f.deviceCode();
        if (!f.ok()) return refuse(plainReply(false), f.problem());
        if (status != "1") return refuse(plainReply(false), "status is not 1");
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

    Reply registerMember(const Form& form) {
        FormReader f(form);
        std::string fbid = f.memberId("fbid");
        std::string first = f.text("firstname", 100, false);
        std::string last = f.text("lastname", 100, false);
        std::string phone = f.text("phone", 20, false);
        f.deviceCode();
        if (!f.ok()) return refuse(statusReply(false), f.problem());
        if (phone.size() < 10 || phone.find_first_not_of("0123456789") != std::string::npos)
            return refuse(statusReply(false), "phone must be 10 to 20 digits");
        auto done = store->registerMember(fbid, first, last, phone, now(), campaign.playsPerMember);
        if (!done) return storeFailed();
        return statusReply(true);
    }

    Reply listteam(const Form& form) {
        FormReader f(form);
        std::string fbid = f.memberId("fbid");
        f.deviceCode();
        if (!f.ok()) return refuse(statusReply(false), f.problem());
        auto m = store->member(fbid);
        if (!m) return storeFailed();
        json teams = json::array();
        for (const Club& c : campaign.clubs)
            if (m->team.empty() || m->team == c.id_team)
                teams.push_back(
                    {{"id_team", c.id_team}, {"name_team", c.name_team}, {"rank_team", c.rank_team}});
        return jsonReply({{"status", "true"}, {"teams", teams}});
    }

    Reply selectteam(const Form& form) {
        FormReader f(form);
        std::string fbid = f.memberId("fbid");
        std::string team = f.memberId("id_team", false);
        f.deviceCode();
        if (!f.ok()) return refuse(statusReply(false), f.problem());
        if (!campaign.club(team)) return refuse(statusReply(false), "unknown club");
        auto choice = store->chooseTeam(fbid, team, now(), campaign.playsPerMember);
        if (!choice) return storeFailed();
        if (*choice == TeamChoice::Refused) return refuse(statusReply(false), "club already chosen");
        return statusReply(true);
    }

    Reply playgame(const Form& form) {
        FormReader f(form);
        std::string fbid = f.memberId("fbid");
        int stage = static_cast<int>(f.integer("command", 1, 3));
        std::string team = f.memberId("team_id", false);
        f.integer("player_id", 0, 999999999);
        std::string week = f.memberId("week_id", false);
        f.deviceCode();
        if (!f.ok()) return refuse(statusReply(false), f.problem());
        if (!campaign.active) return refuse(statusReply(false), "campaign closed");
        if (!campaign.club(team)) return refuse(statusReply(false), "unknown club");
        // A ticket counts for the week the server is in; a game still on last week's data is refused.
        if (week != campaign.current_week) return refuse(statusReply(false), "not the current week");
        auto outcome = store->openTicket(fbid, stage, week, now());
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

    Reply mobilescore(const Form& form) {
        FormReader f(form);
        std::string fbid = f.memberId("fbid");
        int stage = static_cast<int>(f.integer("command", 1, 3));
        std::string total = f.text("total", 18);
        std::string detail = f.text("detail", 8192);
        std::string detailhash = f.text("detailhash", 128);
        std::string sault = f.text("sault", 128);
        f.deviceCode();
        if (!f.ok()) return refuse(statusReply(false), f.problem());
        if (!campaign.active) return refuse(statusReply(false), "campaign closed");
        // Checked before the store is touched, so forgeries cost no lock.
        std::int64_t points = 0;
        ReportVerdict v =
            verifyReport({total, detail, detailhash, sault}, settings.KEYMD5, saults, now(), &points);
        if (v != ReportVerdict::Accepted) return refuse(statusReply(false), verdictName(v));
        auto outcome = store->acceptReport(fbid, stage, points, detail, now());
        if (!outcome) return storeFailed();
        if (*outcome == ReportOutcome::NoTicket)
            return refuse(statusReply(false), "no open ticket for this stage");
        trace.note = "stage " + std::to_string(stage) + " scored " + std::to_string(points);
        return statusReply(true);
    }

    Reply addinvitefriend(const Form& form) {
        FormReader f(form);
        std::string fbid = f.memberId("fbid");
        std::string list = f.text("request_ids", 4096);
        f.deviceCode();
        if (!f.ok()) return refuse(statusReply(false), f.problem());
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
        auto granted = store->recordInvitations(fbid, friends, now(), campaign.playsPerMember,
                                                campaign.playsPerInvitedFriend, campaign.maxInvitationPlays);
        if (!granted) return storeFailed();
        trace.note =
            std::to_string(friends.size()) + " invited, " + std::to_string(*granted) + " plays added";
        return jsonReply({{"status", "true"}, {"plays_added", std::to_string(*granted)}});
    }

    static json rankEntry(const RankLine& l) {
        return {{"fbid", l.fbid}, {"rank", l.rank}, {"name", l.name}, {"pinball_point", l.points}};
    }

    Reply ranking(const Form& form) {
        FormReader f(form);
        std::string fbid = f.memberId("fbid");
        std::string week = f.memberId("week", false);
        std::int64_t page = f.integer("current_page", 1, 1000000);
        f.deviceCode("command");
        f.deviceCode();
        if (!f.ok()) return refuse(statusReply(false), f.problem());
        if (!campaign.week(week)) return refuse(statusReply(false), "unknown week");
        auto r = store->ranking(week, page, fbid);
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

    Reply result(const Form& form) {
        FormReader f(form);
        std::string fbid = f.memberId("fbid");
        std::string weekId = f.memberId("week_id", false);
        f.deviceCode();
        if (!f.ok()) return refuse(statusReply(false), f.problem());
        const Week* week = campaign.week(weekId);
        if (!week) return refuse(statusReply(false), "unknown week");
        auto card = store->scoreCard(fbid, weekId);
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

    Reply getwinner(const Form& form) {
        FormReader f(form);
        std::string force = f.text("force", 32);
        f.deviceCode();
        if (!f.ok()) return refuse(statusReply(false), f.problem());
        if (!sameDigest(force, settings.force)) return refuse(statusReply(false), "force");
        json list = json::array();
        for (const WinnerWeek& w : campaign.winners)
            list.push_back({{"number", w.number}, {"winner", w.picture}});
        return jsonReply({{"status", "true"}, {"winner", list}});
    }

    // --- plumbing ---

    void serveForm(Handler handler, const httplib::Request& req, httplib::Response& res) {
        Reply reply;
        auto form = parseForm(req.body);
        const bool plain = handler == &Impl::addmemberfb || handler == &Impl::updateinvitefriend;
        if (!form) {
            reply = refuse(plain ? plainReply(false) : statusReply(false), "form is not URL-encoded");
        } else {
            if (auto it = form->find("fbid"); it != form->end()) trace.fbid = loggable(it->second);
            try {
                reply = (this->*handler)(*form);
            } catch (const std::exception& e) {
                reply =
                    refuse(plain ? plainReply(false) : statusReply(false), std::string("error: ") + e.what());
                reply.httpStatus = 500;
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
        for (const auto& [name, handler] : endpoints()) {
            Handler h = handler;
            http.Post("/" + name, [this, h](const httplib::Request& req, httplib::Response& res) {
                serveForm(h, req, res);
            });
        }
        if (facebook)
            facebook->install(http, [](const std::string& user, const std::string& note) {
                trace.fbid = loggable(user);
                trace.note = note;
            });
        http.Get(".*",
                 [this](const httplib::Request& req, httplib::Response& res) { servePicture(req, res); });
    }
};

const std::map<std::string, CampaignServer::Impl::Handler>& CampaignServer::Impl::endpoints() {
    static const std::map<std::string, Handler> table = {
        {"statusmobile\\.php", &Impl::statusmobile}, {"checkplay\\.php", &Impl::checkplay},
        {"checkgame\\.php", &Impl::checkgame},       {"logosbrowser\\.php", &Impl::logosbrowser},
        {"addmemberfb\\.php", &Impl::addmemberfb},   {"updateinvitefriend\\.php", &Impl::updateinvitefriend},
        {"register\\.php", &Impl::registerMember},   {"listteam\\.php", &Impl::listteam},
        {"selectteam\\.php", &Impl::selectteam},     {"playgame\\.php", &Impl::playgame},
        {"mobilescore\\.php", &Impl::mobilescore},   {"addinvitefriend\\.php", &Impl::addinvitefriend},
        {"ranking\\.php", &Impl::ranking},           {"result\\.php", &Impl::result},
        {"getwinner\\.php", &Impl::getwinner},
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
    if (port == 0) {
        m.port = m.http.bind_to_any_port("127.0.0.1");
        if (m.port <= 0) {
            error = "cannot bind 127.0.0.1 to any port";
            m.port = 0;
            return false;
        }
    } else if (!m.http.bind_to_port("127.0.0.1", port)) {
        error = "cannot bind 127.0.0.1:" + std::to_string(port) + " (in use?)";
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
