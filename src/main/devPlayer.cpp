/*
 * Runs the campaign server's callback requests as one blocking sequence: register, list the clubs,
 * choose the first, check the plays. Each step needs the one before it. The shared record gets the
 * club once the server has accepted it.
 */
#include "main/devPlayer.h"

#include "app/appData.h"
#include "app/campaign.h"

#include <optional>

namespace tidewell {

using namespace app;

namespace campaign = app::campaign;

namespace {

std::optional<campaign::Answer> ask(const std::function<void()>& waitABit,
                                    const std::function<void(campaign::Done)>& send) {
    // The slot is shared with the callback because an answer may arrive after the wait was given
    // up; a plain local would be gone by then.
    auto got = std::make_shared<std::optional<campaign::Answer>>();
    send([got](const campaign::Answer& a) { *got = a; });
    // An answer delivered during send ends the loop before the first wait; after 3000 waits the
    // caller gets an empty optional.
    for (int i = 0; i < 3000 && !*got; ++i)
        waitABit();
    return *got;
}

} // namespace

DevPlayer joinAsDevPlayer(const std::function<void()>& waitABit) {
    DevPlayer out;
    // A member registered before is refused a second registration; the club choice below tells.
    auto reg = ask(waitABit, [](auto d) { campaign::registerMember("Dev", "Player", "0800000000", d); });
    if (!reg || reg->failed()) {
        out.error = "the campaign server at " + appData().HOST + " did not answer";
        return out;
    }
    auto teams = ask(waitABit, [](auto d) { campaign::listteam(d); });
    if (!teams || !teams->accepted() || teams->list("teams").empty()) {
        out.error = "the campaign server lists no club";
        return out;
    }
    const nlohmann::json& club = teams->list("teams")[0];
    const std::string id = campaign::textOf(club.value("id_team", nlohmann::json()));
    auto chosen = ask(waitABit, [&](auto d) { campaign::selectteam(id, d); });
    if (!chosen || !chosen->accepted()) {
        out.error = "the campaign server refused the club " + id;
        return out;
    }
    AppData& a = appData();
    a.teamId = id;
    a.teamName = campaign::textOf(club.value("name_team", nlohmann::json()));
    // The play check the home screen will make; its count is what the stage's display shows.
    auto plays = ask(waitABit, [](auto d) { campaign::checkgame(d); });
    // A missing or refused play check does not fail the join: ok is still set, and countplay keeps
    // its old value.
    out.playsLeft = plays ? plays->str("count") : "";
    if (plays && plays->accepted()) a.countplay = out.playsLeft;
    out.ok = true;
    out.teamId = a.teamId;
    out.teamName = a.teamName;
    return out;
}

} // namespace tidewell
