#include "screens/picturePane.h"

#include "app/appData.h"
#include "app/loading.h"

#include "platform/core/Objects.h"
#include "platform/net/Digest.h"
#include "platform/net/Http.h"
#include "platform/render/Assets.h"

namespace screens::picturePane {

using namespace platform;

std::string fileName(long long epochSeconds, const std::string& key, const std::string& userId) {
    return md5Hex(std::to_string(epochSeconds) + key + userId) + ".png";
}

std::string fileNameNow() {
    const app::AppData& a = app::appData();
    return fileName(rt().epochSeconds(), a.KEYMD5, a.user_id);
}

std::string numbered(const std::string& file, unsigned n) {
    if (n <= 1) return file;
    const size_t dot = file.rfind('.');
    const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : file.substr(dot);
    return stem + "-" + std::to_string(n) + ext;
}

Handle<ScrollView> create(const Handle<Group>& g, float cx, float top) {
    return newScrollView(g, cx - VIEW_W / 2, top, VIEW_W, VIEW_H, MASK,
                         float(app::appData().resolutionScale));
}

void load(const app::screen::Entry& entry, const Handle<ScrollView>& view, const std::string& path,
          const std::string& file, int pxW, int pxH, double scale, std::function<bool()> wanted,
          std::function<void(Handle<Image>)> shown) {
    auto done = [view, pxW, pxH, scale, wanted = std::move(wanted),
                 shown = std::move(shown)](const HttpResult& r) {
        if (wanted && !wanted()) return; // a later download took its place
        app::loading::showLoad(false);
        // A picture that did not come leaves the area empty: the campaign shows no message for a
        // failed request, and the week buttons or the back button still lead on.
        ScrollView* v = view.get();
        if (r.error || !v) return;
        // An error page served as a picture, or a broken file: the same empty area.
        if (!rt().assets().info(r.file).ok()) return;
        auto img = newImageFile(v->content(), r.file, float(pxW * scale), float(pxH * scale));
        img->anchorX = 0, img->anchorY = 0;
        img->setPosition(0, 0);
        if (shown) shown(img);
    };
    rt().http().download(app::appData().HOST + path, file, entry.reply<HttpResult>(std::move(done)));
}

} // namespace screens::picturePane
