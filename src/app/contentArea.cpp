/*
 * Maps the device's model name and pixel size to a layout size, and gathers the scales for
 * pictures.
 */
#include "app/contentArea.h"
#include "app/drawnScales.h"

#include <iterator>

namespace app {

ContentArea chooseContentArea(const platform::DeviceProfile& device) {
    const std::string& model = device.model;
    const double ratio = device.pixelWidth > 0 ? double(device.pixelHeight) / device.pixelWidth : 0;
    if (model.rfind("iPad", 0) == 0) return {360, 480};
    // The iPad test has to come first, because "iPad" also begins with "iP".
    if (model.rfind("iP", 0) == 0)
        return device.pixelHeight > 960 ? ContentArea{320, 568} : ContentArea{320, 480};
    // For example, 720 x 1280 gives 1.78 and gets 570 units, while 800 x 1280 gives 1.6 and gets
    // 512.
    if (ratio > 1.72) return {320, 570};
    return {320, 512};
}

std::vector<platform::ImageSuffix> imageSuffixes() {
    return {{"@2x", 1.5f}, {"@4x", 3.0f}};
}

std::vector<double> drawnScales() {
    std::vector<double> scales{2.0};
    scales.insert(scales.end(), std::begin(PROFILE_SCALES), std::end(PROFILE_SCALES));
    scales.insert(scales.end(), std::begin(WINDOW_SCALES), std::end(WINDOW_SCALES));
    return scales;
}

} // namespace app
