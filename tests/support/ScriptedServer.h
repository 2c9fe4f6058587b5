#pragma once
// A campaign server stand-in on a loopback port: each path answers what the test scripted, and
// every request body is kept for the test to read. With forwardTo, the paths it has no script for
// go on to another loopback server (the development server), so a test scripts only the answers
// that server cannot give.
#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class ScriptedServer {
  public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string type = "application/json";
        // Announce an answer, then close the connection before any of it: a transport failure.
        bool drop = false;
    };

    ScriptedServer() {
        server_.Post(R"(/(.*))",
                     [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        server_.Get(R"(/(.*))",
                    [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        server_.Delete(R"(/(.*))",
                       [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        // One request per connection: an idle keep-alive connection would hold stop() for seconds.
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Bound and listening already: connections wait in the backlog until the loop accepts them.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the loop runs would be lost and the join below would never end.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ScriptedServer() {
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // Unscripted requests go to 127.0.0.1:port as they came, and its answer comes back.
    void forwardTo(int port) {
        std::lock_guard lock(mutex_);
        forward_ = port;
    }
    void script(const std::string& path, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[path] = std::move(reply);
    }
    // Bodies received for a path, oldest first.
    std::vector<std::string> bodies(const std::string& path) {
        std::lock_guard lock(mutex_);
        return bodies_[path];
    }

  private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        std::string path = req.path.substr(1);
        bodies_[path].push_back(req.body);
        auto it = replies_.find(path);
        if (it == replies_.end()) {
            const int port = forward_;
            lock.unlock(); // the other server may take its time; other requests go on meanwhile
            if (port)
                forward(req, res, port);
            else
                res.status = 404;
            return;
        }
        res.status = it->second.status;
        if (it->second.drop) {
            res.set_content_provider(100, "text/plain",
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        res.set_content(it->second.body, it->second.type.c_str());
    }
    static void forward(const httplib::Request& req, httplib::Response& res, int port) {
        httplib::Client client("127.0.0.1", port);
        httplib::Headers headers;
        const std::string type = req.get_header_value("Content-Type");
        httplib::Result r = req.method == "POST"     ? client.Post(req.target, headers, req.body, type)
                            : req.method == "DELETE" ? client.Delete(req.target, headers, req.body, type)
                                                     : client.Get(req.target, headers);
        if (!r) {
            res.status = 502;
            return;
        }
        res.status = r->status;
        if (r->has_header("Location")) res.set_header("Location", r->get_header_value("Location"));
        res.set_content(r->body, r->get_header_value("Content-Type"));
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0, forward_ = 0;
    std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::map<std::string, std::vector<std::string>> bodies_;
};

} // namespace testing_support
