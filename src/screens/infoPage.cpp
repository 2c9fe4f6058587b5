/*
 * Puts a header picture over a scroll area and starts the download that fills it; both create
 * functions go through this one builder and differ only in the PAGE constants they pass.
 */
#include "screens/infoPage.h"

#include "screens/picturePane.h"

#include "app/appData.h"
#include "app/loading.h"

#include "platform/core/Objects.h"

namespace screens {

using namespace platform;

Handle<Group> createInfoPage(const app::screen::Entry& entry, const InfoPage& page) {
    const app::AppData& a = app::appData();
    const float cx = float(a.xCo), cy = float(a.yCo);
    auto g = newGroup();
    auto header = newImage(g, page.header);
    header->setScale(0.5f, 0.5f);
    header->setPosition(cx, cy - 160);
    auto view = picturePane::create(g, cx, cy - 126);
    // Raised before the download starts, because the download's own completion is what hides it
    // again.
    app::loading::showLoad(true);
    // A little under the usual half scale, so the 641-pixel picture fits the 300-unit area.
    picturePane::load(entry, view, page.picture, picturePane::fileNameNow(), page.width, page.height,
                      a.resolutionScale - 0.02, {}, {});
    return g;
}

Handle<Group> PrizesRulesContent::create(const app::screen::Entry& entry) {
    return createInfoPage(entry, PAGE);
}

Handle<Group> HowtoplayContent::create(const app::screen::Entry& entry) {
    return createInfoPage(entry, PAGE);
}

} // namespace screens
