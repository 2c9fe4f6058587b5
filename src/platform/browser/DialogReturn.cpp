// The dialog's way back in a page: no loopback listener can run in a browser, so the dialog is sent
// back to the game's own return file (dialog-return.html beside the page), which posts its address
// to the window that opened it and closes. The same interface as the desktop's listener, so the
// Facebook bridge and the invitation read the result exactly as they do there.
#include "platform/browser/Page.h"
#include "platform/net/LoopbackRedirect.h"

namespace platform {

LoopbackRedirect::~LoopbackRedirect() {
    close();
}

bool LoopbackRedirect::open(std::string& error) {
    page::forgetReturns();
    path_ = page::besidePage("dialog-return.html");
    if (path_.empty()) {
        error = "the page has no address";
        return false;
    }
    listen_ = 1;
    result_.reset();
    return true;
}

std::string LoopbackRedirect::address() const {
    return path_;
}

std::optional<std::string> LoopbackRedirect::take(double) {
    if (listen_ < 0) return std::nullopt;
    if (auto r = page::takeReturn()) {
        close();
        return r;
    }
    return std::nullopt;
}

void LoopbackRedirect::close() {
    if (listen_ < 0) return;
    listen_ = -1;
    page::forgetReturns();
}

} // namespace platform
