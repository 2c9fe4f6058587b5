// The multi loop: every transfer in flight on one libcurl multi handle, advanced by the loop's
// polls; a finished transfer's result (its part file renamed into place or removed) is queued
// and delivered from poll(), never from inside the call that started it.
#include "platform/net/HttpImpl.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace platform {

namespace {

void globalInit() {
    // Once per process, never cleaned up (the process ends first).
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("curl_global_init: ") + curl_easy_strerror(rc));
}

std::string tooLargeText(size_t limit) {
    return "answer larger than " + std::to_string(limit) + " bytes";
}

} // namespace

Http::Impl::Impl() {
    globalInit();
    multi = curl_multi_init();
    formHeaders = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    if (!multi || !formHeaders) {
        if (multi) curl_multi_cleanup(multi);
        curl_slist_free_all(formHeaders);
        throw std::runtime_error("cannot set up libcurl");
    }
}

Http::Impl::~Impl() {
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

void Http::Impl::failLater(HttpDone done, std::string why) {
    HttpResult r;
    r.error = true;
    r.errorText = std::move(why);
    ready.push_back({std::move(done), std::move(r)});
}

void Http::Impl::start(std::unique_ptr<Transfer> t) {
    CURLMcode mc = curl_multi_add_handle(multi, t->easy);
    if (mc != CURLM_OK) {
        failLater(std::move(t->done), std::string("curl_multi_add_handle: ") + curl_multi_strerror(mc));
        return;
    }
    CURL* e = t->easy;
    transfers.emplace(e, std::move(t));
}

// The result of a transfer that has left the multi; the part file renamed or removed.
HttpResult Http::Impl::finish(Transfer& t, CURLcode code) {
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

bool Http::Impl::isRedirect(Transfer& t) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    return status >= 300 && status <= 399;
}

// Starts the next hop of a download that was answered with a redirect; why not, otherwise.
// The part file is emptied: the next answer is written from its start.
std::string Http::Impl::followRedirect(std::unique_ptr<Transfer>& t) {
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
void Http::Impl::failAll(const std::string& why) {
    for (auto& [easy, t] : transfers) {
        curl_multi_remove_handle(multi, easy);
        failLater(std::move(t->done), why);
    }
    transfers.clear();
}

void Http::Impl::perform() {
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
void Http::Impl::deliver(const std::function<void(const std::function<void()>&)>& run) {
    for (size_t n = ready.size(); n > 0 && !ready.empty(); --n) {
        // Off the queue before the call: a completion may throw or start requests.
        Ready item = std::move(ready.front());
        ready.pop_front();
        if (item.done) run([&item] { item.done(item.result); });
    }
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

} // namespace platform
