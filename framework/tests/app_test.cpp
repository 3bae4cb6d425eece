// The builder, command routing, the permission check, hooks and run events, on the fake window
// system.
#include "framework/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "framework/page_scripts.hpp"
#include "framework/testing.hpp"

namespace {

using fw::testing::fake;

// A plugin that records its life and answers "plugin:probe|echo".
struct Probe final : fw::Plugin {
    // Keeps a reference to the journal, so the journal has to outlive the plugin.
    Probe(std::string n, std::vector<std::string>& journal)
        : m_name(std::move(n)), m_journal(journal) {}
    std::string_view name() const override { return m_name; }
    // The entry is written before the failure is reported, so a plugin that fails still shows up
    // in the journal as having been started.
    fw::Result<void> initialize(fw::AppHandle&) override {
        m_journal.push_back("init " + m_name);
        if (fail) return fw::make_error("broken");
        return {};
    }
    std::string page_script() const override { return "/* " + m_name + " */"; }
    // Receives the command without its `plugin:probe|` prefix. It is journalled before the name is
    // looked at, so the tests can also see calls the plugin declines. Returning false leaves the
    // call unanswered here, and the caller then gets a "not found" error.
    bool on_invoke(std::string_view command, const fw::InvokePtr& call) override {
        m_journal.push_back("invoke " + std::string(command));
        if (command != "echo") return false;
        call->resolve(call->args());
        return true;
    }
    // Journals the enumerator's numeric value; a start followed by an exit gives 0, 1 and 2.
    void on_run_event(fw::AppHandle&, const fw::RunEvent& e) override {
        m_journal.push_back("run event " + std::to_string(int(e.kind)));
    }
    std::string m_name;
    std::vector<std::string>& m_journal;
    // Has to be set before the plugin is moved into the builder, because `initialize` runs during
    // the build.
    bool fail = false;
};

struct Cell {
    int value = 0;
};

class AppTest : public ::testing::Test {
protected:
    // Installs the fake window system, which `fake(*app)` later relies on, and then builds. Hooks,
    // state and plugins therefore have to be on the builder before this call. A failed build marks
    // the test as failed and returns null.
    std::unique_ptr<fw::App> build(fw::Builder& b, fw::Context c = fw::testing::test_context()) {
        b.window_system(fw::testing::make_fake());
        auto built = b.build(std::move(c));
        EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message);
        return built.ok() ? std::move(built.value()) : nullptr;
    }
    // Belongs to the fixture, so it starts empty for each test and outlives the app and plugins,
    // which are locals of the test body.
    std::vector<std::string> journal;
};

TEST_F(AppTest, PluginsInitializeInRegistrationOrderAndAFailureEndsTheBuild) {
    auto second = std::make_unique<Probe>("second", journal);
    second->fail = true;
    fw::Builder b;
    b.plugin(std::make_unique<Probe>("first", journal))
        .plugin(std::move(second))
        .plugin(std::make_unique<Probe>("third", journal));
    // The `build` helper expects success, so this test sets up the fake and calls the builder
    // itself.
    b.window_system(fw::testing::make_fake());
    auto built = b.build(fw::testing::test_context());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().message, "plugin second: broken");
    // The third plugin is missing: the build stops at the first failure and starts no later
    // plugin.
    EXPECT_EQ(journal, (std::vector<std::string>{"init first", "init second"}));
}

TEST_F(AppTest, StartCreatesConfiguredWindowsThenRunsSetupThenReady) {
    std::vector<std::string> order;
    auto hidden = fw::testing::main_window_options();
    hidden.label = "later";
    // The window is part of the configuration but is not opened at start, so setup counts one
    // window and looking up `later` finds nothing.
    hidden.create = false;
    fw::Builder b;
    b.setup([&](fw::AppHandle& app) {
        order.push_back("setup, windows: " + std::to_string(app.windows().size()));
        return fw::Result<void>();
    });
    auto app = build(b, fw::testing::test_context({fw::testing::main_window_options(), hidden}));
    // The hook and the setup function write to the same list, which is what proves their relative
    // order.
    ASSERT_TRUE(fw::testing::start(*app, [&](fw::AppHandle&, const fw::RunEvent& e) {
        if (e.kind == fw::RunEventKind::ready) order.push_back("ready");
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"setup, windows: 1", "ready"}));
    auto main = fake(*app).window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->options().width, 1280);
    EXPECT_TRUE(main->is_visible());
    EXPECT_EQ(app->handle().get_window("later"), nullptr);
}

TEST_F(AppTest, FailuresWhileStartingEndWith101) {
    {
        fw::Builder b;
        auto app = build(b);
        // Has to come before the start, since that is when the configured windows are created.
        fake(*app).fail_create("main");
        // Googletest allows one stderr capture at a time; fetching the text ends this one, so the
        // second block can begin its own.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(fw::testing::start(*app));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Failed to setup app: fake window creation failed\n");
        EXPECT_EQ(fake(*app).exit_code(), 101);
    }
    {
        fw::Builder b;
        // An error returned by setup ends the start the same way as a window that cannot be
        // created: same message prefix, same exit code.
        b.setup([](fw::AppHandle&) -> fw::Result<void> { return fw::make_error("no disk"); });
        auto app = build(b);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(fw::testing::start(*app));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to setup app: no disk\n");
        EXPECT_EQ(fake(*app).exit_code(), 101);
    }
}

TEST_F(AppTest, CommandsReachTheHandlerWithStateAndWindow) {
    // The test keeps its own handle to the state, so it can check at the end that the app gives
    // back the same object.
    auto cell = fw::make_state<Cell>();
    cell->set(Cell{7});
    fw::Builder b;
    b.manage(cell).invoke_handler([](const fw::InvokePtr& call) {
        if (call->name() == "read") {
            auto c = call->state<Cell>();
            auto w = call->window();
            // The answer combines managed state with the calling window's label, so one result
            // shows that both reached the handler. The window is tested for null before its label
            // is read.
            call->resolve({{"value", c->get()->value}, {"window", w ? w->label() : ""}});
            return true;
        }
        if (call->name() == "needs_text") {
            // A missing or wrongly typed argument comes back as an error whose text already names
            // the argument and the command, so it is passed on unchanged.
            auto t = call->string_arg("text");
            if (!t)
                call->reject(t.error().message);
            else
                call->resolve(*t);
            return true;
        }
        if (call->name() == "nothing") {
            call->resolve();
            return true;
        }
        // True claims the command, so this is not reported as "not found"; the caller gets a "was
        // not answered" error instead.
        if (call->name() == "dropped") return true;  // never answered
        // The exception does not escape to the test: it turns into a rejection that carries its
        // `what()` text.
        if (call->name() == "throws") throw std::runtime_error("boom");
        return false;
    });
    auto app = build(b);
    ASSERT_TRUE(fw::testing::start(*app));

    // `ok` selects which of the last two members is compared: `value` on success, `error` on
    // failure.
    struct Case {
        std::string name;
        nlohmann::json args;
        bool ok;
        nlohmann::json value;
        std::string error;
    };
    // An empty `{}` for `args` makes a null JSON value, not an object, so `needs_text` sees its
    // key as missing rather than wrongly typed.
    const std::vector<Case> cases = {
        {"read", {}, true, {{"value", 7}, {"window", "main"}}, ""},
        {"nothing", {}, true, nullptr, ""},
        {"needs_text", {{"text", "hi"}}, true, "hi", ""},
        {"needs_text",
         {},
         false,
         nullptr,
         "invalid args `text` for command `needs_text`: missing required key"},
        {"needs_text",
         {{"text", 3}},
         false,
         nullptr,
         "invalid args `text` for command `needs_text`: expected a string"},
        {"unknown", {}, false, nullptr, "Command unknown not found"},
        {"dropped", {}, false, nullptr, "Command dropped was not answered"},
        {"throws", {}, false, nullptr, "Command throws failed: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args.dump());
        auto r = fw::testing::invoke(*app, "main", c.name, c.args);
        // Holds for the `dropped` row as well: a call its handler forgets still has to end in an
        // answer.
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok)
            EXPECT_EQ(r.value, c.value);
        else
            EXPECT_EQ(r.error, c.error);
    }
    EXPECT_EQ(app->handle().state<Cell>(), cell);
    // State is looked up by type, and a type that was never managed gives null.
    EXPECT_EQ(app->handle().state<int>(), nullptr);
}

TEST_F(AppTest, AnswersFromWorkerThreadsArriveThroughTheMainQueue) {
    fw::Builder b;
    b.invoke_handler([](const fw::InvokePtr& call) {
        auto& app = call->app();
        // The lambda itself is handed to `co_spawn`, not the coroutine it returns, so its captures
        // stay alive while the coroutine is suspended. `call` is captured by value because the
        // handler returns long before the timer fires.
        asio::co_spawn(
            app.runtime().executor(),
            [call]() -> asio::awaitable<void> {
                asio::steady_timer timer(co_await asio::this_coro::executor);
                // The delay makes sure the handler has returned before the answer is given.
                timer.expires_after(std::chrono::milliseconds(20));
                co_await timer.async_wait(asio::use_awaitable);
                call->resolve("late");
            },
            asio::detached);
        // True with no answer yet is fine here, unlike in the `dropped` case, because the
        // coroutine still holds the call and will resolve it.
        return true;
    });
    auto app = build(b);
    ASSERT_TRUE(fw::testing::start(*app));
    auto r = fw::testing::invoke(*app, "main", "slow");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, "late");
}

TEST_F(AppTest, OwnCommandsAnswerOnlyTheProgramsOwnPages) {
    auto remote = fw::testing::main_window_options();
    remote.label = "remote";
    // An absolute address outside the pages' own origin, which makes this window's calls foreign.
    remote.url = "http://127.0.0.1:9/";
    fw::Builder b;
    int calls = 0;
    // Accepts any command, so a refusal can only come from the check that runs before it.
    b.invoke_handler([&](const fw::InvokePtr& call) {
        ++calls;
        call->resolve();
        return true;
    });
    auto app = build(b, fw::testing::test_context({fw::testing::main_window_options(), remote}));
    ASSERT_TRUE(fw::testing::start(*app));
    EXPECT_TRUE(fw::testing::invoke(*app, "main", "force_exit").ok);
    auto r = fw::testing::invoke(*app, "remote", "force_exit");
    EXPECT_EQ(r.error, "Command force_exit not allowed from http://127.0.0.1:9/");
    // Still one: the refused call never reached the handler.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(fw::is_local_page("parcelo://localhost/index.html#/exit-dialog"));
    // The host has to match as a whole; comparing only the start of the address would accept this
    // one.
    EXPECT_FALSE(fw::is_local_page("parcelo://localhost.evil/index.html"));
}

TEST_F(AppTest, PluginCommandsPassThePermissionCheckFirst) {
    fw::Builder b;
    bool handler_called = false;
    // The flag shows that refused plugin commands do not fall through to the program's own handler
    // either.
    b.plugin(std::make_unique<Probe>("probe", journal)).invoke_handler([&](const fw::InvokePtr&) {
        handler_called = true;
        return false;
    });
    auto app = build(b);
    ASSERT_TRUE(fw::testing::start(*app));
    // An authority without grants refuses every plugin command before any plugin sees it.
    for (std::string name : {"plugin:probe|echo", "plugin:missing|thing", "plugin:log|log"}) {
        // A plugin that is not registered gives the same refusal as one that is, because the
        // permission check comes before the plugin lookup.
        auto r = fw::testing::invoke(*app, "main", name);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "Command " + name + " not allowed by ACL");
    }
    EXPECT_FALSE(handler_called);
    // `rfind` with position 0 tests for a prefix. The journal is not empty, since it also holds
    // the start-up entries.
    for (const auto& line : journal) EXPECT_EQ(line.rfind("invoke", 0), std::string::npos) << line;
}

TEST_F(AppTest, GrantedPluginCommandsReachTheirPluginOnlyFromGrantedWindows) {
    nlohmann::json perms = nlohmann::json::object();
    // `nope` gets a permission although the plugin does not implement it, which separates
    // "granted" from "exists".
    for (std::string c : {"echo", "nope"})
        perms["allow-" + c] = {{"identifier", "allow-" + c},
                               {"commands", {{"allow", {c}}, {"deny", nlohmann::json::array()}}}};
    nlohmann::json manifest = {
        {"namespace", "probe"},
        {"default_permission", {{"identifier", "default"}, {"permissions", {"allow-echo"}}}},
        {"permissions", perms}};
    // Grants by full name instead of through the default set, and to the window `main` alone.
    nlohmann::json capability = {{"identifier", "main-only"},
                                 {"windows", {"main"}},
                                 {"permissions", {"probe:allow-echo", "probe:allow-nope"}}};
    auto authority = fw::acl::resolve({manifest}, {capability});
    ASSERT_TRUE(authority.ok()) << authority.error().message;

    auto other = fw::testing::main_window_options();
    other.label = "exit_dialog";
    auto context = fw::testing::test_context({fw::testing::main_window_options(), other});
    // The authority travels in the context, so it has to be in place before the context is moved
    // into the build.
    context.authority = std::move(authority.value());
    fw::Builder b;
    b.plugin(std::make_unique<Probe>("probe", journal));
    auto app = build(b, std::move(context));
    ASSERT_TRUE(fw::testing::start(*app));

    auto echoed = fw::testing::invoke(*app, "main", "plugin:probe|echo", {{"a", 1}});
    EXPECT_TRUE(echoed.ok) << echoed.error;
    // The extra parentheses keep the macro from splitting the braced value at its comma.
    EXPECT_EQ(echoed.value, (nlohmann::json{{"a", 1}}));
    // Granted, but the plugin has no such command.
    auto missing = fw::testing::invoke(*app, "main", "plugin:probe|nope");
    EXPECT_EQ(missing.error, "Command plugin:probe|nope not found");
    // This window is open and the command exists; only the missing grant stops the call.
    auto refused = fw::testing::invoke(*app, "exit_dialog", "plugin:probe|echo");
    EXPECT_EQ(refused.error, "Command plugin:probe|echo not allowed by ACL");
    // The refused call left no entry, so `echo` ran once, for `main`.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "invoke echo"), 1);
}

TEST_F(AppTest, CloseRequestsGoThroughTheHookAndTheLastWindowEndsTheApp) {
    auto other = fw::testing::main_window_options();
    other.label = "other";
    std::vector<std::string> events;
    fw::Builder b;
    // The event is passed by non-const reference so that the hook can veto it. Only requests to
    // close `main` are prevented.
    b.on_window_event([&](fw::Window& w, fw::WindowEvent& e) {
        events.push_back(w.label() + " " + std::to_string(int(e.kind())));
        if (e.kind() == fw::WindowEventKind::close_requested && w.label() == "main")
            e.prevent_close();
    });
    auto app = build(b, fw::testing::test_context({fw::testing::main_window_options(), other}));
    std::vector<fw::RunEventKind> run_events;
    ASSERT_TRUE(fw::testing::start(
        *app, [&](fw::AppHandle&, const fw::RunEvent& e) { run_events.push_back(e.kind); }));

    // The result is true where the hook prevented the close and the window stays, and false for
    // `other`, which goes away.
    EXPECT_TRUE(fw::testing::close(*app, "main"));
    EXPECT_TRUE(app->handle().get_window("main"));
    EXPECT_FALSE(fw::testing::close(*app, "other"));
    EXPECT_EQ(app->handle().get_window("other"), nullptr);
    // One window is left, so the app goes on running.
    EXPECT_FALSE(fake(*app).exit_code());

    // Destroying skips the close request, so the hook gets no chance to prevent it: `main` shows a
    // single 0, from the earlier close, and then a 1. As this was the last window, the app ends
    // with code 0.
    fw::testing::destroy(*app, "main");
    EXPECT_EQ(events, (std::vector<std::string>{"main 0", "other 0", "other 1", "main 1"}));
    EXPECT_EQ(fake(*app).exit_code(), 0);
    EXPECT_EQ(run_events, (std::vector<fw::RunEventKind>{fw::RunEventKind::ready,
                                                         fw::RunEventKind::exit_requested,
                                                         fw::RunEventKind::exit}));
}

TEST_F(AppTest, ExitDeliversRunEventsToPluginsAndHookOnce) {
    fw::Builder b;
    b.plugin(std::make_unique<Probe>("probe", journal));
    auto app = build(b);
    int exits = 0;
    ASSERT_TRUE(fw::testing::start(*app, [&](fw::AppHandle&, const fw::RunEvent& e) {
        if (e.kind != fw::RunEventKind::exit) return;
        ++exits;
        EXPECT_EQ(e.exit_code, 3);
    }));
    app->handle().exit(3);
    // The first exit wins: the later code 4 is dropped and no run event is delivered a second
    // time.
    app->handle().exit(4);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(fake(*app).exit_code(), 3);
    EXPECT_EQ(journal, (std::vector<std::string>{"init probe", "run event 0", "run event 1",
                                                 "run event 2"}));
}

TEST_F(AppTest, WindowsAreFoundByLabelAndLabelsAreUnique) {
    fw::Builder b;
    auto app = build(b);
    ASSERT_TRUE(fw::testing::start(*app));
    auto& handle = app->handle();
    // Uses the label of the window opened at start, so creation has to fail without touching the
    // existing one.
    auto again = handle.create_window(fw::testing::main_window_options());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "a window with the label `main` already exists");

    auto dialog = fw::testing::main_window_options();
    dialog.label = "exit_dialog";
    // Created hidden, yet it counts as a window and can be found by label before it is shown.
    dialog.visible = false;
    auto created = handle.create_window(dialog);
    ASSERT_TRUE(created.ok());
    EXPECT_FALSE((*created)->is_visible());
    EXPECT_EQ(handle.windows().size(), 2u);
    EXPECT_EQ(handle.get_window("exit_dialog"), *created);
    ASSERT_TRUE((*created)->show().ok());
    EXPECT_TRUE((*created)->is_visible());
}

TEST(PageScripts, BridgeIsEmbeddedAndUnknownNamesAreEmpty) {
    EXPECT_NE(fw::page_script("bridge").find("__nativeBridge"), std::string_view::npos);
    // An unknown name is not an error; it gives an empty text.
    EXPECT_TRUE(fw::page_script("no-such-script").empty());
}

TEST(PageUrl, RelativePagesLiveOnTheFixedOrigin) {
    // A relative path gets exactly one slash after the origin, with or without a leading one of
    // its own, and keeps its fragment. An address that already has a scheme is returned unchanged,
    // even `about:blank`, which has no `//`.
    EXPECT_EQ(fw::page_url("index.html"), "parcelo://localhost/index.html");
    EXPECT_EQ(fw::page_url("/index.html#/exit-dialog"),
              "parcelo://localhost/index.html#/exit-dialog");
    EXPECT_EQ(fw::page_url("http://127.0.0.1:30090/"), "http://127.0.0.1:30090/");
    EXPECT_EQ(fw::page_url("about:blank"), "about:blank");
}

}  // namespace
