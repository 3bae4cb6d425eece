#include "framework/plugins/single_instance.hpp"

#include <chrono>
#include <condition_variable>
#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/log.hpp"
#include "framework/platform.hpp"

namespace fw::plugins {
namespace {

constexpr std::string_view log_target = "fw::single_instance";
// The first instance starts listening right after taking the guard: a second start that comes in
// between retries for a moment before it gives up on the hand-over.
constexpr int unanswered_attempts = 10;
constexpr auto connect_pause = std::chrono::milliseconds(100);
// How long a hand-over waits for the main thread to run the callback before it is answered
// "busy" (the caller's own wait for the answer is longer).
constexpr auto shown_wait = std::chrono::seconds(2);
constexpr auto answer_wait = std::chrono::seconds(3);

enum class Answer { ok, exiting, busy, none };

Answer answer_of(const std::optional<std::string>& reply) {
    if (reply == "ok") return Answer::ok;
    if (reply == "exiting") return Answer::exiting;
    if (reply == "busy") return Answer::busy;
    return Answer::none;
}

}  // namespace

struct SingleInstance::Request {
    std::vector<std::string> args;
    std::string cwd;
};

// One hand-over between the serving thread, which answers it, and the main thread, which shows
// the window. Whoever comes first decides: the main thread claims it and runs the callback, or the
// exit or the end of the wait drops it, and then the callback never runs.
class SingleInstance::Pending {
public:
    // Main thread: true when the callback is to run now.
    bool claim() { return settle(State::shown); }
    void drop() { (void)settle(State::dropped); }
    // Serving thread: true when the main thread claimed it within `limit`; dropped otherwise.
    bool shown_within(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        m_settled.wait_for(lock, limit, [this] { return m_state != State::waiting; });
        if (m_state == State::waiting) m_state = State::dropped;
        return m_state == State::shown;
    }

private:
    enum class State { waiting, shown, dropped };
    bool settle(State to) {
        {
            std::lock_guard lock(m_mutex);
            if (m_state != State::waiting) return false;
            m_state = to;
        }
        m_settled.notify_all();
        return true;
    }
    std::mutex m_mutex;
    std::condition_variable m_settled;
    State m_state = State::waiting;
};

SingleInstance::SingleInstance(Callback callback)
    : SingleInstance(std::move(callback), Options{}) {}
SingleInstance::SingleInstance(Callback callback, Options options)
    : m_callback(std::move(callback)), m_options(std::move(options)) {}

SingleInstance::~SingleInstance() {
    if (m_listener) {
        stop_taking_hand_overs();  // ends a wait for the main thread
        m_listener->stop();        // wakes the serving thread
        if (m_thread.joinable()) m_thread.join();
        m_listener.reset();
    }
    m_guard.reset();
}

bool SingleInstance::is_primary() const { return m_guard && m_guard->held() && m_listener; }

Result<void> SingleInstance::initialize(AppHandle& app) {
    m_identifier = app.config().identifier;
    if (m_options.dir) {
        m_dir = *m_options.dir;
    } else {
        auto d = platform::user_runtime_dir();
        if (!d) {
            log::warn(log_target,
                      "no runtime folder, running without the guard: " + d.error().message);
            return {};
        }
        m_dir = *d;
    }
    std::error_code ec;
    std::filesystem::create_directories(m_dir, ec);
    auto guard = platform::InstanceGuard::open(m_dir, m_identifier);
    if (!guard) {
        log::warn(log_target, guard.error().message);
        return {};
    }
    m_guard.emplace(std::move(guard).value());
    if (m_guard->try_take()) return become_primary(app);
    return hand_over_or_start(app);
}

// The guard is ours: from now on second starts hand over to this process.
Result<void> SingleInstance::become_primary(AppHandle& app) {
    auto listener = platform::HandOverListener::open(m_dir, m_identifier);
    if (!listener) {
        log::warn(log_target, listener.error().message);
        return {};
    }
    m_listener.emplace(std::move(listener).value());
    m_thread = std::thread([this, &app] { serve(app); });
    return {};
}

// Another process holds the guard: hand over to it, or wait while it goes away and then take the
// guard. Only a holder that never answers, or one still there when the wait is over, makes this
// an ordinary instance.
Result<void> SingleInstance::hand_over_or_start(AppHandle& app) {
    std::error_code ec;
    nlohmann::json message = {{"args", m_options.args ? *m_options.args : platform::command_line()},
                              {"cwd", platform::native_text(std::filesystem::current_path(ec))}};
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto deadline = std::chrono::steady_clock::now() + m_options.exit_wait;
    int unanswered = 0;
    for (;;) {
        const Answer answer =
            answer_of(platform::hand_over(m_dir, m_identifier, text, answer_wait));
        if (answer == Answer::ok) {
            app.terminate(0);
            // Reached only where terminate() returns (tests with the fake window system).
            return make_error("handed over to the running instance", handed_over_code);
        }
        if (answer == Answer::none) ++unanswered;
        std::this_thread::sleep_for(connect_pause);
        if (m_guard->try_take()) return become_primary(app);
        if (unanswered >= unanswered_attempts || std::chrono::steady_clock::now() >= deadline)
            break;
    }
    log::warn(log_target, unanswered >= unanswered_attempts
                              ? "the running instance does not answer; starting as an ordinary "
                                "instance"
                              : "the running instance is still going away; starting as an "
                                "ordinary instance");
    m_guard.reset();
    return {};
}

void SingleInstance::on_run_event(AppHandle&, const RunEvent& event) {
    if (event.kind == RunEventKind::exit_requested) stop_taking_hand_overs();
}

void SingleInstance::stop_taking_hand_overs() {
    std::lock_guard lock(m_mutex);
    m_exiting = true;
    if (m_pending) m_pending->drop();
}

void SingleInstance::serve(AppHandle& app) {
    while (auto call = m_listener->next()) {
        nlohmann::json message = nlohmann::json::parse(call->message(), nullptr, false);
        bool valid = message.is_object() && message.contains("args") &&
                     message["args"].is_array() && message.contains("cwd") &&
                     message["cwd"].is_string();
        if (!valid) continue;  // hung up on without an answer
        Request request;
        for (const auto& a : message["args"])
            if (a.is_string()) request.args.push_back(a.get<std::string>());
        request.cwd = message["cwd"].get<std::string>();
        call->answer(answer(app, std::move(request)));
    }
}

std::string SingleInstance::answer(AppHandle& app, Request request) {
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(m_mutex);
        if (m_exiting) return "exiting";
        m_pending = pending;
    }
    app.run_on_main([pending, cb = m_callback, &app, request = std::move(request)] {
        if (pending->claim() && cb) cb(app, request.args, request.cwd);
    });
    const bool shown = pending->shown_within(shown_wait);
    std::lock_guard lock(m_mutex);
    m_pending.reset();
    if (shown) return "ok";
    return m_exiting ? "exiting" : "busy";
}

}  // namespace fw::plugins
