// A page's call of a command: its name, JSON arguments and caller, and the one answer it gets.
// The answer may be given from any thread; the framework hands it to the page on the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/acl.hpp"
#include "framework/result.hpp"
#include "framework/state.hpp"

namespace fw {

class AppHandle;
class Window;

class Invoke : public std::enable_shared_from_this<Invoke> {
public:
    using Reply = std::function<void(bool ok, nlohmann::json value_or_error)>;

    Invoke(AppHandle& app, std::string name, nlohmann::json args, acl::CallOrigin origin,
           Reply reply);
    ~Invoke();  // an Invoke dropped unanswered fails the call ("Command <name> was not answered")

    const std::string& name() const { return m_name; }
    const nlohmann::json& args() const { return m_args; }
    const acl::CallOrigin& origin() const { return m_origin; }
    AppHandle& app() { return m_app; }
    // A managed state cell by its value type (null when none was registered); defined in app.hpp.
    template <class T>
    Managed<T> state() const;
    // The calling window, when it still exists.
    std::shared_ptr<Window> window() const;
    // The grants that let a "plugin:" call through (empty for the program's own commands).
    const std::vector<acl::Grant>& grants() const { return m_grants; }
    void set_grants(std::vector<acl::Grant> g) { m_grants = std::move(g); }

    // Argument extraction. The error text names the command and the key:
    // "invalid args `level` for command `frontend_log`: missing required key" / "... expected a
    // string".
    Result<std::string> string_arg(std::string_view key) const;
    Result<bool> bool_arg(std::string_view key) const;
    Result<nlohmann::json> json_arg(std::string_view key) const;  // missing: error
    std::optional<nlohmann::json> optional_arg(std::string_view key) const;

    // Exactly one of these, once; later calls are ignored. Thread-safe.
    void resolve(nlohmann::json value = nullptr);
    void reject(std::string message);
    bool answered() const;

private:
    AppHandle& m_app;
    std::string m_name;
    nlohmann::json m_args;
    acl::CallOrigin m_origin;
    std::vector<acl::Grant> m_grants;
    Reply m_reply;
    std::atomic<bool> m_answered{false};
};

using InvokePtr = std::shared_ptr<Invoke>;

// The program's command handler. Returns false when it does not know the name; the framework then
// fails the call with "Command <name> not found".
using CommandHandler = std::function<bool(const InvokePtr&)>;

}  // namespace fw
