/*
 * Holds one command call, with its arguments, origin and reply callback, and sees that the
 * callback runs at most once. resolve, reject and the destructor each set m_answered with
 * exchange(true); the one that finds it still false sends the reply, and later attempts do
 * nothing. Command code reads its arguments through the getters, most of which return an error
 * naming the key and the command.
 */
#include "framework/command.hpp"

#include "framework/app.hpp"

namespace fw {

Invoke::Invoke(AppHandle& app, std::string name, nlohmann::json args, acl::CallOrigin origin,
               Reply reply)
    : m_app(app),
      m_name(std::move(name)),
      m_args(std::move(args)),
      m_origin(std::move(origin)),
      m_reply(std::move(reply)) {}

Invoke::~Invoke() {
    // A handler that dropped its call without answering must not leave the page's promise
    // pending forever.
    if (!m_answered.exchange(true) && m_reply)
        m_reply(false, "Command " + m_name + " was not answered");
}

std::shared_ptr<Window> Invoke::window() const { return m_app.get_window(m_origin.window_label); }

namespace {
Error arg_error(const std::string& command, std::string_view key, std::string_view what) {
    return make_error("invalid args `" + std::string(key) + "` for command `" + command +
                      "`: " + std::string(what));
}
}  // namespace

// Arguments that are not a JSON object act as if the key were missing, and so does an explicit
// null. There is no conversion: the number 5 is an error, not "5".
Result<std::string> Invoke::string_arg(std::string_view key) const {
    auto it = m_args.is_object() ? m_args.find(key) : m_args.end();
    if (it == m_args.end() || it->is_null()) return arg_error(m_name, key, "missing required key");
    if (!it->is_string()) return arg_error(m_name, key, "expected a string");
    return it->get<std::string>();
}

Result<bool> Invoke::bool_arg(std::string_view key) const {
    auto it = m_args.is_object() ? m_args.find(key) : m_args.end();
    if (it == m_args.end() || it->is_null()) return arg_error(m_name, key, "missing required key");
    if (!it->is_boolean()) return arg_error(m_name, key, "expected a boolean");
    return it->get<bool>();
}

// Unlike the typed getters, this accepts an explicit null and returns it as the value.
Result<nlohmann::json> Invoke::json_arg(std::string_view key) const {
    auto it = m_args.is_object() ? m_args.find(key) : m_args.end();
    if (it == m_args.end()) return arg_error(m_name, key, "missing required key");
    return *it;
}

// Absent and null look the same to the caller, and the value's type is left for the caller to
// check.
std::optional<nlohmann::json> Invoke::optional_arg(std::string_view key) const {
    auto it = m_args.is_object() ? m_args.find(key) : m_args.end();
    if (it == m_args.end() || it->is_null()) return std::nullopt;
    return *it;
}

void Invoke::resolve(nlohmann::json value) {
    if (m_answered.exchange(true)) return;
    if (m_reply) m_reply(true, std::move(value));
}

void Invoke::reject(std::string message) {
    if (m_answered.exchange(true)) return;
    if (m_reply) m_reply(false, nlohmann::json(std::move(message)));
}

bool Invoke::answered() const { return m_answered.load(); }

}  // namespace fw
