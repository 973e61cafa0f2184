// Storage for a process-wide object that is never destroyed by the C++ runtime. The library's
// singletons use it so that unloading the library stays safe whenever the host unloads it, even from
// its own exit handlers after the runtime has destroyed ordinary statics; the library frees what they
// hold itself when it is unloaded (Renew).
#pragma once

#include <new>
#include <utility>

namespace qel {

template <class T>
class Immortal {
public:
    template <class... Args>
    explicit Immortal(Args&&... args) {
        object_ = new (storage_) T(std::forward<Args>(args)...);
    }
    T& get() { return *object_; }
    // Destroys the object (freeing everything it holds) and puts a fresh one in its place.
    void Renew() {
        object_->~T();
        object_ = new (storage_) T();
    }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
    T* object_;
};

} // namespace qel
