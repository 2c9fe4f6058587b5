// Http in the page: every request is an emscripten fetch (the browser's XMLHttpRequest) in place of
// libcurl. The browser calls back between our frames; a finished request only joins the queue, and
// poll() delivers it, so a completion still runs inside poll() and never inside the call that
// started it. A page cannot wait for the network, so poll(timeoutMs) never blocks: the loop comes
// back at the next frame.
//
// What the browser decides for us: it follows redirects itself (same-origin and CORS rules stand in
// for redirectAllowed), it may reuse connections (it never resends a POST on its own), and a size
// limit can only be checked once the answer is in.
#include "platform/net/Http.h"

#include <emscripten/fetch.h>

#include <stdlib.h> // mkdtemp
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <unordered_map>
#include <utility>

namespace platform {

namespace {

bool plainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

const char* const FORM_HEADERS[] = {"Content-Type", "application/x-www-form-urlencoded", nullptr};

} // namespace

struct Http::Impl {
    struct Transfer {
        enum class Kind { Text, File };
        Kind kind = Kind::Text;
        std::string body; // kept until the request has gone
        std::string file; // File: the final path
        size_t limit = 0;
        HttpDone done;
    };
    struct Ready {
        HttpDone done;
        HttpResult result;
    };

    std::unordered_map<emscripten_fetch_t*, Transfer> transfers;
    std::deque<Ready> ready;
    std::string tempDir;

    ~Impl() {
        // At exit: what is in flight is dropped without its completion.
        for (auto& [fetch, t] : transfers) {
            fetch->__attributes.onsuccess = nullptr;
            fetch->__attributes.onerror = nullptr;
            emscripten_fetch_close(fetch);
        }
        if (!tempDir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(tempDir, ec);
        }
    }

    void failLater(HttpDone done, std::string why) {
        HttpResult r;
        r.error = true;
        r.errorText = std::move(why);
        ready.push_back({std::move(done), std::move(r)});
    }

    void start(const char* method, const std::string& url, Transfer t, long timeoutMs, bool form) {
        emscripten_fetch_attr_t attr;
        emscripten_fetch_attr_init(&attr);
        std::snprintf(attr.requestMethod, sizeof attr.requestMethod, "%s", method);
        attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
        attr.timeoutMSecs = static_cast<unsigned long>(timeoutMs > 0 ? timeoutMs : 0);
        attr.userData = this;
        attr.onsuccess = &Impl::finished;
        attr.onerror = &Impl::finished;
        if (form) {
            attr.requestHeaders = FORM_HEADERS;
            attr.requestData = t.body.data();
            attr.requestDataSize = t.body.size();
        }
        // The body is copied by the browser before this returns; it is kept with the transfer anyway.
        emscripten_fetch_t* fetch = emscripten_fetch(&attr, url.c_str());
        if (!fetch) return failLater(std::move(t.done), "cannot set up the request for " + url);
        transfers.emplace(fetch, std::move(t));
    }

    // The browser's callback, between frames: the result is made now and queued for poll().
    static void finished(emscripten_fetch_t* fetch) {
        auto* self = static_cast<Impl*>(fetch->userData);
        auto it = self->transfers.find(fetch);
        if (it == self->transfers.end()) {
            emscripten_fetch_close(fetch);
            return;
        }
        Transfer t = std::move(it->second);
        self->transfers.erase(it);
        HttpResult r = result(t, fetch);
        emscripten_fetch_close(fetch);
        self->ready.push_back({std::move(t.done), std::move(r)});
    }

    static HttpResult result(Transfer& t, emscripten_fetch_t* fetch) {
        HttpResult r;
        // 0: no answer (network, time-out, a CORS refusal); 0xFFFF: aborted.
        r.status = fetch->status == 0xFFFF ? 0 : fetch->status;
        const size_t size = static_cast<size_t>(fetch->numBytes);
        if (r.status == 0)
            r.errorText =
                fetch->statusText[0] ? fetch->statusText : "no answer (network, time-out or refused)";
        else if (size > t.limit)
            r.errorText = "answer larger than " + std::to_string(t.limit) + " bytes";
        else if (t.kind == Transfer::Kind::File && (r.status < 200 || r.status > 299))
            r.errorText = "HTTP status " + std::to_string(r.status);
        if (r.errorText.empty() && t.kind == Transfer::Kind::File)
            r.errorText = save(t.file, fetch->data, size);
        if (r.errorText.empty() && t.kind == Transfer::Kind::File) r.file = t.file;
        // Any HTTP status delivers its text: the protocol layer judges the answer.
        if (r.errorText.empty() && t.kind == Transfer::Kind::Text && fetch->data)
            r.body.assign(fetch->data, size);
        r.error = !r.errorText.empty();
        return r;
    }

    // Written beside the file and renamed, so a failure leaves any earlier file of that name alone.
    static std::string save(const std::string& file, const char* data, size_t size) {
        const std::string part = file + ".part";
        std::FILE* f = std::fopen(part.c_str(), "wb");
        if (!f) return std::string("cannot create the file: ") + std::strerror(errno);
        const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
        const int err = errno;
        if (std::fclose(f) != 0 || !written) {
            ::unlink(part.c_str());
            return std::string("cannot write the file: ") + std::strerror(written ? errno : err);
        }
        if (std::rename(part.c_str(), file.c_str()) != 0) {
            ::unlink(part.c_str());
            return std::string("cannot rename the file: ") + std::strerror(errno);
        }
        return {};
    }

    const std::string& ensureTempDir() {
        if (tempDir.empty()) {
            std::string tmpl = "/tmp/tidewell-XXXXXX";
            if (::mkdtemp(tmpl.data())) tempDir = std::move(tmpl);
        }
        return tempDir;
    }
};

Http::Http(HttpOptions options) : impl_(std::make_unique<Impl>()), options_(options) {}

Http::~Http() = default;

void Http::post(const std::string& url, std::string body, HttpDone done) {
    Impl::Transfer t;
    t.limit = options_.maxAnswerBytes;
    t.body = std::move(body);
    t.done = std::move(done);
    impl_->start("POST", url, std::move(t), options_.timeoutMs, true);
}

void Http::get(const std::string& url, HttpDone done) {
    Impl::Transfer t;
    t.limit = options_.maxAnswerBytes;
    t.done = std::move(done);
    impl_->start("GET", url, std::move(t), options_.timeoutMs, false);
}

void Http::del(const std::string& url, HttpDone done) {
    Impl::Transfer t;
    t.limit = options_.maxAnswerBytes;
    t.done = std::move(done);
    impl_->start("DELETE", url, std::move(t), options_.timeoutMs, false);
}

void Http::download(const std::string& url, const std::string& fileName, HttpDone done) {
    if (!plainFileName(fileName))
        return impl_->failLater(std::move(done), "not a plain file name: \"" + fileName + "\"");
    const std::string& dir = tempDir();
    if (dir.empty()) return impl_->failLater(std::move(done), "cannot make the temporary directory");
    Impl::Transfer t;
    t.kind = Impl::Transfer::Kind::File;
    t.limit = options_.maxFileBytes;
    t.file = dir + "/" + fileName;
    t.done = std::move(done);
    impl_->start("GET", downloadAddress ? downloadAddress(url) : url, std::move(t), options_.timeoutMs,
                 false);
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

void Http::poll(int) {
    // Only what was queued before this poll: requests its completions start answer later.
    for (size_t n = impl_->ready.size(); n > 0 && !impl_->ready.empty(); --n) {
        Impl::Ready item = std::move(impl_->ready.front());
        impl_->ready.pop_front();
        if (item.done) deliver([&item] { item.done(item.result); });
    }
}

} // namespace platform
