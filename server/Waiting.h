#pragma once
// A thread about to wait on something outside itself (its write's commit, a database round trip)
// says so for the length of the wait. The pool that lent the thread (the front's handler pool) can
// then lend another one meanwhile: a handler waiting on the database holds no place that a request
// ready to run could use, so the writes in flight are not capped by the handler threads.
namespace server {

class WaitListener {
  public:
    // Called on the waiting thread, before and after its wait.
    virtual void waiting() = 0;
    virtual void resumed() = 0;

  protected:
    ~WaitListener() = default;
};

namespace detail {
struct WaitState {
    WaitListener* listener = nullptr;
    int depth = 0; // a wait inside a wait is the same wait
};
inline thread_local WaitState waitState;
} // namespace detail

// Set for its scope by the pool that runs this thread; nothing is told elsewhere.
class WaitListenerScope {
  public:
    explicit WaitListenerScope(WaitListener* l) : saved_(detail::waitState) { detail::waitState = {l, 0}; }
    ~WaitListenerScope() { detail::waitState = saved_; }
    WaitListenerScope(const WaitListenerScope&) = delete;
    WaitListenerScope& operator=(const WaitListenerScope&) = delete;

  private:
    detail::WaitState saved_;
};

// For the length of a wait.
class Waiting {
  public:
    Waiting() {
        auto& s = detail::waitState;
        if (s.listener && s.depth++ == 0) s.listener->waiting();
    }
    ~Waiting() {
        auto& s = detail::waitState;
        if (s.listener && --s.depth == 0) s.listener->resumed();
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
};

} // namespace server
