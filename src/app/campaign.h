#pragma once
// The campaign server's protocol: ordered form bodies posted to HOST + endpoint, answers judged by
// their `status` text (or the one-letter "Y"). Every request carries `device` last.
#include "app/answerNumber.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
struct HttpResult;
}

namespace app::campaign {

// Failed: no answer, or (most JSON endpoints) not a JSON object. Refused: an answer whose status is
// not "true" (or not "Y"). Accepted: the success branch.
enum class Outcome { Failed, Refused, Accepted };

// How an endpoint's answer is judged. JsonReport (the play ticket and the score report): as Json,
// except that an answer which is not a JSON object (an HTML error page, an array, a cut-off or empty
// body) is a refusal: the ticket shows the play-request prompt, the report counts as failed, and only
// a missing answer leaves the stage waiting.
enum class Kind { Json, JsonReport, PlainText, Ignored };

struct Answer {
    Outcome outcome = Outcome::Failed;
    nlohmann::json data = nlohmann::json::object(); // the answer object (JSON endpoints)
    std::string text;                               // the answer as sent

    bool accepted() const { return outcome == Outcome::Accepted; }
    bool failed() const { return outcome == Outcome::Failed; }
    // A field as text: texts as they are, numbers in decimal; "" when missing or of another type.
    std::string str(std::string_view key) const;
    // A field as a number (numberOf); 0 when missing.
    Number num(std::string_view key) const;
    // A field as a count (countOf); 0 when missing.
    int count(std::string_view key) const;
    // A list field, or an empty list.
    const nlohmann::json& list(std::string_view key) const;
    // An object field, or an empty object.
    const nlohmann::json& object(std::string_view key) const;
};
using Done = std::function<void(const Answer&)>;
using Form = std::vector<std::pair<std::string, std::string>>;

// Every byte except A-Z a-z 0-9 - . _ ~ becomes "%" and two upper-case hex digits.
std::string encodeValue(std::string_view value);
// key=value pairs joined by "&", values encoded.
std::string encodeForm(const Form& form);
// Reading helpers for any JSON value (list entries of an answer).
std::string textOf(const nlohmann::json& v);
// The campaign's weeks of an answer's `list_week`: entries that are not objects are skipped.
std::vector<std::pair<std::string, std::string>> weeksOf(const Answer& answer);
// The week data of a statusmobile or checkplay answer into appData. A `current_week` or `list_week`
// the answer does not give (missing, null, "", or not a list of weeks) keeps the one held.
void storeWeeks(const Answer& answer);
// Judges a completed request.
Answer judge(Kind kind, const platform::HttpResult& result);

// Posts form (with `device` appended) to HOST + endpoint; done runs on the event thread.
void send(const std::string& endpoint, Form form, Kind kind, Done done);

// --- the endpoints, keys in the order the server expects ---
void statusmobile(Done done);
void checkplay(Done done);
void checkgame(Done done);
void logosbrowser(Done done);
struct MemberProfile {
    std::string name, first_name, last_name, username, birthday, gender, email, format_json;
};
void addmemberfb(const MemberProfile& p, Done done);
void updateinvitefriend(const std::string& senderId, const std::string& recipientId,
                        const std::string& requestId, Done done);
void registerMember(const std::string& firstname, const std::string& lastname, const std::string& phone,
                    Done done);
void listteam(Done done);
void selectteam(const std::string& idTeam, Done done);
void playgame(int command, Done done);
void mobilescore(int command, long long total, const std::string& detail, const std::string& detailhash,
                 const std::string& sault, Done done);
// The recorded stage behind an accepted report, tied to it by the report's sault and detail hash;
// the answer is not read.
struct StageReplayForm {
    int command = 0;
    std::string sault, detailhash, seed, changes, area, build;
};
void stagereplay(const StageReplayForm& r, Done done);
void addinvitefriend(const std::vector<std::string>& requestIds, Done done);
void ranking(const std::string& week, int currentPage, Done done);
void result(const std::string& fbid, const std::string& weekId, Done done);
void getwinner(Done done);

} // namespace app::campaign
