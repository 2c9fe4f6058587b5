#pragma once
// The logical screen every layout uses, chosen once at launch from the device.
#include "platform/core/Device.h"
#include "platform/core/Runtime.h"

#include <vector>

namespace app {

struct ContentArea {
    float width = 320, height = 480;
};

ContentArea chooseContentArea(const platform::DeviceProfile& device);

// Picture variants for pictures placed at a fixed size.
std::vector<platform::ImageSuffix> imageSuffixes();

// Every content scale the pictures are drawn at (drawnScales.h), the pictures' own 2 included:
// a window sized to one of them draws every picture 1:1.
std::vector<double> drawnScales();

} // namespace app
