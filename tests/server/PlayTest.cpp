// The browser game at /play/ of the development server: its files with the types, validators and
// compression a browser needs, nothing outside its folder, and the settings the page starts the
// game with pointing at this very server.
#include "server/Play.h"
#include "server/CampaignServer.h"
#include "support/LoopbackSocket.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* SETTINGS = R"({
  "HOST": "http://127.0.0.1:8391/",
  "KEYMD5": "7c2b94661361fb1e05139e92c29c75b7",
  "force": "471",
  "graph_base": "http://127.0.0.1:8391/graph/",
  "fb_www": "http://127.0.0.1:8391/www/",
  "share_picture": "http://127.0.0.1:8391/images/share/100x100.jpg",
  "m_page": "https://m.facebook.com/moravel.th"
})";

// An answer as the bytes came: a client that decoded gzip would hide what the server sent.
struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    // The name must be given in lower case, as rawGet stores it. A missing header reads as "",
    // which is how the tables below say that no Content-Encoding was sent.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};
using Headers = std::vector<std::pair<std::string, std::string>>;

// Sends the path exactly as given, so "/play/../outside.js" reaches the server with its dots,
// where a client library might tidy them away. Gives nullopt when the connection fails or the
// answer ends before its headers do.
std::optional<Answer> rawGet(int port, const std::string& path, const Headers& headers) {
    const int fd = testing_support::connectTo(port);
    if (fd < 0) return std::nullopt;
    // Asking the server to close is what ends the read loop below, which looks at no
    // Content-Length.
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [k, v] : headers)
        request += k + ": " + v + "\r\n";
    std::string in;
    if (testing_support::sendAll(fd, request + "\r\n")) {
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            in.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // The head is cut before this blank line and the body starts four bytes on, past both line
    // ends.
    const size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    Answer a;
    std::istringstream head(in.substr(0, end));
    std::string line;
    std::getline(head, line);
    // In "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 give 200.
    a.status = std::stoi(line.substr(line.find(' ') + 1, 3));
    while (std::getline(head, line)) {
        // getline splits at the line feed only and leaves the carriage return, which would
        // otherwise end up in every value compared.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // The lambda takes an unsigned char because tolower is undefined for negative values,
        // which a plain char may hold.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // Only the first colon splits the line, so a value with colons of its own, such as an
        // address, stays whole. A header sent twice keeps its last value.
        a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    a.body = in.substr(end + 4);
    return a;
}

// The stream is a temporary, closed at the end of its statement, so the bytes are written out
// before the next step. Binary mode keeps them unchanged.
void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

class Play : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder;
        // what an earlier run left under the same id is removed first.
        dir = fs::temp_directory_path() / ("tidewell-play-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        write(dir / "play/index.html", "<!doctype html><title>Tidewell</title>");
        write(dir / "play/tidewell.wasm", "WASM-PLAIN");
        // Deliberately not real gzip and different from the plain file, so the body alone tells
        // which of the two was sent.
        write(dir / "play/tidewell.wasm.gz", "WASM-GZIPPED");
        write(dir / "play/tidewell.js", "var Module;");
        write(dir / "play/icon.png", "PNG");
        // From here on come the files that must not be served: a hidden one, one in a subfolder,
        // one of a type the server does not serve, and one beside the served folder.
        write(dir / "play/.hidden.js", "secret");
        write(dir / "play/sub/inner.js", "inner");
        write(dir / "play/notes.txt", "untyped");
        write(dir / "outside.js", "outside the folder");
        std::string error;
        auto campaign = server::parseCampaign(R"({"version": 1, "active": true, "current_week": "w1",
            "plays_per_member": 3, "weeks": [{"id_week": "w1", "name_week": "w1"}],
            "clubs": [{"id_team": "t1", "name_team": "Tide", "rank_team": "1"}]})",
                                              error);
        ASSERT_TRUE(campaign) << error;
        server::ServerOptions options;
        options.log = [](const std::string&) {};
        options.workers = 2;
        options.playDir = (dir / "play").string();
        options.playSettings = SETTINGS;
        srv = std::make_unique<server::CampaignServer>(
            server::ServerSettings{"7c2b94661361fb1e05139e92c29c75b7", "471", 0, "1", "2"}, *campaign,
            ":memory:", options);
        // Port 0 lets the system choose a free port, so the tests must ask srv->port() for it.
        ASSERT_TRUE(srv->start(0, error)) << error;
    }
    void TearDown() override {
        // The server goes first, so that it is not running while its folder is deleted.
        srv.reset();
        fs::remove_all(dir);
    }
    std::optional<Answer> get(const std::string& path, const Headers& headers = {}) {
        return rawGet(srv->port(), path, headers);
    }

    fs::path dir;
    std::unique_ptr<server::CampaignServer> srv;
};

TEST_F(Play, ServesTheGamesFilesWithTheirTypes) {
    struct Case {
        const char* path;
        const char* acceptEncoding;
        int status;
        const char* body;
        const char* type;
        const char* encoding;
    } cases[] = {
        {"/play/", "", 200, "<!doctype html><title>Tidewell</title>", "text/html; charset=utf-8", ""},
        {"/play/index.html", "", 200, "<!doctype html><title>Tidewell</title>", "text/html; charset=utf-8",
         ""},
        {"/play/tidewell.wasm", "gzip, deflate, br", 200, "WASM-GZIPPED", "application/wasm", "gzip"},
        {"/play/tidewell.wasm", "", 200, "WASM-PLAIN", "application/wasm", ""},
        {"/play/tidewell.wasm", "br, gzip;q=0", 200, "WASM-PLAIN", "application/wasm", ""},
        // No twin: sent as it is even to a browser that takes gzip.
        {"/play/tidewell.js", "gzip", 200, "var Module;", "text/javascript; charset=utf-8", ""},
        {"/play/icon.png", "gzip", 200, "PNG", "image/png", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " with " + c.acceptEncoding);
        Headers h;
        // An empty entry means the header is left out altogether, not sent with an empty value.
        if (*c.acceptEncoding) h.emplace_back("Accept-Encoding", c.acceptEncoding);
        auto r = get(c.path, h);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->body, c.body);
        EXPECT_EQ(r->header("content-type"), c.type);
        EXPECT_EQ(r->header("content-encoding"), c.encoding);
        EXPECT_FALSE(r->header("etag").empty());
        EXPECT_FALSE(r->header("cache-control").empty());
    }
}

TEST_F(Play, ServesNothingButThePlainFilesOfItsFolder) {
    // "%2e%2e" is ".." once decoded, so a check made before decoding would miss it. The .gz twin
    // exists but is reachable only through the plain name. In the last path, what follows "/play/"
    // is itself absolute, and joining an absolute path to a folder with std::filesystem drops the
    // folder.
    for (const char* path : {"/play/../outside.js", "/play/%2e%2e/outside.js", "/play/.hidden.js",
                             "/play/sub/inner.js", "/play/sub", "/play/notes.txt", "/play/missing.js",
                             "/play/tidewell.wasm.gz", "/play//etc/passwd"}) {
        SCOPED_TRACE(path);
        auto r = get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
    }
}

// Without the final slash a browser would resolve a relative "tidewell.js" to "/tidewell.js",
// outside the game's folder.
TEST_F(Play, TheBareAddressGoesOnToTheFolder) {
    auto r = get("/play");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 301);
    EXPECT_EQ(r->header("location"), "/play/");
}

TEST_F(Play, ARevalidationOfAnUnchangedFileIsAnsweredNotModified) {
    Headers gz{{"Accept-Encoding", "gzip"}};
    auto first = get("/play/tidewell.wasm", gz);
    ASSERT_TRUE(first);
    const std::string etag = first->header("etag");
    // The second request repeats Accept-Encoding beside the validator, so it asks about the same
    // gzip representation that the etag came from.
    gz.emplace_back("If-None-Match", etag);
    auto again = get("/play/tidewell.wasm", gz);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
    EXPECT_EQ(again->body, "");
    // The plain file is another representation: its validator differs, so it is sent whole.
    auto plain = get("/play/tidewell.wasm", {{"If-None-Match", etag}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
    EXPECT_EQ(plain->body, "WASM-PLAIN");
}

TEST_F(Play, TheSettingsPointTheGameAtThisServer) {
    auto r = get("/play/settings.json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->header("cache-control"), "no-store");
    // With exceptions off, text that is not JSON gives a discarded value, which is no object, so
    // the next check fails and prints the body.
    json j = json::parse(r->body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r->body;
    const std::string origin = "http://127.0.0.1:" + std::to_string(srv->port());
    EXPECT_EQ(j["HOST"], origin + "/");
    EXPECT_EQ(j["graph_base"], origin + "/graph/");
    EXPECT_EQ(j["fb_www"], origin + "/www/");
    EXPECT_EQ(j["share_picture"], origin + "/images/share/100x100.jpg");
    EXPECT_EQ(j["m_page"], "https://m.facebook.com/moravel.th");
    // Kept as every copy of the game keeps it: the reports are signed in the browser too.
    EXPECT_EQ(j["KEYMD5"], "7c2b94661361fb1e05139e92c29c75b7");
}

TEST(PlaySettings, OnlyAddressesOnTheSettingsOwnHostMove) {
    struct Case {
        const char* settings;
        const char* key;
        const char* expected; // nullptr: no settings at all
    } cases[] = {
        {R"({"HOST": "http://10.0.0.5:80/api/", "fb_www": "https://www.facebook.com/"})", "fb_www",
         "https://www.facebook.com/"},
        {R"({"HOST": "http://10.0.0.5:80/api/", "graph_base": "http://10.0.0.5:80/graph/"})", "graph_base",
         "http://127.0.0.1:9000/graph/"},
        // Another port is another host.
        {R"({"HOST": "http://10.0.0.5:80/", "graph_base": "http://10.0.0.5:81/graph/"})", "graph_base",
         "http://10.0.0.5:81/graph/"},
        {R"({"fb_www": "http://10.0.0.5/www/"})", "HOST", "http://127.0.0.1:9000/"},
        {R"(["not", "an", "object"])", "HOST", nullptr},
        {"{broken", "HOST", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        auto text = server::playSettings(c.settings, "http://127.0.0.1:9000");
        if (!c.expected) {
            EXPECT_FALSE(text);
            continue;
        }
        ASSERT_TRUE(text);
        // A key that is missing reads as null here, so it fails the comparison instead of
        // throwing.
        EXPECT_EQ(json::parse(*text)[c.key], c.expected);
    }
}

} // namespace
