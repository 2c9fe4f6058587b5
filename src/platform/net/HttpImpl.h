#pragma once
// The inside of Http, shared by its two halves: Http.cpp builds the requests and takes in their
// answers (the part files of downloads included); HttpLoop.cpp runs libcurl's multi handle that
// drives them, follows a download's redirects and queues the completions. Only these two see it.
#include "platform/net/Http.h"

#include <curl/curl.h>

#include <unistd.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace platform {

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

    // The multi loop (HttpLoop.cpp).
    Impl();
    ~Impl();
    void failLater(HttpDone done, std::string why);
    void start(std::unique_ptr<Transfer> t);
    // The result of a transfer that has left the multi; the part file renamed or removed.
    static HttpResult finish(Transfer& t, CURLcode code);
    static bool isRedirect(Transfer& t);
    // Starts the next hop of a download that was answered with a redirect; why not, otherwise.
    // The part file is emptied: the next answer is written from its start.
    std::string followRedirect(std::unique_ptr<Transfer>& t);
    // Fails everything in flight (the multi handle itself is broken).
    void failAll(const std::string& why);
    void perform();
    // Delivers the completions queued so far, each through run; those queued by them wait for
    // the next round.
    void deliver(const std::function<void(const std::function<void()>&)>& run);

    // Requests and their answers (Http.cpp).
    const std::string& ensureTempDir();
    static size_t onWrite(char* data, size_t size, size_t count, void* user);
    // A configured easy handle for url, or nullptr.
    CURL* newEasy(Transfer& t, const std::string& url, long timeoutMs);
};

} // namespace platform
