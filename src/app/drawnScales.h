#pragma once
// The screens' pixels per content unit that every game picture is also drawn at, beside its own
// file ("BG@809x1280.jpg"): the screen of each device profile but the iPhones' (which the pictures
// themselves match, at 2), and the window the desktop profile gets on a display of a common height
// (92 % of it over the content area's 570 units). The art generator draws them; a window sized to
// one of them shows every picture as its file holds it, with nothing to resample. Plain data: the
// generator reads it too.

namespace app {

// iPad 768 x 1024 for 360 x 480, desktop 720 x 1280 and Nexus 5 1080 x 1920 for 320 x 570,
// Nexus 7 800 x 1280 for 320 x 512.
inline constexpr double PROFILE_SCALES[] = {768.0 / 360, 1280.0 / 570, 800.0 / 320, 1920.0 / 570};
// The desktop window on 1366 x 768, 1440 x 900, 1280 x 1024, 1920 x 1080 and 1920 x 1200 displays.
inline constexpr double WINDOW_SCALES[] = {706.0 / 570, 828.0 / 570, 942.0 / 570, 993.0 / 570, 1104.0 / 570};

} // namespace app
