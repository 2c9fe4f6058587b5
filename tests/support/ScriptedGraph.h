#pragma once
// Facebook's Graph API stand-in on a loopback port (its base is the game's graph_base): each
// "METHOD path" answers the replies the test scripted, in turn (the last one repeats), and every
// request is kept with its query and form decoded, for the test to read.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

class ScriptedGraph {
  public:
    struct Reply {
        int status = 200;
        std::string body = "{}";
        std::string type = "application/json";
        std::string location; // a Location header (redirects)
        int stallMs = 0;      // wall time to hold the answer (ends early when the server stops)
    };
    struct Seen {
        std::string method, path, target, body;
        std::multimap<std::string, std::string> query, form;
        std::string q(const std::string& k) const { return first(query, k); }
        std::string f(const std::string& k) const { return first(form, k); }
        static std::string first(const std::multimap<std::string, std::string>& m, const std::string& k) {
            auto it = m.find(k);
            return it == m.end() ? "" : it->second;
        }
    };

    ScriptedGraph() {
        auto h = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
        server_.Get(R"(/(.*))", h);
        server_.Post(R"(/(.*))", h);
        server_.Delete(R"(/(.*))", h);
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ScriptedGraph() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        server_.stop();
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int port() const { return port_; }

    // Replies for "METHOD path" (path without the leading "/", without the query), in turn.
    void script(const std::string& methodAndPath, std::vector<Reply> replies) {
        std::lock_guard lock(mutex_);
        scripts_[methodAndPath] = std::deque<Reply>(replies.begin(), replies.end());
    }
    // Replies worked out from each request (the campaign server's answer to a request id).
    void respond(const std::string& methodAndPath, std::function<Reply(const Seen&)> fn) {
        std::lock_guard lock(mutex_);
        functions_[methodAndPath] = std::move(fn);
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<Seen> seen(const std::string& methodAndPath) {
        std::lock_guard lock(mutex_);
        std::vector<Seen> out;
        for (const Seen& s : seen_)
            if (s.method + " " + s.path == methodAndPath) out.push_back(s);
        return out;
    }
    // Everything received, as sent (to look for a secret in it).
    std::string everything() {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const Seen& s : seen_)
            all += s.method + " " + s.target + "\n" + s.body + "\n";
        return all;
    }

    // "http://127.0.0.1:PORT/PATH" as its port and path (port 0 when the address is not of that form).
    static std::pair<int, std::string> loopback(const std::string& url) {
        const std::string head = "http://127.0.0.1:";
        const size_t slash = url.find('/', head.size());
        if (url.rfind(head, 0) != 0 || slash == std::string::npos || slash == head.size()) return {0, ""};
        const std::string port = url.substr(head.size(), slash - head.size());
        if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5) return {0, ""};
        return {std::stoi(port), url.substr(slash)};
    }

    // Facebook's answers, for scripts.
    static Reply deviceCode(int interval = 5, int expires = 420) {
        return {
            200,
            R"({"code":"DEVCODE1","user_code":"WXYZ-1234","verification_uri":"https://www.facebook.com/device",)"
            R"("expires_in":)" +
                std::to_string(expires) + R"(,"interval":)" + std::to_string(interval) + "}"};
    }
    static Reply token(const std::string& t = "EAAtokenSECRET42") {
        return {200,
                R"({"access_token":")" + t + R"(","data_access_expiration_time":0,"expires_in":5183944})"};
    }
    static Reply loginError(long subcode) {
        return {400,
                R"({"error":{"message":"device login","type":"OAuthException","code":31,"error_subcode":)" +
                    std::to_string(subcode) + "}}"};
    }
    static Reply graphError(int code = 190) {
        return {400, R"({"error":{"message":"Invalid OAuth access token.","type":"OAuthException","code":)" +
                         std::to_string(code) + "}}"};
    }

  private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        Reply reply;
        {
            std::lock_guard lock(mutex_);
            Seen s;
            s.method = req.method;
            s.path = req.path.substr(1);
            s.target = req.target;
            s.body = req.body;
            // req.params mixes the query with a form body: parse each on its own.
            if (size_t q = req.target.find('?'); q != std::string::npos) {
                httplib::Params query;
                httplib::detail::parse_query_text(req.target.substr(q + 1), query);
                for (const auto& [k, v] : query)
                    s.query.emplace(k, v);
            }
            if (req.method == "POST") {
                httplib::Params form;
                httplib::detail::parse_query_text(req.body, form);
                for (const auto& [k, v] : form)
                    s.form.emplace(k, v);
            }
            seen_.push_back(s);
            if (auto fn = functions_.find(s.method + " " + s.path); fn != functions_.end()) {
                reply = fn->second(s);
            } else {
                auto it = scripts_.find(s.method + " " + s.path);
                if (it == scripts_.end() || it->second.empty()) {
                    res.status = 404;
                    res.set_content(R"({"error":{"message":"unknown path","code":803}})", "application/json");
                    return;
                }
                reply = it->second.front();
                if (it->second.size() > 1) it->second.pop_front();
            }
        }
        if (reply.stallMs > 0) {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(reply.stallMs), [this] { return stopping_; });
        }
        res.status = reply.status;
        if (!reply.location.empty()) res.set_header("Location", reply.location);
        res.set_content(reply.body, reply.type.c_str());
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::string, std::deque<Reply>> scripts_;
    std::map<std::string, std::function<Reply(const Seen&)>> functions_;
    std::vector<Seen> seen_;
};

} // namespace testing_support
