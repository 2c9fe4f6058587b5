#pragma once
// A tall campaign picture in a scroll view, as the winners and the two information screens show
// it: the area, 300 x 260 and clipped by its mask, and the download from the campaign server into
// a temporary file named for this build of the screen.
#include "app/screen.h"

#include "platform/core/Widgets.h"

#include <functional>
#include <string>

namespace screens::picturePane {

inline constexpr float VIEW_W = 300, VIEW_H = 260;
inline constexpr const char* MASK = "assets/scrollViewMask-260.png";

// md5(seconds + key + user id) + ".png": a new name for every build of the screen, so a picture
// saved by an earlier visit is never shown again.
std::string fileName(long long epochSeconds, const std::string& key, const std::string& userId);
// The name for a build now.
std::string fileNameNow();
// The name of the n-th download of one build (from 1): the build's name, then "-n" before the
// extension. Pictures are kept by file name once shown, so a second week's picture saved under
// the first one's name would show the first week again.
std::string numbered(const std::string& file, unsigned n);

// The area, centred on cx with its top edge at top.
platform::Handle<platform::ScrollView> create(const platform::Handle<platform::Group>& g, float cx,
                                              float top);

// Downloads HOST + path into file. When it has arrived and the screen still shows, the picture goes
// at the top-left of the area's content at pxW x pxH times scale, and shown() gets it; when it
// cannot be had the area stays empty. Either way the overlay is hidden afterwards, so the screen's
// controls work again. wanted() says whether this download is still the one the screen waits for.
void load(const app::screen::Entry& entry, const platform::Handle<platform::ScrollView>& view,
          const std::string& path, const std::string& file, int pxW, int pxH, double scale,
          std::function<bool()> wanted, std::function<void(platform::Handle<platform::Image>)> shown);

} // namespace screens::picturePane
