// The desktop secret store against private session buses: none at all, a bus without a secret
// service, a service that never answers, and a real secret service (gnome-keyring).
//
// GLib keeps one session-bus connection per process, so every scenario runs in a child process
// of its own with its own environment, and the test process itself never touches GLib.

#include "core/platform/libsecret_store.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/platform/temp_directory.h"

// POSIX leaves this declaration to the program. `Child` passes it on, so spawned daemons see the
// variables a scenario has set.
extern char** environ;

namespace pelmaris::platform {
namespace {

using testing::TempDirectory;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the scenario in a forked child and gives back the text it returned (or what escaped).
std::string in_child(const std::function<std::string()>& scenario) {
    // The report travels through this pipe because memory changed after the fork is not shared.
    // For the same reason a gtest assertion failing in the child would not reach the parent, so
    // scenarios return text and the parent asserts on it.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string report;
        try {
            report = scenario();
        } catch (const std::exception& failure) {
            report = std::string("exception: ") + failure.what();
        }
        // A pipe may accept fewer bytes than offered, so the loop continues from what was taken.
        // `_exit` then ends the child without running the exit handlers or flushing the stdio
        // buffers it inherited from the test process.
        std::size_t written = 0;
        while (written < report.size()) {
            const ssize_t put =
                ::write(pipe_fds[1], report.data() + written, report.size() - written);
            if (put <= 0) break;
            written += static_cast<std::size_t>(put);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // End-of-file arrives only when no write end is open, which is why the parent closed its own
    // first. Programs spawned by the scenario inherit that end too, so they must be gone as well;
    // `~Child` stops them before the report is written. Reading comes before `waitpid` because a
    // report larger than the pipe's capacity would otherwise leave both processes waiting for each
    // other.
    std::string report;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal is reported as such, with whatever text it managed to send.
    if (!WIFEXITED(status)) return "child ended abnormally: " + report;
    return report;
}

// A process started with an argument vector; its standard input and output may be pipes.
class Child {
  public:
    Child(std::vector<std::string> arguments, bool pipe_stdin, bool pipe_stdout) {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if ((pipe_stdin && ::pipe(in) != 0) || (pipe_stdout && ::pipe(out) != 0)) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (pipe_stdin) {
            // The pipe end becomes descriptor 0 in the new process. The other end must be closed
            // there, or the program would hold its own input open and never see end-of-file.
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            posix_spawn_file_actions_addclose(&actions, in[1]);
        }
        if (pipe_stdout) {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            posix_spawn_file_actions_addclose(&actions, out[0]);
        }
        // These pointers refer into `arguments`, which was taken by value and lives until the
        // constructor ends. The list has to finish with a null pointer.
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // Searches PATH for the program and returns an error number, with 0 meaning success.
        const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (pipe_stdin) {
            ::close(in[0]);
            stdin_ = in[1];
        }
        // Dropping the parent's copy of the write end lets `read_line` see end-of-file when the
        // program exits, instead of blocking.
        if (pipe_stdout) {
            ::close(out[1]);
            stdout_ = out[0];
        }
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + arguments[0] +
                                     " (install-deps installs it)");
        }
    }
    ~Child() {
        // Closes the pipes, asks the program to stop and waits for it, so no zombie remains and
        // the program is gone before objects declared earlier, such as the temporary directory,
        // are destroyed.
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_ >= 0) ::close(stdout_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would close the same descriptors and signal the same process a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void write_and_close_stdin(const std::string& text) {
        (void)!::write(stdin_, text.data(), text.size());
        ::close(stdin_);
        // Keeps the destructor from closing this descriptor number again, as it may by then belong
        // to something else. Closing is also what tells the program that its input is complete.
        stdin_ = -1;
    }

    // One line of standard output; empty at its end.
    std::string read_line() {
        // Reads one byte at a time so that nothing after the newline is consumed. A blank line and
        // end-of-file both give an empty string.
        std::string line;
        char c;
        while (::read(stdout_, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

// A session bus of our own listening on <runtime>/bus, without service activation.
class PrivateBus {
  public:
    explicit PrivateBus(const fs::path& runtime) {
        const fs::path config = runtime / "bus.conf";
        // The stream is a temporary, so the configuration is flushed and closed before the daemon
        // starts. It names no service directories, so the bus has nothing it could start on demand
        // when a name is requested.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                 "Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << (runtime / "bus").string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                 "</busconfig>";
        // `--nofork` keeps the daemon as the direct child, so the process id held by `Child` is
        // the one to stop.
        daemon_ = std::make_unique<Child>(
            std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                     "--print-address=1"},
            false, true);
        // Blocks until the daemon prints its address, which also serves as the signal that the bus
        // can be used. An empty result means it ended or printed nothing useful.
        address_ = daemon_->read_line();
        if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
    }

    const std::string& address() const { return address_; }

    // A connection of the test's own (not GLib's shared session connection).
    GDBusConnection* connect() const {
        GError* error = nullptr;
        // The message-bus flag makes GLib perform the initial Hello exchange that a bus expects
        // before other calls. The caller owns the returned reference and must release it with
        // `g_object_unref`.
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection) throw std::runtime_error(error->message);
        return connection;
    }

  private:
    std::unique_ptr<Child> daemon_;
    std::string address_;
};

constexpr const char* kSecretsName = "org.freedesktop.secrets";

bool name_has_owner(GDBusConnection* connection, const char* name) {
    // The call takes over the floating argument variant, so only the reply needs releasing. A
    // failed call or one exceeding 5000 ms counts as "no owner", which lets a polling caller
    // simply try again.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// Drops every method call sent to the connection, so callers wait for an answer that never comes.
GDBusMessage* swallow_method_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                   gpointer) {
    // A filter owns the message it is given: returning null drops it, so it must be released here.
    // Replies and signals pass through unchanged, which the connection's own traffic needs.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

// The environment of a scenario: a private runtime directory and home, no inherited bus.
struct ScenarioEnvironment {
    // Declared before `runtime`, whose initialiser uses it; members are initialised in declaration
    // order.
    TempDirectory temp;
    fs::path runtime = temp / "run";
    // Changes the environment without restoring it, so it belongs inside `in_child`, where the
    // changes end with the process. Construct it before any bus or store, since those depend on
    // these variables and directories.
    ScenarioEnvironment() {
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms(0700));
        fs::create_directories(temp / "home");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("HOME", (temp / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (temp / "home" / "data").c_str(), 1);
        ::unsetenv("DISPLAY");
    }
};

TEST(LibsecretSecretStore, RefusesAtOnceWithoutASessionBus) {
    const std::string report = in_child([] {
        ScenarioEnvironment environment;
        std::string seen;
        if (session_bus_configured()) seen += "bus configured; ";
        // A file named bus that is no socket does not count either.
        std::ofstream(environment.runtime / "bus") << "not a socket";
        // `seen` gains text here only when an expectation fails, so the exact comparison at the
        // end covers these checks too.
        if (session_bus_configured()) seen += "file counted as bus; ";
        LibsecretSecretStore store;
        auto found = store.get_key();
        seen += found.ok() ? "get succeeded; " : found.error() + "; ";
        auto stored = store.put_key(SecretKey{});
        seen += stored.ok() ? "put succeeded" : stored.error();
        return seen;
    });
    EXPECT_EQ(report,
              "gizli depo yok: oturum veri yolu calismiyor; gizli depo yok: oturum veri yolu "
              "calismiyor");
}

TEST(LibsecretSecretStore, BusWithoutSecretServiceFailsCleanly) {
    const std::string report = in_child([] {
        ScenarioEnvironment environment;
        PrivateBus bus(environment.runtime);
        // Found through $XDG_RUNTIME_DIR/bus alone.
        if (!session_bus_configured()) return std::string("bus socket not found");
        LibsecretSecretStore store;
        auto found = store.get_key();
        auto stored = store.put_key(SecretKey{});
        return (found.ok() ? std::string("get succeeded") : found.error()) + "\n" +
               (stored.ok() ? std::string("put succeeded") : stored.error());
    });
    // The two error texts share one report, split at the first newline.
    const auto newline = report.find('\n');
    ASSERT_NE(newline, std::string::npos) << report;
    // The service's absence, in the bus's own words, after the operation's label.
    EXPECT_THAT(report.substr(0, newline),
                ::testing::MatchesRegex("gizli depo okunamadi: .*org.freedesktop.secrets.*"));
    EXPECT_THAT(report.substr(newline + 1),
                ::testing::MatchesRegex("gizli depo yazilamadi: .*org.freedesktop.secrets.*"));
}

TEST(LibsecretSecretStore, ServiceThatNeverAnswersRunsOutOfTime) {
    const std::string report = in_child([] {
        ScenarioEnvironment environment;
        PrivateBus bus(environment.runtime);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        // This connection lives in the same process as the store but is separate from GLib's
        // shared one, so the store's calls really travel over the bus to it.
        GDBusConnection* silent = bus.connect();
        GVariant* owned = g_dbus_connection_call_sync(
            silent, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", kSecretsName, 0u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // The `std::string` wrapper matters: a lambda without a declared return type needs the
        // same type from every return.
        if (!owned) return std::string("cannot own the name");
        g_variant_unref(owned);
        // Installed after the name is owned. Without it GLib would answer calls to unknown objects
        // with an error at once, and the timeout would not be reached. Filters run on GLib's
        // worker thread, so this works while the main thread is blocked in the store.
        g_dbus_connection_add_filter(silent, swallow_method_calls, nullptr, nullptr);

        // A short limit keeps the test quick, as both the read and the write have to run into it.
        LibsecretSecretStore store(300ms);
        auto found = store.get_key();
        auto stored = store.put_key(SecretKey{});
        std::string seen;
        seen += found.ok() ? "get succeeded; " : found.error() + "; ";
        seen += stored.ok() ? "put succeeded" : stored.error();
        g_object_unref(silent);
        return seen;
    });
    EXPECT_EQ(report, "gizli depo zamaninda yanit vermedi; gizli depo zamaninda yanit vermedi");
}

TEST(LibsecretSecretStore, KeepsTheKeyInARealSecretService) {
    const std::string report = in_child([] {
        ScenarioEnvironment environment;
        PrivateBus bus(environment.runtime);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        // Staying in the foreground keeps the daemon under `Child`'s control. `--unlock` makes it
        // read the keyring password from standard input, so the next line must both write it and
        // close the pipe.
        Child keyring({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                      true, false);
        keyring.write_and_close_stdin("test-password");
        GDBusConnection* watcher = bus.connect();
        bool ready = false;
        // The daemon claims its name some time after starting, so this polls for it: 200 attempts
        // with 50 ms pauses give about 10 seconds before giving up.
        for (int attempt = 0; attempt < 200 && !ready; ++attempt) {
            ready = name_has_owner(watcher, kSecretsName);
            if (!ready) std::this_thread::sleep_for(50ms);
        }
        g_object_unref(watcher);
        if (!ready) return std::string("the secret service did not start");

        std::string seen;
        LibsecretSecretStore store;
        auto empty = store.get_key();
        // Two levels are checked: the result says whether the service could be asked, and the
        // optional inside says whether it held a key. An empty keyring must be a success without a
        // key.
        if (!empty.ok()) return "first get: " + empty.error();
        if (*empty) seen += "a key before any was stored; ";
        const SecretKey key = random_secret_key();
        if (auto stored = store.put_key(key); !stored.ok()) return "put: " + stored.error();
        // A fresh store object is used so that the key has to come from the service and not from
        // state kept in `store`.
        auto found = LibsecretSecretStore().get_key();
        if (!found.ok() || *found != key) seen += "stored key not read back; ";

        // With the key in the secret service, no key file is made.
        KeyFileSecretStore file(environment.temp / "oturum-anahtari");
        // The key already stored must become the sealing key, with no further keys listed beside
        // it.
        auto obtained = obtain_token_keys(store, file);
        if (!obtained.ok() || (*obtained).sealing != key || !(*obtained).others.empty())
            seen += "obtain gave another key; ";
        if (fs::exists(environment.temp / "oturum-anahtari")) seen += "key file written; ";

        if (auto cleared = store.clear_key(); !cleared.ok()) return "clear: " + cleared.error();
        // After clearing, the lookup must again succeed with an empty optional, as it did before
        // the first write.
        auto after = store.get_key();
        if (!after.ok() || *after) seen += "key still there after clearing; ";
        return seen.empty() ? std::string("ok") : seen;
    });
    EXPECT_EQ(report, "ok");
}

}  // namespace
}  // namespace pelmaris::platform
