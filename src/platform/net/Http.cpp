/*
 * Builds libcurl requests and takes in their answers, leaving the multi loop to run them. Each
 * request fills a heap-allocated Transfer, gives it an easy handle through newEasy, sets its
 * method and hands it to start; libcurl then feeds the answer to onWrite during poll. The limits
 * and flags that onWrite records in the Transfer are what finish later turns into a result. A
 * request that cannot be set up goes through failLater, so its completion also waits for a poll.
 */
#include "platform/net/Http.h"
#include "platform/net/HttpImpl.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <stdlib.h> // mkdtemp, mkostemp
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

namespace platform {

namespace {

// An embedded NUL is refused because C file calls such as rename would stop at it and use a
// shorter name than the one checked.
bool plainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

const std::string& Http::Impl::ensureTempDir() {
    if (tempDir.empty()) {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec || base.empty()) base = "/tmp";
        std::string tmpl = (base / "tidewell-XXXXXX").string();
        // mkdtemp writes the chosen name into tmpl in place. On failure tempDir stays empty, so
        // the next call tries again.
        if (::mkdtemp(tmpl.data())) tempDir = std::move(tmpl);
    }
    return tempDir;
}

size_t Http::Impl::onWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * count;
    // Text transfers skip this check, so their error pages reach the caller as the answer.
    // followRedirect clears statusChecked, so each hop is judged afresh.
    if (t->kind == Transfer::Kind::Get && !t->statusChecked) {
        // The body of a non-2xx answer is an error page: stop at once, never save it.
        t->statusChecked = true;
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        // A redirect's body must be accepted, not aborted: perform follows the redirect only when
        // the transfer ends with CURLE_OK.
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
            // Saved at once, since later calls may change errno before finish builds the error
            // text.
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
CURL* Http::Impl::newEasy(Transfer& t, const std::string& url, long timeoutMs) {
    CURL* e = curl_easy_init();
    if (!e) return nullptr;
    // Stored before any option is set, so the Transfer's destructor frees the handle even when
    // nullptr is returned below.
    t.easy = e;
    t.url = url;
    t.timeoutMs = timeoutMs;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Redirects are left to followRedirect, which checks each hop with redirectAllowed; libcurl
    // following them itself would bypass that check and the hop limit.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(0L, timeoutMs));
    // curl_off_t is signed, so a larger size_t limit is capped first; a plain cast could turn it
    // negative.
    const auto announced =
        static_cast<curl_off_t>(std::min<size_t>(t.limit, size_t(std::numeric_limits<curl_off_t>::max())));
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, announced);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    // TLS verification, proxies and everything else: libcurl's defaults.
    return ok ? e : nullptr;
}

Http::Http(HttpOptions options) : impl_(std::make_unique<Impl>()), options_(options) {}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type.
Http::~Http() = default;

void Http::post(const std::string& url, std::string body, HttpDone done) {
    auto t = std::make_unique<Impl::Transfer>();
    t->kind = Impl::Transfer::Kind::Post;
    t->limit = options_.maxAnswerBytes;
    t->request = std::move(body);
    t->done = std::move(done);
    CURL* e = impl_->newEasy(*t, url, options_.timeoutMs);
    if (!e) return impl_->failLater(std::move(t->done), "cannot set up the request for " + url);
    // The explicit size lets a body containing NUL bytes go out whole. libcurl does not copy
    // POSTFIELDS, so request must stay unchanged until the transfer ends; moving the unique_ptr
    // leaves it in place.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request.data());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, impl_->formHeaders);
    // libcurl silently sends a POST again when a reused connection dies before the answer; the
    // campaign server may act on every copy (a score report), so a POST never reuses a connection.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    // FRESH_CONNECT keeps this request off a pooled connection; FORBID_REUSE closes the new one
    // afterwards, so no later request picks it up.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    impl_->start(std::move(t));
}

void Http::get(const std::string& url, HttpDone done) {
    auto t = std::make_unique<Impl::Transfer>();
    // Kind::Post means the answer is kept in memory: onWrite appends it whatever the status, and
    // finish moves it into body.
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
    // mkostemp replaces the X's in part with the name it created; O_CLOEXEC keeps the descriptor
    // from programs the process starts.
    int fd = ::mkostemp(part.data(), O_CLOEXEC);
    if (fd < 0)
        return impl_->failLater(std::move(t->done),
                                std::string("cannot create the file: ") + std::strerror(errno));
    // Recorded before fdopen, so the Transfer's destructor removes the part file on every failure
    // below.
    t->part = part;
    t->out = ::fdopen(fd, "wb");
    if (!t->out) {
        ::close(fd);
        return impl_->failLater(std::move(t->done),
                                std::string("cannot create the file: ") + std::strerror(errno));
    }
    // The address fetched may carry added credentials, so the failure text below names url
    // instead. newEasy keeps the fetched address in t->url, against which the first redirect is
    // compared.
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
    // Queued completions count too, so a request that failed before starting still keeps the
    // client busy until poll delivers it.
    return !impl_->transfers.empty() || !impl_->ready.empty();
}

bool redirectAllowed(const std::string& from, const std::string& to) {
    struct Parts {
        std::string scheme, host;
    };
    auto parse = [](const std::string& url, Parts& out) {
        CURLU* u = curl_url();
        if (!u) return false;
        char *scheme = nullptr, *host = nullptr;
        // With flags 0 an address without a scheme is an error, so relative addresses are refused.
        bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                  curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                  curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK;
        if (ok) {
            out.scheme = scheme;
            out.host = host;
            for (char& c : out.host)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // curl_url_get hands over allocated strings; curl_free accepts null, so a parse that
        // failed halfway is released the same way.
        curl_free(scheme);
        curl_free(host);
        curl_url_cleanup(u);
        return ok && (out.scheme == "http" || out.scheme == "https");
    };
    Parts a, b;
    if (!parse(from, a) || !parse(to, b)) return false;
    if (a.scheme == "https" && b.scheme == "http") return false;
    // https to http is already out, so the host decides only when from is http: http on host a to
    // https on host a passes, http on a to http on b does not. Ports are not compared.
    return (a.scheme == "https" && b.scheme == "https") || a.host == b.host;
}

} // namespace platform
