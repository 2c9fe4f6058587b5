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

} // namespace app
