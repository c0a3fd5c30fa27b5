// krv-host and the plug-in against station files and control requests of the wrong shape: each is
// refused with its message or result, and nothing ends the process.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "support/Process.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// nested(2) gives "[[]]". The brackets balance, so when such text is refused the cause is its
// depth and not its syntax.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One valid module. Cases that break something else use it, so that a refusal cannot come from the
// device list.
const char* const kRelay = R"([{"data_id": 101, "name": "relay", "protocol": "qnrkd", "params": {"addr": 1}}])";

// A connection to the host's control socket.
class ControlClient {
public:
    // A failed connect closes the descriptor and leaves fd_ at -1, which connected() reports. The
    // constructor itself raises nothing, so callers check before they send.
    explicit ControlClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr;
        std::memset(&addr, 0, sizeof(addr));
        addr.sun_family = AF_UNIX;
        // The copy stops one byte short of the zeroed field, so the path keeps its terminator.
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ControlClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    // Repeats until the whole text is out, since one send may take only a part. An error ends it
    // without a word; the test then sees the failure in answer().
    void send(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            // MSG_NOSIGNAL turns a write to a connection the host has closed into an error return.
            // Without it SIGPIPE would end the test process, for example while the slow client
            // below still drips.
            const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // The answer line, or "<none>" when the host closes or stays silent for `timeout_ms`.
    std::string answer(int timeout_ms) {
        std::string line;
        char c;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            // The time-out starts anew for each byte, so it limits silence and not the whole
            // answer. If the host closes in mid-line, the part read so far is returned.
            if (::poll(&p, 1, timeout_ms) <= 0 || ::recv(fd_, &c, 1, 0) != 1) return line.empty() ? "<none>" : line;
            if (c == '\n') return line;
            line += c;
        }
    }

private:
    int fd_ = -1;
};

// A station folder with a host running on it. Both station files are written before the process
// starts, because the host finds them by the --station path it is given.
class RunningHost {
public:
    RunningHost(const std::string& devices, int run_for_s) {
        write_file(station.file("devices.json"), devices);
        write_file(station.file("corvane.conf"), "log_level=4\n");
        host.reset(new BackgroundProcess({KRV_HOST_PATH, "--station", station.path(), "--plugin", CORVANE_PLUGIN_PATH,
                                          "--board-root", station.file("board"), "--run-for", std::to_string(run_for_s)},
                                         station.file("out.txt"), station.file("err.txt")));
    }
    // Looks into the log until the command thread has announced itself, and gives false if that
    // does not happen in time. Tests assert it before their first call.
    bool wait_ready() {
        return wait_until(10000, [&] { return has(log(), "Thread_Cmd_Func start ..."); });
    }
    std::string log() const { return read_file(station.file("board/tmp/corvane/log/log.log")); }
    std::string socket() const { return station.file("krv-host.sock"); }
    std::string call(const std::string& line, int timeout_ms = 5000) {
        ControlClient c(socket());
        if (!c.connected()) return "<no connection>";
        c.send(line + "\n");
        return c.answer(timeout_ms);
    }

    // Declared before host, so it is destroyed after it: the folder outlasts the process object
    // that works in it.
    TempDir station;
    std::unique_ptr<BackgroundProcess> host;
};

}  // namespace

TEST(HostInput, StationFilesOfTheWrongShapeAreRefusedWithAMessage) {
    // In the first case only the name is wrong, yet the expected message speaks of data_id and
    // protocol: an entry with a name of the wrong type is refused with the same words.
    struct Case {
        const char* name;
        std::string devices;
        std::string sim;  // "" none
        const char* message;
    } cases[] = {
        {"name of the wrong type", R"([{"data_id": 101, "name": {"a": 1}, "protocol": "qnrkd"}])", "",
         "every entry needs a numeric data_id and a protocol"},
        {"device list nested too deep", "[" + nested(1000) + "]", "", "devices.json: not JSON"},
        {"parameters nested too deep", std::string(R"([{"data_id": 101, "protocol": "qnrkd", "params": )") +
                                           nested(1000) + "}]",
         "", "devices.json: not JSON"},
        {"sim.json nested too deep", kRelay, "{\"cells\": " + nested(1000) + "}", "sim.json: not JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir station;
        write_file(station.file("devices.json"), c.devices);
        // Cases with an empty sim get no sim.json at all, so their refusal comes from devices.json
        // alone.
        if (!c.sim.empty()) write_file(station.file("sim.json"), c.sim);
        const ProcessResult r = run_process({KRV_HOST_PATH, "--station", station.path(), "--plugin", CORVANE_PLUGIN_PATH,
                                             "--board-root", station.file("board"), "--run-for", "1"});
        EXPECT_EQ(1, r.exit_code) << r.err;  // an exit with a message, not an abort
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
    }
}

TEST(HostInput, ASecondModuleWithTheSameDataIdIsRefused) {
    // The two entries differ in name, protocol and address. Only the data_id is shared, so it
    // alone causes the refusal.
    RunningHost h(R"([{"data_id": 101, "name": "relay", "protocol": "qnrkd", "params": {"addr": 1}},
                      {"data_id": 101, "name": "meter", "protocol": "qnrvolcur", "params": {"addr": 2}}])",
                  3);
    // The duplicate is not fatal: the host runs its 3 seconds and ends with 0. The output files
    // are read after that, when they are complete.
    EXPECT_EQ(0, h.host->wait(10000));
    const std::string err = read_file(h.station.file("err.txt"));
    const std::string out = read_file(h.station.file("out.txt"));
    EXPECT_TRUE(has(err, "devices.json: a second module with data_id 101 is refused (\"meter\")")) << err;
    EXPECT_TRUE(has(out, "device_name:relay data_id:101")) << out;
    EXPECT_FALSE(has(out, "device_name:meter")) << out;
}

TEST(HostInput, ControlRequestsOfTheWrongShapeAreAnsweredAndTheHostRunsOn) {
    RunningHost h(kRelay, 30);
    ASSERT_TRUE(h.wait_ready()) << read_file(h.station.file("err.txt"));
    struct Case {
        const char* name;
        std::string line;
        // A null answer marks the simulation request, which is answered with a JSON object; there
        // only its result member is checked.
        const char* answer;
    } cases[] = {
        {"data id as text", R"({"data_id": "x", "action": 201, "text": "{}"})", "-1"},
        {"action as array", R"({"data_id": 0, "action": [1], "text": "{}"})", "-1"},
        {"action beyond int", R"({"data_id": 0, "action": 99999999999, "text": "{}"})", "-1"},
        {"text as object", R"({"data_id": 0, "action": 201, "text": {"a": 1}})", "-1"},
        {"request nested too deep", nested(1000), "-1"},
        {"simulation op as object", R"({"sim": {"op": {"x": 1}}})", nullptr},
        // A remote command's own text nested too deep: the controller refuses it as unreadable (1).
        {"remote text nested too deep", "{\"data_id\": 0, \"action\": 201, \"text\": \"" + nested(1000) + "\"}", "1"},
        {"remote text with a deep member",
         "{\"data_id\": 0, \"action\": 201, \"text\": \"{\\\"dsg_template_id\\\": " + nested(1000) + "}\"}", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases go to the same process, so a request that ended the host would make the calls
        // after it fail as well. The -1 cases are wrong in the request itself, while the last two
        // are sound requests whose text cannot be read.
        const std::string answer = h.call(c.line);
        if (c.answer)
            EXPECT_EQ(c.answer, answer);
        else
            EXPECT_TRUE(has(answer, "\"result\":-1")) << answer;
    }
    // Still there, and still answering calls.
    EXPECT_EQ("2", h.call(R"({"data_id": 7, "action": 201, "text": "{}"})"));
    EXPECT_TRUE(has(h.log(), "远程下发的参数错误"));
}

TEST(HostInput, ASlowClientHoldsUpNoOther) {
    RunningHost h(kRelay, 30);
    ASSERT_TRUE(h.wait_ready()) << read_file(h.station.file("err.txt"));
    // One client sends half a request and then nothing; another sends a byte now and then.
    ControlClient silent(h.socket());
    ASSERT_TRUE(silent.connected());
    // No newline follows, so the host is left waiting for the rest of the request.
    silent.send("{\"data_id\": 7");
    ControlClient trickle(h.socket());
    ASSERT_TRUE(trickle.connected());
    // Eight bytes 400 ms apart keep this client busy for about 3.2 s. It is never silent for long,
    // so a limit on silence alone would not end it. From here to the join only EXPECT is used: an
    // ASSERT that returned early would destroy a joinable thread, which terminates the process.
    std::thread dripper([&] {
        for (int k = 0; k < 8; ++k) {
            trickle.send(" ");
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    });
    // Meanwhile every other call is answered at once.
    for (int k = 0; k < 5; ++k) {
        const Clock::time_point t0 = Clock::now();
        EXPECT_EQ("2", h.call(R"({"data_id": 7, "action": 201, "text": "{}"})", 1500));
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
    }
    // The slow ones are given up after their request time, not kept for ever.
    EXPECT_EQ("<none>", silent.answer(4000));
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ("<none>", trickle.answer(4000));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3000));
    dripper.join();
}

TEST(HostInput, AnUnusableDatabaseFileIsSaidOnceAndTheStationRuns) {
    // The station's history file is there but holds no database.
    TempDir station;
    write_file(station.file("devices.json"), kRelay);
    // 4096 bytes of 'x' lack the header every SQLite file starts with, so SQLite reports that the
    // file is not a database.
    write_file(station.file("KRVDevice_history.db"), std::string(4096, 'x'));
    BackgroundProcess host({KRV_HOST_PATH, "--station", station.path(), "--plugin", CORVANE_PLUGIN_PATH, "--board-root",
                            station.file("board"), "--run-for", "4"},
                           station.file("out.txt"), station.file("err.txt"));
    EXPECT_EQ(0, host.wait(15000));
    const std::string err = read_file(station.file("err.txt"));
    const std::string out = read_file(station.file("out.txt"));
    EXPECT_TRUE(has(err, "krv-host: KRVDevice_history.db is not a usable database (file is not a database)")) << err;
    const std::string all = out + err;
    size_t n = 0;
    // Counts the message over both streams together, so a repeat is found whichever stream it went
    // to.
    for (size_t at = all.find("file is not a database"); at != std::string::npos;
         at = all.find("file is not a database", at + 1))
        ++n;
    EXPECT_EQ(2u, n) << all;  // the host's line and the controller's
    EXPECT_TRUE(has(out, "Init KRVDevice_history.db: not a usable database")) << out;
}
