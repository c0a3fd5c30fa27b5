// The stand-in's control socket in the station folder: "krv-host ctl" hands one DeviceIoControl call
// to the running controller through it, "krv-host sim" one operator control to the simulated instrument.
//
// One request line a connection, one answer line back:
//   {"data_id":N,"action":A,"text":T}  ->  the call's result code
//   {"sim":{"op":OP,"data_id":N,"word":W}}  ->  {"result":R,...} (a JSON object)
//   {"display":{"op":OP,...}}  ->  {"result":R,...} (the simulated display)
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

constexpr const char* kControlSocketName = "krv-host.sock";

class ControlServer {
public:
    using Handler = std::function<int(int64_t data_id, int action, const std::string& text)>;
    // Answers a simulation request (the object under "sim") with an object holding at least "result".
    using SimHandler = std::function<Json::Value(const Json::Value& request)>;
    ControlServer() = default;
    ~ControlServer();
    // Listens on the socket (a path relative to the working directory).
    bool start(const std::string& path, Handler handler, std::string& error);
    void stop();
    // Installs the simulation's handler; without one, simulation requests are answered with result -1.
    void set_sim_handler(SimHandler handler);
    // Installs the simulated display's handler (requests under "display").
    void set_display_handler(SimHandler handler);

private:
    void serve();
    void serve_client(int client);
    std::string answer_sim(const Json::Value& request);
    std::string answer_display(const Json::Value& request);
    int fd_ = -1;
    std::string path_;
    Handler handler_;
    SimHandler sim_handler_;
    SimHandler display_handler_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex clients_mutex_;
    std::condition_variable clients_done_;
    int clients_ = 0;
};

// The text of a string member; "" when the member is missing or of another type.
std::string json_string_member(const Json::Value& object, const char* key);
// The fields of a call request: "data_id" (an integer, default 0), "action" (an integer, default 0)
// and "text" (a string, default ""). False when one of them has another type.
bool read_envelope(const Json::Value& request, int64_t& data_id, int& action, std::string& text);

// Client side: sends one call and returns its result; false when the host cannot be reached.
bool control_call(const std::string& path, int64_t data_id, int action, const std::string& text, int& result,
                  std::string& error);
// Client side of a simulation request; false when the host cannot be reached or answers no object.
bool sim_call(const std::string& path, const Json::Value& request, Json::Value& reply, std::string& error);

// The arguments of a client command after its name: the station folder of "--station DIR" and the rest.
void station_arguments(int argc, char** argv, std::string& station, std::vector<std::string>& rest);
// Enters the station folder and sends one request object under `key` ("sim" or "display"); failures
// are printed as "krv-host COMMAND: ...". The exit status: 0 answered, 1 no answer, 2 no such folder.
int station_request(const std::string& station, const char* command, const char* key, const Json::Value& request,
                    Json::Value& reply);
