/*
 * Answers requests for the browser game out of one flat folder, and rewrites the settings text for
 * the address the page is served from. servePlay narrows a request step by step: the redirect, the
 * settings, the checks on name and type, the choice between a file and its compressed twin, then
 * the validator, so that the body is read only when the browser's copy is out of date. File
 * contents and times are not kept in memory, so a rebuilt file is picked up by the next request.
 */
#include "server/Play.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace server {

namespace {

using nlohmann::json;

// "http://127.0.0.1:8391/graph/" -> "http://127.0.0.1:8391"; "" for what is not http(s).
std::string originOf(const std::string& url) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (url.rfind(scheme, 0) != 0) continue;
        // The search starts after the scheme, or its own "//" would end the origin at "http:".
        const size_t end = url.find_first_of("/?#", scheme.size());
        return url.substr(0, end == std::string::npos ? url.size() : end);
    }
    return {};
}

struct Type {
    const char* extension;
    const char* contentType;
    bool compressible;
    bool revalidate; // no-cache: the same name gets new contents with every build
};
// Also the list of what may be served: a name with another ending is answered 404. As ".gz" is not
// here, a compressed twin goes out only in place of its original.
constexpr Type TYPES[] = {
    {".html", "text/html; charset=utf-8", true, true},
    {".js", "text/javascript; charset=utf-8", true, true},
    {".wasm", "application/wasm", true, true},
    {".data", "application/octet-stream", true, true},
    {".css", "text/css; charset=utf-8", true, true},
    {".json", "application/json; charset=utf-8", true, true},
    {".png", "image/png", false, false},
    {".jpg", "image/jpeg", false, false},
    {".ico", "image/x-icon", false, false},
};

const Type* typeOf(const std::string& name) {
    for (const Type& t : TYPES) {
        const std::string_view ext = t.extension;
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            return &t;
    }
    return nullptr;
}

// With "/" outside the allowed characters and a leading dot refused, a name cannot be ".." or lead
// into another folder. The cast matters because isalnum is undefined for negative char values.
bool plainName(const std::string& name) {
    if (name.empty() || name[0] == '.' || name.size() > 128) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

// Whether the browser said it takes gzip (a q=0 refuses it).
bool takesGzip(const std::string& acceptEncoding) {
    std::stringstream in(acceptEncoding);
    std::string item;
    while (std::getline(in, item, ',')) {
        const size_t b = item.find_first_not_of(' ');
        if (b == std::string::npos) continue;
        item = item.substr(b);
        const size_t semi = item.find(';');
        std::string coding = item.substr(0, semi);
        while (!coding.empty() && coding.back() == ' ')
            coding.pop_back();
        // The first item naming gzip or "*" decides. "br, gzip;q=0.5" passes over br and accepts;
        // "gzip;q=0, *" refuses at once.
        if (coding != "gzip" && coding != "*") continue;
        if (semi != std::string::npos) {
            const std::string params = item.substr(semi);
            const size_t q = params.find("q=");
            if (q != std::string::npos && std::strtod(params.c_str() + q + 2, nullptr) <= 0) return false;
        }
        return true;
    }
    return false;
}

std::optional<std::string> readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

void notFound(HttpResponse& res) {
    res.status = 404;
    res.setContent("not found", "text/plain");
}

// The validator of what is sent: the file's size and time, and whether it goes compressed.
std::string etagOf(const std::filesystem::path& file, bool gzipped) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    const auto time = std::filesystem::last_write_time(file, ec).time_since_epoch().count();
    std::ostringstream e;
    // The "-gz" keeps the tags of the two forms apart even if size and time happen to agree. A
    // plain file of 4096 bytes gives a tag starting with 1000, as both numbers are in hex.
    e << '"' << std::hex << size << '-' << time << (gzipped ? "-gz" : "") << '"';
    return e.str();
}

bool matches(const std::string& ifNoneMatch, const std::string& etag) {
    if (ifNoneMatch.empty()) return false;
    if (ifNoneMatch == "*") return true;
    std::stringstream in(ifNoneMatch);
    std::string tag;
    while (std::getline(in, tag, ',')) {
        const size_t b = tag.find_first_not_of(' '), e = tag.find_last_not_of(' ');
        if (b == std::string::npos) continue;
        tag = tag.substr(b, e - b + 1);
        // The weak mark is dropped because If-None-Match compares weakly: W/"x" matches "x".
        // Splitting on commas works since the tags made by etagOf contain none.
        if (tag.rfind("W/", 0) == 0) tag = tag.substr(2);
        if (tag == etag) return true;
    }
    return false;
}

} // namespace

// origin must come without a trailing slash, because one is added for HOST and the rewritten
// values bring their own path.
std::optional<std::string> playSettings(const std::string& settingsText, const std::string& origin) {
    json j = json::parse(settingsText, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    // Taken before HOST is overwritten below, since it decides which other addresses pointed at
    // the same host.
    const std::string own =
        j.contains("HOST") && j["HOST"].is_string() ? originOf(j["HOST"].get<std::string>()) : "";
    j["HOST"] = origin + "/";
    // Without this check a value that is not http(s) would also give "", count as equal, and get
    // origin put in front of it.
    if (!own.empty())
        for (const char* key : {"graph_base", "fb_www", "share_picture"}) {
            if (!j.contains(key) || !j[key].is_string()) continue;
            const std::string v = j[key].get<std::string>();
            if (originOf(v) == own) j[key] = origin + v.substr(own.size());
        }
    return j.dump(2, ' ', false, json::error_handler_t::replace);
}

void servePlay(const std::string& dir, const std::optional<std::string>& settings, const HttpRequest& req,
               HttpResponse& res) {
    if (req.path == "/play") {
        res.status = 301;
        res.setHeader("Location", "/play/");
        res.setContent("moved to /play/", "text/plain");
        return;
    }
    // Relies on the caller sending only "/play" and paths that start with "/play/": substr throws
    // on a path shorter than that prefix.
    std::string name = req.path.substr(std::string_view("/play/").size());
    if (name.empty()) name = "index.html";
    // Comes before the folder is looked at, so these settings win over a settings.json in dir and
    // are answered even when dir is empty. Without them the name is served as an ordinary file.
    if (name == "settings.json" && settings) {
        res.setHeader("Cache-Control", "no-store");
        res.setContent(*settings, "application/json; charset=utf-8");
        return;
    }
    const Type* type = typeOf(name);
    if (dir.empty() || !plainName(name) || !type) return notFound(res);
    const std::filesystem::path file = std::filesystem::path(dir) / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return notFound(res);
    const std::filesystem::path packed = std::filesystem::path(dir) / (name + ".gz");
    // A twin older than its original is left over from an earlier build and would send old
    // contents, so the plain file goes instead.
    const bool gzipped =
        type->compressible && takesGzip(req.header("Accept-Encoding")) &&
        std::filesystem::is_regular_file(packed, ec) &&
        std::filesystem::last_write_time(packed, ec) >= std::filesystem::last_write_time(file, ec);
    const std::filesystem::path sent = gzipped ? packed : file;
    const std::string etag = etagOf(sent, gzipped);
    res.setHeader("ETag", etag);
    res.setHeader("Cache-Control", type->revalidate ? "no-cache" : "public, max-age=86400");
    // Set even when the plain form is sent, so a shared cache does not hand one browser's form to
    // another that asked differently.
    if (type->compressible) res.setHeader("Vary", "Accept-Encoding");
    if (matches(req.header("If-None-Match"), etag)) {
        res.status = 304;
        res.contentType = type->contentType;
        return;
    }
    auto bytes = readWhole(sent);
    if (!bytes) return notFound(res);
    // Set only after the read succeeded: the plain text of a 404 must not be labelled gzip.
    if (gzipped) res.setHeader("Content-Encoding", "gzip");
    res.setContent(std::move(*bytes), type->contentType);
}

} // namespace server
