#include "platform/Http.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <stdlib.h> // mkdtemp, mkostemp
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace platform {

namespace {

void globalInit() {
    // Once per process, never cleaned up (the process ends first).
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("curl_global_init: ") + curl_easy_strerror(rc));
}

bool plainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string tooLargeText(size_t limit) {
    return "answer larger than " + std::to_string(limit) + " bytes";
}

} // namespace

struct Http::Impl {
    struct Transfer {
        // Post: the answer text kept in memory (POST, and the GET or DELETE of get()/del()).
        // Get: the answer saved to a file (download).
        enum class Kind { Post, Get };
        Kind kind = Kind::Post;
        CURL* easy = nullptr;
        std::string request; // POST body: libcurl reads it in place during the transfer
        std::string answer;  // POST answer
        std::FILE* out = nullptr;
        std::string part, file; // GET: part file being written, final path
        size_t limit = 0, received = 0;
        bool statusChecked = false, badStatus = false, tooLarge = false, writeFailed = false;
        bool redirect = false; // a 3xx answer of a download: its body is dropped
        int hops = 0;
        std::string url; // the address being fetched now
        long timeoutMs = 0;
        int writeErrno = 0;
        char errbuf[CURL_ERROR_SIZE] = {};
        HttpDone done;

        Transfer() = default;
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;
        // Only once the handle is out of the multi (or never was in).
        ~Transfer() {
            if (easy) curl_easy_cleanup(easy);
            discardPart();
        }
        void discardPart() {
            if (out) std::fclose(out);
            out = nullptr;
            if (!part.empty()) ::unlink(part.c_str());
            part.clear();
        }
    };
    struct Ready {
        HttpDone done;
        HttpResult result;
    };

    CURLM* multi = nullptr;
    curl_slist* formHeaders = nullptr;
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers;
    std::deque<Ready> ready;
    std::string tempDir;

    Impl() {
        globalInit();
        multi = curl_multi_init();
        formHeaders = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
        if (!multi || !formHeaders) {
            if (multi) curl_multi_cleanup(multi);
            curl_slist_free_all(formHeaders);
            throw std::runtime_error("cannot set up libcurl");
        }
    }

    ~Impl() {
        // At exit: abort what is in flight, no completions.
        for (auto& [easy, t] : transfers)
            curl_multi_remove_handle(multi, easy);
        transfers.clear();
        ready.clear();
        curl_multi_cleanup(multi);
        curl_slist_free_all(formHeaders);
        if (!tempDir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(tempDir, ec);
        }
    }

    const std::string& ensureTempDir() {
        if (tempDir.empty()) {
            std::error_code ec;
            std::filesystem::path base = std::filesystem::temp_directory_path(ec);
            if (ec || base.empty()) base = "/tmp";
            std::string tmpl = (base / "tidewell-XXXXXX").string();
            if (::mkdtemp(tmpl.data())) tempDir = std::move(tmpl);
        }
        return tempDir;
    }

    void failLater(HttpDone done, std::string why) {
        HttpResult r;
        r.error = true;
        r.errorText = std::move(why);
        ready.push_back({std::move(done), std::move(r)});
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t len = size * count;
        if (t->kind == Transfer::Kind::Get && !t->statusChecked) {
            // The body of a non-2xx answer is an error page: stop at once, never save it.
            t->statusChecked = true;
            long status = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 300 && status <= 399)
                t->redirect = true;
            else if (status < 200 || status > 299) {
                t->badStatus = true;
                return 0;
            }
        }
        // CURLOPT_MAXFILESIZE only catches an announced length; this catches the rest.
        // A short count aborts the transfer (CURLE_WRITE_ERROR).
        if (len > t->limit - t->received) {
            t->tooLarge = true;
            return 0;
        }
        if (t->redirect) {
            t->received += len; // the page of a redirect is counted, never saved
            return len;
        }
        if (t->out) {
            if (std::fwrite(data, 1, len, t->out) != len) {
                t->writeFailed = true;
                t->writeErrno = errno;
                return 0;
            }
        } else {
            t->answer.append(data, len);
        }
        t->received += len;
        return len;
    }

    // A configured easy handle for url, or nullptr.
    CURL* newEasy(Transfer& t, const std::string& url, long timeoutMs) {
        CURL* e = curl_easy_init();
        if (!e) return nullptr;
        t.easy = e;
        t.url = url;
        t.timeoutMs = timeoutMs;
        bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(0L, timeoutMs));
        const auto announced = static_cast<curl_off_t>(
            std::min<size_t>(t.limit, size_t(std::numeric_limits<curl_off_t>::max())));
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, announced);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        // TLS verification, proxies and everything else: libcurl's defaults.
        return ok ? e : nullptr;
    }

    void start(std::unique_ptr<Transfer> t) {
        CURLMcode mc = curl_multi_add_handle(multi, t->easy);
        if (mc != CURLM_OK) {
            failLater(std::move(t->done), std::string("curl_multi_add_handle: ") + curl_multi_strerror(mc));
            return;
        }
        CURL* e = t->easy;
        transfers.emplace(e, std::move(t));
    }

    // The result of a transfer that has left the multi; the part file renamed or removed.
    static HttpResult finish(Transfer& t, CURLcode code) {
        HttpResult r;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &r.status);
        const bool get = t.kind == Transfer::Kind::Get;
        if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            r.errorText = tooLargeText(t.limit);
        else if (t.badStatus || (get && code == CURLE_OK && (r.status < 200 || r.status > 299)))
            r.errorText = "HTTP status " + std::to_string(r.status);
        else if (t.writeFailed)
            r.errorText = std::string("cannot write the file: ") + std::strerror(t.writeErrno);
        else if (code != CURLE_OK)
            r.errorText = t.errbuf[0] ? std::string(t.errbuf) : std::string(curl_easy_strerror(code));
        if (get && r.errorText.empty()) {
            std::FILE* f = t.out;
            t.out = nullptr;
            if (std::fclose(f) != 0)
                r.errorText = std::string("cannot write the file: ") + std::strerror(errno);
            else if (std::rename(t.part.c_str(), t.file.c_str()) != 0)
                r.errorText = std::string("cannot rename the file: ") + std::strerror(errno);
            else {
                t.part.clear(); // it is the file now
                r.file = t.file;
            }
        }
        r.error = !r.errorText.empty();
        if (get) t.discardPart(); // whatever is left of a failure
        // A POST answer with any HTTP status is delivered: the protocol layer judges the body.
        if (!get && !r.error) r.body = std::move(t.answer);
        return r;
    }

    static bool isRedirect(Transfer& t) {
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        return status >= 300 && status <= 399;
    }

    // Starts the next hop of a download that was answered with a redirect; why not, otherwise.
    // The part file is emptied: the next answer is written from its start.
    std::string followRedirect(std::unique_ptr<Transfer>& t) {
        char* location = nullptr;
        curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &location);
        if (!location || !*location) return "a redirect without an address";
        const std::string next = location;
        if (t->hops >= MAX_REDIRECTS) return "more than " + std::to_string(MAX_REDIRECTS) + " redirects";
        if (!redirectAllowed(t->url, next))
            return "a redirect that is not followed (to another host, or off https)";
        if (std::fflush(t->out) != 0 || ::ftruncate(::fileno(t->out), 0) != 0)
            return std::string("cannot write the file: ") + std::strerror(errno);
        std::rewind(t->out);
        curl_easy_cleanup(t->easy);
        t->easy = nullptr;
        t->hops += 1;
        t->received = 0;
        t->statusChecked = t->badStatus = t->tooLarge = t->writeFailed = t->redirect = false;
        t->errbuf[0] = '\0';
        if (!newEasy(*t, next, t->timeoutMs)) return "cannot set up the request after a redirect";
        curl_easy_setopt(t->easy, CURLOPT_HTTPGET, 1L);
        start(std::move(t));
        return {};
    }

    // Fails everything in flight (the multi handle itself is broken).
    void failAll(const std::string& why) {
        for (auto& [easy, t] : transfers) {
            curl_multi_remove_handle(multi, easy);
            failLater(std::move(t->done), why);
        }
        transfers.clear();
    }

    void perform() {
        if (transfers.empty()) return;
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            failAll(std::string("curl_multi_perform: ") + curl_multi_strerror(mc));
            return;
        }
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            CURL* easy = m->easy_handle;
            CURLcode code = m->data.result; // m is invalid once the handle is removed
            auto it = transfers.find(easy);
            if (it == transfers.end()) continue;
            std::unique_ptr<Transfer> t = std::move(it->second);
            transfers.erase(it);
            curl_multi_remove_handle(multi, easy);
            if (t->kind == Transfer::Kind::Get && code == CURLE_OK && isRedirect(*t)) {
                HttpResult r;
                curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &r.status);
                std::string why = followRedirect(t);
                if (why.empty()) continue; // on its way to the next address
                r.error = true;
                r.errorText = std::move(why);
                t->discardPart();
                ready.push_back({std::move(t->done), std::move(r)});
                continue;
            }
            HttpResult r = finish(*t, code);
            ready.push_back({std::move(t->done), std::move(r)});
        }
    }

    // Delivers the completions queued so far, each through run; those queued by them wait for
    // the next round.
    void deliver(const std::function<void(const std::function<void()>&)>& run) {
        for (size_t n = ready.size(); n > 0 && !ready.empty(); --n) {
            // Off the queue before the call: a completion may throw or start requests.
            Ready item = std::move(ready.front());
            ready.pop_front();
            if (item.done) run([&item] { item.done(item.result); });
        }
    }
};

Http::Http(HttpOptions options) : impl_(std::make_unique<Impl>()), options_(options) {}

Http::~Http() = default;

void Http::post(const std::string& url, std::string body, HttpDone done) {
    auto t = std::make_unique<Impl::Transfer>();
    t->kind = Impl::Transfer::Kind::Post;
    t->limit = options_.maxAnswerBytes;
    t->request = std::move(body);
    t->done = std::move(done);
    CURL* e = impl_->newEasy(*t, url, options_.timeoutMs);
    if (!e) return impl_->failLater(std::move(t->done), "cannot set up the request for " + url);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request.data());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, impl_->formHeaders);
    // libcurl silently sends a POST again when a reused connection dies before the answer; the
    // campaign server may act on every copy (a score report), so a POST never reuses a connection.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    impl_->start(std::move(t));
}

void Http::get(const std::string& url, HttpDone done) {
    auto t = std::make_unique<Impl::Transfer>();
    t->kind = Impl::Transfer::Kind::Post;
    t->limit = options_.maxAnswerBytes;
    t->done = std::move(done);
    CURL* e = impl_->newEasy(*t, url, options_.timeoutMs);
    if (!e) return impl_->failLater(std::move(t->done), "cannot set up the request");
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    impl_->start(std::move(t));
}

void Http::del(const std::string& url, HttpDone done) {
    auto t = std::make_unique<Impl::Transfer>();
    t->kind = Impl::Transfer::Kind::Post;
    t->limit = options_.maxAnswerBytes;
    t->done = std::move(done);
    CURL* e = impl_->newEasy(*t, url, options_.timeoutMs);
    if (!e) return impl_->failLater(std::move(t->done), "cannot set up the request");
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE");
    // Like a POST, a deletion is not sent twice by a silent retry on a dead reused connection.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    impl_->start(std::move(t));
}

void Http::download(const std::string& url, const std::string& fileName, HttpDone done) {
    if (!plainFileName(fileName))
        return impl_->failLater(std::move(done), "not a plain file name: \"" + fileName + "\"");
    const std::string& dir = tempDir();
    if (dir.empty()) return impl_->failLater(std::move(done), "cannot make the temporary directory");
    auto t = std::make_unique<Impl::Transfer>();
    t->kind = Impl::Transfer::Kind::Get;
    t->limit = options_.maxFileBytes;
    t->done = std::move(done);
    t->file = dir + "/" + fileName;
    // A hidden, unique part file in the same directory, so the rename is atomic.
    std::string part = dir + "/.part-XXXXXX";
    int fd = ::mkostemp(part.data(), O_CLOEXEC);
    if (fd < 0)
        return impl_->failLater(std::move(t->done),
                                std::string("cannot create the file: ") + std::strerror(errno));
    t->part = part;
    t->out = ::fdopen(fd, "wb");
    if (!t->out) {
        ::close(fd);
        return impl_->failLater(std::move(t->done),
                                std::string("cannot create the file: ") + std::strerror(errno));
    }
    const std::string address = downloadAddress ? downloadAddress(url) : url;
    if (!impl_->newEasy(*t, address, options_.timeoutMs))
        return impl_->failLater(std::move(t->done), "cannot set up the request for " + url);
    curl_easy_setopt(t->easy, CURLOPT_HTTPGET, 1L);
    impl_->start(std::move(t));
}

const std::string& Http::tempDir() {
    return impl_->ensureTempDir();
}

size_t Http::inFlight() const {
    return impl_->transfers.size();
}

bool Http::busy() const {
    return !impl_->transfers.empty() || !impl_->ready.empty();
}

void Http::poll(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        impl_->perform();
        impl_->deliver([this](const std::function<void()>& fn) { deliver(fn); });
        if (timeoutMs <= 0 || !busy()) return;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return;
        if (!impl_->ready.empty()) continue; // queued by a completion: deliver them now
        // Returns on activity, at libcurl's own next time-out, or after `left`.
        CURLMcode mc = curl_multi_poll(impl_->multi, nullptr, 0, static_cast<int>(left), nullptr);
        if (mc != CURLM_OK) impl_->failAll(std::string("curl_multi_poll: ") + curl_multi_strerror(mc));
    }
}

std::string percentEncode(std::string_view value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (unsigned char c : value) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool redirectAllowed(const std::string& from, const std::string& to) {
    struct Parts {
        std::string scheme, host;
    };
    auto parse = [](const std::string& url, Parts& out) {
        CURLU* u = curl_url();
        if (!u) return false;
        char *scheme = nullptr, *host = nullptr;
        bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                  curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                  curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK;
        if (ok) {
            out.scheme = scheme;
            out.host = host;
            for (char& c : out.host)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        curl_free(scheme);
        curl_free(host);
        curl_url_cleanup(u);
        return ok && (out.scheme == "http" || out.scheme == "https");
    };
    Parts a, b;
    if (!parse(from, a) || !parse(to, b)) return false;
    if (a.scheme == "https" && b.scheme == "http") return false;
    return (a.scheme == "https" && b.scheme == "https") || a.host == b.host;
}

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is ill-formed; `consumed` is then
// the length of its maximal ill-formed subpart (at least 1), which becomes one U+FFFD.
size_t utf8Sequence(std::string_view text, size_t i, size_t& consumed) {
    const auto b = static_cast<unsigned char>(text[i]);
    consumed = 1;
    if (b < 0x80) return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte (overlongs, surrogates, > U+10FFFF)
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        if (i + k >= text.size()) return 0;
        const auto c = static_cast<unsigned char>(text[i + k]);
        if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return 0;
        consumed = k + 1;
    }
    return n;
}

bool validUtf8(std::string_view text) {
    size_t consumed;
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8Sequence(text, i, consumed);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

} // namespace

std::string repairUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t consumed;
    for (size_t i = 0; i < text.size();) {
        if (size_t n = utf8Sequence(text, i, consumed)) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += consumed;
        }
    }
    return out;
}

std::optional<nlohmann::json> parseJson(std::string_view input, int maxDepth) {
    // A server that sends one week name in another encoding still means its `status`: the bad bytes
    // become U+FFFD instead of costing the whole answer.
    std::string repaired;
    std::string_view text = input;
    if (!validUtf8(input)) {
        repaired = repairUtf8(input);
        text = repaired;
    }
    // Pre-scan the brackets outside strings, so a deep document is refused before any of it is
    // built. For any text that parses, this depth is exactly the document's nesting depth.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return std::nullopt;
        } else if (c == ']' || c == '}') {
            if (--depth < 0) return std::nullopt;
        }
    }
    try {
        // The lexer refuses stray bytes outside strings (a U+FFFD there included).
        nlohmann::json j = nlohmann::json::parse(text.data(), text.data() + text.size(), nullptr, false);
        if (j.is_discarded()) return std::nullopt;
        return j;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace platform
