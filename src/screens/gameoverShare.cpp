#include "screens/gameoverShare.h"

namespace screens::gameoverShare {

void share(long long /*total*/) {
    // UNFINISHED: waits for the Facebook bridge (login, then the feed post; reset on success).
}

} // namespace screens::gameoverShare
