// Managed state: a mutex around an optional value, shared by handle. Every holder of a handle sees
// the same cell. Commands receive cells by type through AppHandle::state<T>() / Invoke::state<T>().
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace fw {

template <class T>
class State {
public:
    // A held lock with access to the value; the lock is released when the guard goes.
    class Guard {
    public:
        explicit Guard(State& s) : m_lock(s.m_mutex), m_value(s.m_value) {}
        std::optional<T>& value() { return m_value; }
        std::optional<T>* operator->() { return &m_value; }
        std::optional<T>& operator*() { return m_value; }

    private:
        std::unique_lock<std::mutex> m_lock;
        std::optional<T>& m_value;
    };

    Guard lock() { return Guard(*this); }

    // One copy under the lock.
    std::optional<T> get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(T value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }
    // Takes the value out, leaving the cell empty.
    std::optional<T> take() {
        std::lock_guard lock(m_mutex);
        std::optional<T> out = std::move(m_value);
        m_value.reset();
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<T> m_value;
};

template <class T>
using Managed = std::shared_ptr<State<T>>;

template <class T>
Managed<T> make_state() {
    return std::make_shared<State<T>>();
}

}  // namespace fw
