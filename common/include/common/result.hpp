// A small expected-style result: a value, or an error with a message that names what failed.
// Exceptions do not cross module boundaries; functions that can fail return one of these.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace common {

// Where an error came from, set where it is made, so that a log can say what failed: the mail
// server (or the connection to it), the file system, a conversion into an output format, the
// program's own state database.
enum class Origin { unknown, server, file_system, format, state_database };

// "server", "file system", "format", "state database"; empty for unknown.
inline const char* origin_name(Origin origin) {
    switch (origin) {
        case Origin::server:
            return "server";
        case Origin::file_system:
            return "file system";
        case Origin::format:
            return "format";
        case Origin::state_database:
            return "state database";
        case Origin::unknown:
            break;
    }
    return "";
}

struct Error {
    std::string message;
    int code = 0;
    Origin origin = Origin::unknown;
};

inline Error make_error(std::string message, int code = 0, Origin origin = Origin::unknown) {
    return Error{std::move(message), code, origin};
}

// `e` as coming from `origin`, unless where it was made already said where it came from.
inline Error with_origin(Origin origin, Error e) {
    if (e.origin == Origin::unknown) e.origin = origin;
    return e;
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_value(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(m_value);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(m_value);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(m_value));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const {
        assert(!ok());
        return std::get<1>(m_value);
    }

private:
    std::variant<T, Error> m_value;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_ok(false) {}

    bool ok() const { return m_ok; }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        assert(!ok());
        return m_error;
    }

private:
    Error m_error;
    bool m_ok = true;
};

}  // namespace common
