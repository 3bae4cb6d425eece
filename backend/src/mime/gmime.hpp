// What every user of GMime here shares: the library started once per process, whichever
// thread comes first, and GObject references owned by a scope.
#pragma once

#include <glib-object.h>

namespace parcelo::mime {

// Starts GMime on first use; later calls, from any thread, return at once.
void ensure_initialized();

// Owns one GObject reference.
template <class T>
struct GRef {
    T* p = nullptr;
    explicit GRef(T* v = nullptr) : p(v) {}
    ~GRef() {
        if (p) g_object_unref(p);
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    GRef(GRef&& o) noexcept : p(o.p) { o.p = nullptr; }
    GRef& operator=(GRef&& o) noexcept {
        if (this != &o) {
            if (p) g_object_unref(p);
            p = o.p;
            o.p = nullptr;
        }
        return *this;
    }
};

}  // namespace parcelo::mime
