#include "server/CampaignServer.h"

#include "server/Database.h"
#include "server/Digest.h"
#include "server/Facebook.h"
#include "server/Form.h"
#include "server/Http.h"
#include "server/LineLog.h"
#include "server/PgAsyncReads.h"
#include "server/Pictures.h"
#include "server/Play.h"
#include "server/Replay.h"
#include "server/ReplayWorker.h"
#include "server/ScoreReport.h"
#include "server/Store.h"
#include "server/console/Console.h"
#include "server/console/LiveCampaign.h"

#include "play/stageSimulation.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>

namespace server {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// What one request leaves for the log line, written on the same thread once its handler returns; a
// read answered on its loop keeps one of its own.
struct RequestTrace {
    Clock::time_point start{};
    std::string fbid = "-";
    std::string note;
};
thread_local RequestTrace trace;
// The campaign one request sees, whatever the operators change while it runs.
thread_local std::shared_ptr<const Campaign> requestCampaign;
constexpr auto SETTINGS_READ_EVERY = std::chrono::milliseconds(250);

struct Reply {
    std::string body;
    std::string contentType = "application/json; charset=utf-8";
    int httpStatus = 200;
    int retryAfter = 0; // seconds, sent when set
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
Reply refuse(Reply r, std::string why, RequestTrace& t = trace) {
    t.note = "refused: " + std::move(why);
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

} // namespace

struct CampaignServer::Impl {
    ServerSettings settings;
    Campaign fileCampaign;
    // The campaign with the operators' settings over it, rebuilt when their revision moves.
    std::mutex liveMutex;
    std::shared_ptr<const Campaign> live;
    std::int64_t liveRevision = -1;
    // When the settings row is read next (steady clock, ns); 0 reads it at the next request.
    std::atomic<std::int64_t> nextSettingsRead{0};
    std::unique_ptr<Console> console;
    std::string dbPath;
    ServerOptions options;
    std::unique_ptr<LineLog> stderrLog; // when no log is given; outlives the front
    std::unique_ptr<Store> store;
    std::unique_ptr<Facebook> facebook; // when the campaign plays Facebook too
    SaultWindow saults;
    HttpRouter router;
    std::unique_ptr<HttpFront> front;
    std::unique_ptr<ReplayWorker> replays;
    std::atomic<std::uint64_t> loopReads{0}; // checkgame and checkplay answered on their loops
    bool started = false;
    std::set<std::string> pictures;
    int port = 0;
    // /play/settings.json, made once the port is known: requests may come before, hence the lock.
    std::mutex pageMutex;
    std::optional<std::string> pageSettings;

    using Handler = Reply (Impl::*)(const Fields&);
    struct Endpoint {
        const char* path; // a pattern: "." escaped
        Handler handler;
        std::vector<FieldSpec> fields; // `device` follows them all
        bool plain = false;            // answers "Y" or "N" rather than JSON
    };
    static const std::vector<Endpoint>& endpoints();

    Impl(ServerSettings s, Campaign c, std::string db, ServerOptions o)
        : settings(std::move(s)), fileCampaign(std::move(c)), dbPath(std::move(db)), options(std::move(o)),
          saults(settings.KEYMD5) {
        if (!options.clock) options.clock = systemSeconds;
        if (!options.log) {
            stderrLog = std::make_unique<LineLog>(stderr);
            options.log = [log = stderrLog.get()](const std::string& line) { log->write(line); };
        }
    }

    std::int64_t now() const { return options.clock(); }
    static const Campaign& campaign() { return *requestCampaign; }

    json weeks() const { return weeksOf(campaign()); }
    static json weeksOf(const Campaign& c) {
        json list = json::array();
        for (const Week& w : c.weeks)
            list.push_back({{"id_week", w.id_week}, {"name_week", w.name_week}});
        return list;
    }

    // A database that is away (restarting, unreachable, taking no writes) is 503: the request stored
    // nothing and may come again in a moment. Any other store error is the server's fault, 500.
    Reply storeFailed() { return storeFailed(Store::lastFailedUnavailable(), store->lastError(), trace); }
    static Reply storeFailed(bool away, const std::string& why, RequestTrace& t) {
        t.note = std::string(away ? "store unavailable: " : "store failed: ") + why;
        Reply r = statusReply(false);
        r.httpStatus = away ? 503 : 500;
        if (away) r.retryAfter = RETRY_AFTER_SECONDS;
        return r;
    }
    static constexpr int RETRY_AFTER_SECONDS = 2;

    // --- the endpoints, in the order the game meets them ---
    // Each reads the fields its row in endpoints() lists, already checked.

    Reply statusmobile(const Fields& f) {
        if (!sameDigest(f["force"], settings.force)) return refuse(statusReply(false), "force");
        return jsonReply({{"status", "true"},
                          {"active", campaign().active ? "true" : "false"},
                          {"version", campaign().version},
                          {"current_week", campaign().current_week},
                          {"list_week", weeks()}});
    }

    // These two read only the member, in one statement: on PostgreSQL a loop thread answers them
    // itself (takeOnLoop), with the same answers from the same functions.
    Reply checkplay(const Fields& f) {
        auto m = store->member(f["fbid"]);
        if (!m) return storeFailed();
        return checkplayAnswer(campaign(), *m, trace);
    }
    static Reply checkplayAnswer(const Campaign& c, const MemberState& m, RequestTrace&) {
        return jsonReply({{"status", "true"},
                          {"register", m.registered ? "true" : "false"},
                          {"current_week", c.current_week},
                          {"list_week", weeksOf(c)}});
    }

    Reply checkgame(const Fields& f) {
        auto m = store->member(f["fbid"]);
        if (!m) return storeFailed();
        return checkgameAnswer(campaign(), *m, trace);
    }
    static Reply checkgameAnswer(const Campaign& c, const MemberState& m, RequestTrace& t) {
        const std::string count = std::to_string(m.playsLeft);
        if (!c.active)
            return refuse(jsonReply({{"status", "false"}, {"count", count}}), "campaign closed", t);
        if (!m.registered)
            return refuse(jsonReply({{"status", "false"}, {"count", count}}), "not registered", t);
        if (m.playsLeft <= 0)
            return refuse(jsonReply({{"status", "false"}, {"count", count}}), "no plays left", t);
        return jsonReply({{"status", "true"}, {"count", count}});
    }

    Reply logosbrowser(const Fields&) { return statusReply(true); }

    Reply addmemberfb(const Fields& f) {
        Profile p{f["name"],     f["first_name"], f["last_name"], f["username"],
                  f["birthday"], f["gender"],     f["email"],     f["format_json"]};
        auto first = store->recordProfile(f["fbid"], p, now(), campaign().playsPerMember);
        if (!first) return storeFailed();
        return plainReply(*first);
    }

    Reply updateinvitefriend(const Fields& f) {
        if (f["status"] != "1") return refuse(plainReply(false), "status is not 1");
        const std::string request = f["full_request_id"], sender = f["fbid"], recipient = f["friendid"];
        // Plays go to the sender only for a request this server's Facebook carried from sender to
        // recipient: anyone can post this form, naming anyone.
        bool carried = false;
        if (facebook) {
            // Unanswered, the request would be marked seen without its credit, for good.
            const auto sent = facebook->sentRequest(request, sender, recipient);
            if (!sent) return storeFailed();
            carried = *sent;
        }
        auto fresh = store->recordFriendRequest(request, sender, recipient, now(),
                                                carried ? campaign().playsPerAcceptedRequest : 0,
                                                campaign().maxInvitationPlays, campaign().playsPerMember);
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
                                          campaign().playsPerMember);
        if (!done) return storeFailed();
        return statusReply(true);
    }

    Reply listteam(const Fields& f) {
        auto m = store->member(f["fbid"]);
        if (!m) return storeFailed();
        json teams = json::array();
        for (const Club& c : campaign().clubs)
            if (m->team.empty() || m->team == c.id_team)
                teams.push_back(
                    {{"id_team", c.id_team}, {"name_team", c.name_team}, {"rank_team", c.rank_team}});
        return jsonReply({{"status", "true"}, {"teams", teams}});
    }

    Reply selectteam(const Fields& f) {
        if (!campaign().club(f["id_team"])) return refuse(statusReply(false), "unknown club");
        auto choice = store->chooseTeam(f["fbid"], f["id_team"], now(), campaign().playsPerMember);
        if (!choice) return storeFailed();
        if (*choice == TeamChoice::Refused) return refuse(statusReply(false), "club already chosen");
        return statusReply(true);
    }

    Reply playgame(const Fields& f) {
        const int stage = static_cast<int>(f.number("command"));
        const std::string& week = f["week_id"];
        if (!campaign().active) return refuse(statusReply(false), "campaign closed");
        if (!campaign().club(f["team_id"])) return refuse(statusReply(false), "unknown club");
        // A ticket counts for the week the server is in; a game still on last week's data is refused.
        if (week != campaign().current_week) return refuse(statusReply(false), "not the current week");
        // The stage's seed comes with its ticket, so that a player cannot pick a lucky one; its
        // replay must carry it.
        const std::string seed = std::to_string(options.seeds ? options.seeds() : newSeed());
        auto outcome = store->openTicket(f["fbid"], stage, week, now(), seed);
        if (!outcome) return storeFailed();
        switch (*outcome) {
        case TicketOutcome::Granted:
            trace.note = "ticket for stage " + std::to_string(stage);
            return jsonReply({{"status", "true"}, {"seed", seed}});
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
        if (!campaign().active) return refuseReport(f, "closed", "campaign closed");
        // Checked before the store is touched, so forgeries cost no lock.
        VerifiedReport report;
        ReportVerdict v = verifyReport({f["total"], f["detail"], f["detailhash"], f["sault"]},
                                       settings.KEYMD5, saults, now(), &report);
        if (v != ReportVerdict::Accepted) return refuseReport(f, refusalReason(v), verdictName(v));
        auto outcome = store->acceptReport(f["fbid"], stage, report.points, f["detail"],
                                           {f["sault"], f["detailhash"]}, now());
        if (!outcome) return storeFailed();
        switch (*outcome) {
        case ReportOutcome::Accepted:
            break;
        case ReportOutcome::NoTicket:
            return refuseReport(f, "no-ticket", "no open ticket for this stage");
        case ReportOutcome::Replayed:
            return refuseReport(f, "replayed", "a report this member already had accepted");
        case ReportOutcome::Expired:
            return refuseReport(f, "expired", "ticket expired");
        case ReportOutcome::Blocked:
            return refuseReport(f, "blocked", "member blocked");
        }
        trace.note = "stage " + std::to_string(stage) + " scored " + std::to_string(report.points);
        return statusReply(true);
    }

    // The operators count refused reports by reason; a store that cannot record one still refuses.
    Reply refuseReport(const Fields& f, const char* reason, std::string why) {
        store->recordRefusal(f["fbid"], static_cast<int>(f.number("command")), campaign().current_week,
                             reason, now());
        return refuse(statusReply(false), std::move(why));
    }
    static const char* refusalReason(ReportVerdict v) {
        switch (v) {
        case ReportVerdict::BadSault:
            return "stale";
        case ReportVerdict::BadDetailHash:
            return "wrong-key";
        case ReportVerdict::BadDetail:
            return "bad-detail";
        default:
            return "wrong-total";
        }
    }

    static std::uint64_t newSeed() {
        thread_local std::mt19937_64 rng{(std::uint64_t(std::random_device{}()) << 32) ^
                                         std::random_device{}()};
        return rng();
    }

    Reply stagereplay(const Fields& f) {
        const int stage = static_cast<int>(f.number("command"));
        std::string problem;
        auto replay = readReplay(stage, f["seed"], f["changes"], f["area"], f["build"], problem);
        if (!replay) return refuse(statusReply(false), problem);
        auto outcome = store->storeReplay(f["fbid"], stage, {f["sault"], f["detailhash"]},
                                          {f["seed"], f["changes"], f["area"], f["build"]},
                                          play::simulationBuild(), now());
        if (!outcome) return storeFailed();
        switch (*outcome) {
        case ReplayOutcome::Stored:
        case ReplayOutcome::Waiting:
            break;
        case ReplayOutcome::NoReport:
            return refuse(statusReply(false), "no such report of this member and stage");
        case ReplayOutcome::Verified:
            return refuse(statusReply(false), "the report's replay is verified");
        case ReplayOutcome::Duplicate:
            return refuse(statusReply(false), "the report has this replay already");
        case ReplayOutcome::NoBetter:
            return refuse(statusReply(false), "another seed than its ticket's or another build, and the "
                                              "report has a replay already");
        case ReplayOutcome::TriesUsed:
            return refuse(statusReply(false), "the report had " + std::to_string(MAX_REPLAY_TRIES) +
                                                  " replays played or waiting");
        }
        if (replays) replays->poke();
        trace.note = "replay of stage " + std::to_string(stage) +
                     (*outcome == ReplayOutcome::Waiting ? " waits behind the report's replay" : " stored");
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
        for (const std::string& id : friends) {
            if (!facebook) break;
            const auto invited = facebook->invited(fbid, id);
            if (!invited) return storeFailed();
            if (*invited) carried.push_back(id);
        }
        auto granted =
            store->recordInvitations(fbid, carried, now(), campaign().playsPerMember,
                                     campaign().playsPerInvitedFriend, campaign().maxInvitationPlays);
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
        if (!campaign().week(week)) return refuse(statusReply(false), "unknown week");
        auto r = store->ranking(week, f.number("current_page"), f["fbid"], campaign().rankingCounts);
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
        const Week* week = campaign().week(f["week_id"]);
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
        for (const WinnerWeek& w : campaign().winners)
            list.push_back({{"number", w.number}, {"winner", w.picture}});
        return jsonReply({{"status", "true"}, {"winner", list}});
    }

    // --- plumbing ---

    void serveForm(const Endpoint& endpoint, const HttpRequest& req, HttpResponse& res) {
        Reply reply;
        if (auto fields = formFields(endpoint, req, reply, trace)) {
            try {
                // Only the game's endpoints read the campaign: pictures and Facebook cost no read.
                requestCampaign = liveCampaign();
                reply = (this->*endpoint.handler)(*fields);
            } catch (const std::exception& e) {
                reply = failedWith(endpoint, e, trace);
            }
        }
        respond(reply, res);
    }

    static Reply refusal(const Endpoint& endpoint) {
        return endpoint.plain ? plainReply(false) : statusReply(false);
    }
    static Reply failedWith(const Endpoint& endpoint, const std::exception& e, RequestTrace& t) {
        Reply reply = refuse(refusal(endpoint), std::string("error: ") + e.what(), t);
        reply.httpStatus = 500;
        return reply;
    }

    // The endpoint's fields as its handler reads them; nullopt, with the refusal in reply, for a form
    // that fails them.
    static std::optional<Fields> formFields(const Endpoint& endpoint, const HttpRequest& req, Reply& reply,
                                            RequestTrace& t) {
        auto form = parseForm(req.body);
        if (!form) {
            reply = refuse(refusal(endpoint), "form is not URL-encoded", t);
            return std::nullopt;
        }
        if (auto it = form->find("fbid"); it != form->end()) t.fbid = loggable(it->second);
        std::string problem;
        auto fields = readFields(*form, endpoint.fields, problem);
        if (!fields) reply = refuse(refusal(endpoint), problem, t);
        return fields;
    }

    static void respond(const Reply& reply, HttpResponse& res) {
        res.status = reply.httpStatus;
        if (reply.retryAfter > 0) res.setHeader("Retry-After", std::to_string(reply.retryAfter));
        res.setContent(reply.body, reply.contentType);
    }

    // --- checkgame and checkplay on the loop that read them (PostgreSQL only) ---
    // A handler thread would sleep through the round trip and then wake the loop to write the
    // answer: two wake-ups that cost more than the read. The loop sends the read on a connection of
    // its own and answers when its rows arrive, with the live campaign as it is then.
    bool takeOnLoop(PgLoopReads& reads, const HttpRequest& req, const HttpLater& later) {
        if (req.method != "POST" || !reads.up()) return false;
        const Endpoint* endpoint = loopEndpoint(req.path);
        if (!endpoint) return false;
        RequestTrace t;
        t.start = req.received != Clock::time_point{} ? req.received : Clock::now();
        Reply reply;
        auto fields = formFields(*endpoint, req, reply, t);
        if (!fields) {
            answerOnLoop(req.method, req.path, reply, t, later);
            return true;
        }
        // A settings read due goes first on the connection, so this request (answered after it, in
        // order) sees what it read, as on a handler.
        if (!readSettingsOnLoop(reads)) return false;
        return Store::member(reads, (*fields)["fbid"],
                             [this, endpoint, t, later, method = req.method, path = req.path](
                                 std::optional<MemberState> m, const std::string& why, bool away) mutable {
                                 // The loop's connection went (a session the database ended, a
                                 // restart): the handlers read it again on their own, as they would
                                 // have, and answer 503 only if the database is still away.
                                 if (!m && away) return later.toHandlers();
                                 answerOnLoop(method, path, memberReply(*endpoint, m, why, away, t), t,
                                              later);
                             });
    }

    Reply memberReply(const Endpoint& endpoint, const std::optional<MemberState>& m, const std::string& why,
                      bool away, RequestTrace& t) {
        try {
            if (!m) return storeFailed(away, why, t);
            const std::shared_ptr<const Campaign> c = currentCampaign();
            return endpoint.handler == &Impl::checkgame ? checkgameAnswer(*c, *m, t)
                                                        : checkplayAnswer(*c, *m, t);
        } catch (const std::exception& e) {
            return failedWith(endpoint, e, t);
        }
    }

    static const Endpoint* loopEndpoint(const std::string& path) {
        static const auto find = [](const char* name) {
            for (const Endpoint& e : endpoints())
                if (e.path == std::string_view(name)) return &e;
            return static_cast<const Endpoint*>(nullptr);
        };
        static const Endpoint* const checkgame = find("checkgame\\.php");
        static const Endpoint* const checkplay = find("checkplay\\.php");
        if (path == "/checkgame.php") return checkgame;
        if (path == "/checkplay.php") return checkplay;
        return nullptr;
    }

    void answerOnLoop(const std::string& method, const std::string& path, const Reply& reply,
                      const RequestTrace& t, const HttpLater& later) {
        HttpResponse res;
        respond(reply, res);
        writeLog(method, path, res, t);
        ++loopReads;
        later(std::move(res));
    }

    class LoopReads final : public HttpLoopHook {
      public:
        LoopReads(Impl& server, boost::asio::io_context& loop)
            : server_(server), reads_(loop, server.dbPath, Store::loopStatements()) {}
        bool take(const HttpRequest& req, const HttpLater& later) override {
            return server_.takeOnLoop(reads_, req, later);
        }

      private:
        Impl& server_;
        PgLoopReads reads_;
    };

    void servePicture(const HttpRequest& req, HttpResponse& res) {
        // Only the listed files: a path is looked up, never joined onto the folder as given.
        std::string path = req.path.size() > 1 ? req.path.substr(1) : std::string();
        std::optional<PictureFile> file;
        if (pictures.count(path)) file = readPicture(options.picturesDir, path);
        if (!file) {
            res.status = 404;
            res.setContent("not found", "text/plain");
            return;
        }
        // Whole files only: the game never asks for ranges, and overlapping ones would make an
        // answer many times the file.
        res.setContent(file->bytes, file->contentType);
    }

    void writeLog(const HttpRequest& req, const HttpResponse& res) {
        writeLog(req.method, req.path, res, trace);
        trace = RequestTrace{};
    }
    void writeLog(const std::string& method, const std::string& requestPath, const HttpResponse& res,
                  const RequestTrace& t) {
        std::string elapsed = "-";
        if (t.start != Clock::time_point{}) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.1fms",
                          std::chrono::duration<double, std::milli>(Clock::now() - t.start).count());
            elapsed = buf;
        }
        std::string path = requestPath.substr(0, 80);
        for (char& c : path)
            if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) c = '?';
        std::string line =
            method + " " + path + " " + std::to_string(res.status) + " fbid=" + t.fbid + " " + elapsed;
        if (!t.note.empty()) line += " " + t.note;
        options.log(line);
    }

    // The settings row is read at most every SETTINGS_READ_EVERY: a read per request would cost the
    // cheap endpoints a third of their rate. This server's own console marks it stale at once; other
    // servers on the database follow within that time. A store that cannot answer keeps what it had.
    std::shared_ptr<const Campaign> liveCampaign() {
        const std::int64_t t =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        if (t >= nextSettingsRead.load()) {
            nextSettingsRead =
                t + std::chrono::duration_cast<std::chrono::nanoseconds>(SETTINGS_READ_EVERY).count();
            if (auto row = store->campaignSettings()) takeSettings(*row);
        }
        return currentCampaign();
    }
    std::shared_ptr<const Campaign> currentCampaign() {
        std::lock_guard lock(liveMutex);
        if (!live) live = std::make_shared<const Campaign>(fileCampaign);
        return live;
    }
    // As liveCampaign's read, sent on the loop's connection when due; false when it could not go.
    bool readSettingsOnLoop(PgLoopReads& reads) {
        const std::int64_t t =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        std::int64_t due = nextSettingsRead.load();
        if (t < due) return true;
        const std::int64_t next =
            t + std::chrono::duration_cast<std::chrono::nanoseconds>(SETTINGS_READ_EVERY).count();
        // Another loop or handler took this read.
        if (!nextSettingsRead.compare_exchange_strong(due, next)) return true;
        if (Store::campaignSettings(reads, [this](std::optional<CampaignSettings> row) {
                if (row) takeSettings(*row);
            }))
            return true;
        nextSettingsRead = due;
        return false;
    }
    void takeSettings(const CampaignSettings& row) {
        std::lock_guard lock(liveMutex);
        if (row.revision != liveRevision) {
            live = std::make_shared<const Campaign>(withSettings(fileCampaign, row));
            liveRevision = row.revision;
        }
    }

    void serve(const HttpRequest& req, HttpResponse& res) {
        trace = RequestTrace{};
        // From the whole request on: the time it waited for a handler thread is the server's too.
        trace.start = req.received != Clock::time_point{} ? req.received : Clock::now();
        if (const HttpHandler* handler = router.find(req.method, req.path)) {
            (*handler)(req, res);
        } else {
            res.status = 404;
            res.setContent("not found", "text/plain");
        }
        writeLog(req, res);
        requestCampaign.reset();
    }

    void install() {
        for (const Endpoint& e : endpoints())
            router.post(std::string("/") + e.path,
                        [this, &e](const HttpRequest& req, HttpResponse& res) { serveForm(e, req, res); });
        if (facebook)
            facebook->install(router, [](const std::string& user, const std::string& note) {
                trace.fbid = loggable(user);
                trace.note = note;
            });
        if (!options.playDir.empty() || !options.playSettings.empty())
            router.get("/play(/.*)?", [this](const HttpRequest& req, HttpResponse& res) {
                std::optional<std::string> settings;
                {
                    std::lock_guard lock(pageMutex);
                    settings = pageSettings;
                }
                servePlay(options.playDir, settings, req, res);
            });
        router.get(".*", [this](const HttpRequest& req, HttpResponse& res) { servePicture(req, res); });
        HttpFrontOptions o;
        o.threads = std::max(1, options.workers);
        o.handlerThreads = options.handlers;
        o.handlerQueue = static_cast<std::size_t>(std::max(1, options.handlerQueue));
        o.requestDeadlineMs = std::max(1, options.requestDeadlineMs);
        o.address = options.listen;
        o.keepAliveMs = 2000;
        // Every form body, whatever its type or framing, stops at 8 KiB: over it is 413 before any
        // handler runs.
        o.bodyLimit = 8192;
        o.serve = [this](const HttpRequest& req, HttpResponse& res) { serve(req, res); };
        // SQLite reads are local, on the handler threads as ever.
        if (options.loopReads && isPostgresUrl(dbPath))
            o.loopHook = [this](boost::asio::io_context& loop) {
                return std::make_unique<LoopReads>(*this, loop);
            };
        o.refused = [this](const HttpRequest& req, const HttpResponse& res, Clock::time_point start,
                           const std::string& why) {
            trace = RequestTrace{};
            trace.start = start;
            trace.note = why;
            writeLog(req, res);
        };
        front = std::make_unique<HttpFront>(std::move(o));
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
        {"stagereplay\\.php",
         &Impl::stagereplay,
         {member,
          {"command", F::Integer, 3, 1},
          {"sault", F::Text, 128},
          {"detailhash", F::Text, 128},
          {"seed", F::Text, 20},
          {"changes", F::Text, 2 * MAX_REPLAY_BYTES},
          {"area", F::Text, 16},
          {"build", F::Text, 64}}},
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
    m.store = Store::open(m.dbPath, error, std::max(1, m.options.dbConnections));
    if (!m.store) return false;
    if (m.fileCampaign.facebook) {
        m.facebook = std::make_unique<Facebook>(*m.fileCampaign.facebook,
                                                FacebookApp{m.settings.appId, m.settings.fbClientToken},
                                                m.options.clock);
        if (!m.facebook->open(m.dbPath, error)) return false;
    }
    if (!m.options.picturesDir.empty()) {
        auto specs = knownPictures(m.fileCampaign);
        if (!writeMissingPlaceholders(m.options.picturesDir, specs, error)) return false;
        for (const PictureSpec& p : specs)
            m.pictures.insert(p.path);
    }
    m.install();
    if (!m.front->start(port, error)) return false;
    m.port = m.front->port();
    if (!m.options.playSettings.empty()) {
        const std::string& at = m.options.listen;
        const std::string host = at.find(':') == std::string::npos ? at : "[" + at + "]";
        auto page = playSettings(m.options.playSettings, "http://" + host + ":" + std::to_string(m.port));
        if (!page) {
            m.front->stop();
            error = "the settings for /play/ are not a JSON object";
            return false;
        }
        std::lock_guard lock(m.pageMutex);
        m.pageSettings = std::move(page);
    }
    if (m.options.consolePort >= 0) {
        ConsoleOptions c{.store = m.store.get(),
                         .file = m.fileCampaign,
                         .campaign = [&m] { return m.liveCampaign(); },
                         .campaignChanged = [&m] { m.nextSettingsRead = 0; },
                         .picturesDir = m.options.picturesDir,
                         .clock = m.options.clock,
                         .log = m.options.log,
                         .trustedProxies = m.options.consoleProxies};
        std::string why;
        auto configured = Console::configured(c, why);
        if (!configured) {
            error = "console: " + why;
            return false;
        }
        if (*configured) {
            m.console = std::make_unique<Console>(std::move(c));
            if (!m.console->start(m.options.consolePort, error)) return false;
        }
    }
    if (m.options.replayWorkers > 0) {
        m.replays = std::make_unique<ReplayWorker>(*m.store, m.options.clock, m.options.log);
        m.replays->start(std::max(10, m.options.replayPollMs));
    }
    return true;
}

int CampaignServer::port() const {
    return impl_->port;
}

std::uint64_t CampaignServer::loopReads() const {
    return impl_->loopReads.load();
}

int CampaignServer::consolePort() const {
    return impl_->console ? impl_->console->port() : 0;
}

void CampaignServer::stop() {
    Impl& m = *impl_;
    if (!m.front) return;
    if (m.console) m.console->stop();
    m.front->stop();
    if (m.replays) m.replays->stop();
    m.port = 0;
}

} // namespace server
