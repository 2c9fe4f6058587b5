/*
 * Turns one player's result values into a score card with a single close button. The stages and
 * the team pass through formatted, while the total bypasses it and goes through textOf, so it gets
 * no separators.
 */
#include "screens/PopupResultContent.h"

#include "screens/scoreCard.h"

#include "app/campaign.h"
#include "app/format_num.h"
#include "app/interactive.h"

#include "platform/core/Objects.h"

namespace screens::PopupResultContent {

using namespace platform;
using nlohmann::json;

namespace {
std::string formatted(const json& v) {
    return app::format_num(app::campaign::numberOf(v), 0);
}
} // namespace

Handle<Group> create(const json& stage1, const json& stage2, const json& stage3, const json& team_point,
                     const json& /*player_point: never shown*/, const json& total_point) {
    auto card = scoreCard::create({formatted(stage1), formatted(stage2), formatted(stage3),
                                   formatted(team_point), app::campaign::textOf(total_point)},
                                  0.9f, scoreCard::Order::CardFirst);
    Handle<Group> self = card;
    scoreCard::button(card, "closeBtn", "assets/bt-close.png", 0.45f, scoreCard::BUTTONS_TOP + 20,
                      [self](const ButtonEvent& e) {
                          if (e.phase != Phase::Ended) return;
                          app::interactive::button(Handle<DisplayObject>(e.target));
                          // Removal is passed to popupout as its callback instead of being done
                          // here, so the card still exists when popupout starts on it.
                          app::interactive::popupout(self, [self] { platform::remove(self); });
                      });
    return card;
}

} // namespace screens::PopupResultContent
