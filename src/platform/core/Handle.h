#pragma once
// Handles to display objects: a slot plus a generation, so code outside the tree never keeps a raw
// pointer beyond one call. A handle to a removed object resolves to nullptr.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace platform {

class DisplayObject;

struct Ref {
    uint32_t slot = 0; // 0 is never a live slot
    uint32_t gen = 0;
    bool operator==(const Ref&) const = default;
};

// Slot table of every live display object. One per process; the runtime clears it when it goes.
class ObjectRegistry {
  public:
    static ObjectRegistry& instance();

    Ref add(DisplayObject* obj);
    // Invalidates the slot at once; handles to it resolve to nullptr from now on.
    void release(Ref ref);
    DisplayObject* resolve(Ref ref) const;
    size_t liveCount() const { return live_; }

  private:
    struct Entry {
        DisplayObject* obj = nullptr;
        uint32_t gen = 1;
    };
    std::vector<Entry> entries_{Entry{}};
    std::vector<uint32_t> free_;
    size_t live_ = 0;
};

// Typed handle. get() is nullptr once the object is gone; operator-> is for objects known alive.
template <class T> class Handle {
  public:
    Handle() = default;
    explicit Handle(Ref r) : ref_(r) {}
    template <class U> Handle(const Handle<U>& other) requires std::is_base_of_v<T, U> : ref_(other.ref()) {}

    T* get() const { return dynamic_cast<T*>(ObjectRegistry::instance().resolve(ref_)); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool alive() const { return get() != nullptr; }
    Ref ref() const { return ref_; }
    bool operator==(const Handle& o) const { return ref_ == o.ref_; }

    // Narrowing cast; empty when the object is not a U.
    template <class U> Handle<U> as() const {
        return dynamic_cast<U*>(ObjectRegistry::instance().resolve(ref_)) ? Handle<U>(ref_) : Handle<U>();
    }

  private:
    Ref ref_;
};

} // namespace platform
