#pragma once
// The browser's side of the game's redirect listener. The game reads that listener inside its
// loop, so the request runs on a thread of the test while the test keeps the loop going.
#include "support/ScriptedGraph.h"

#include <httplib.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace testing_support {

// GETs url (an http://127.0.0.1:PORT/… address) plus rest, calling pump until the answer is in.
// A listener that never answers fails the request after timeoutS.
inline httplib::Result browse(const std::string& url, const std::string& rest,
                              const std::function<void()>& pump, int timeoutS = 2) {
    const auto [port, path] = ScriptedGraph::loopback(url);
    if (port == 0) return httplib::Result{nullptr, httplib::Error::Unknown};
    auto answer = std::async(std::launch::async, [port = port, target = path + rest, timeoutS] {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(timeoutS);
        client.set_read_timeout(timeoutS);
        return client.Get(target.c_str());
    });
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        pump();
    return answer.get();
}

} // namespace testing_support
