#include "app/loaddata.h"

#include "app/appData.h"

namespace app::loaddata {

// The campaign status check arrives with the server protocol; until then the boot scene only
// clears the run's scores, as every entry of it must.
platform::SceneHandlers handlers() {
    platform::SceneHandlers h;
    h.enter = [](platform::Group&) { appData().reset(); };
    return h;
}

} // namespace app::loaddata
