#pragma once
// The development campaign server started next to the game when the settings point HOST at this
// machine and nothing listens there yet; stopped when this object goes.
#include "app/appData.h"

#include <string>
#include <sys/types.h>

namespace tidewell {

class DevServer {
  public:
    // gameBinary: the game's argv[0]; the server binary is looked for beside it.
    DevServer(const app::Settings& settings, const std::string& gameBinary);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// The port of HOST when it names this machine over plain http, else 0.
int localPort(const std::string& host);

} // namespace tidewell
