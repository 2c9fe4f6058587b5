#pragma once
// What the tests of the deployment (nginx in front of instances) share.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace cluster_testing {

inline bool nginxInstalled() {
    return ::access("/usr/sbin/nginx", X_OK) == 0 || std::system("command -v nginx >/dev/null 2>&1") == 0;
}

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace cluster_testing
