// A station folder run by krv-host with the plug-in and the simulated instrument: the example station's
// files, the databases made by the host's schema code, optionally a local HTTP listener named as the
// station's web service, and the host's control, simulation, journal and block files.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "support/Process.h"
#include "support/TempDir.h"

bool contains(const std::string& text, const std::string& part);
// The JSON document of a text (null when it is no JSON).
Json::Value parse_json(const std::string& text);
// A JSON document on one line.
std::string to_text(const Json::Value& v);

// Answers every request with 200 and keeps the request lines.
class HttpListener {
public:
    HttpListener();
    ~HttpListener();
    int port() const { return port_; }
    // The request lines ("GET /path HTTP/1.1"), in order.
    std::vector<std::string> requests();
    // The request targets ("/path"), in order.
    std::vector<std::string> targets();

private:
    void serve();
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

class Station {
public:
    // `with_web`: a local listener serves as the web service; without it the web base names a closed port.
    explicit Station(bool with_web);
    virtual ~Station();

    const TempDir& dir() const { return dir_; }
    HttpListener& web() { return *web_; }

    // A document of the example station (platform/station/<name>).
    static Json::Value example(const std::string& name);
    // Writes devices.json, corvane.conf, host.json (the web base) and sim.json.
    void write_files(const Json::Value& devices, const std::string& conf, const Json::Value& sim);
    // Makes the databases of a new station as the host does; false when that fails.
    bool make_databases();
    // SQL on the history database; false (with the error in `err`) when it fails.
    bool history_exec(const std::string& sql, std::string* err = nullptr);
    // The rows of a query on the history database (`null_text` for NULL); none when it fails.
    std::vector<std::vector<std::string>> history_rows(const std::string& sql, const std::string& null_text = "") const;

    // Starts krv-host for at most `run_for_s` seconds.
    void start_host(const std::string& run_for_s);
    // Ends krv-host; its exit code, or -1 when none runs.
    int stop_host(int wait_ms);
    // The process id of the running krv-host (-1 when none runs).
    pid_t host_pid() const { return host_ ? host_->pid() : -1; }
    // Whether krv-host still runs (it ends by itself after its run time).
    bool host_running() const { return host_ && host_->running(); }

    // krv-host ctl on data id 0.
    ProcessResult run_ctl(int action, const std::string& text) const;
    // krv-host sim operator control; its exit code.
    int sim(const std::vector<std::string>& args) const;
    // krv-host display (the simulated display): key VP VALUE, input VP TEXT, page, read VP N, show.
    ProcessResult display(const std::vector<std::string>& args) const;
    // The words the simulated display holds from vp (`read`) or a trend channel holds (`curve`),
    // none when it cannot be asked.
    std::vector<unsigned> display_words(const std::string& vp, int n) const;
    std::vector<unsigned> display_curve(int channel) const;
    // The GBK text the display holds from vp (at most `words` words) and the text of its message
    // window, as UTF-8 with the blanks around them cut.
    std::string display_text(const std::string& vp, int words) const;
    std::string display_window_text() const { return display_text("0x7DA0", 32); }
    // The page the display shows (-1 when it cannot be asked).
    int display_page() const;
    // Whether every module of `ids` has reported into the host cache.
    bool modules_reported(const std::vector<std::string>& ids) const;

    // The newest published block's value at a byte offset (0 while the block is shorter).
    uint32_t block_u32(size_t offset) const;
    int16_t block_i16(size_t offset) const;
    uint8_t block_u8(size_t offset) const;
    float block_f32(size_t offset) const;

    std::string journal_text() const;
    // Journal records of one call kind ("ReportDeviceEvent", "WriteDeviceCommand", "HttpGet", ...).
    std::vector<Json::Value> journal_records(const std::string& call) const;
    // The controller's log file.
    std::string controller_log() const;
    // Waits (at most timeout_ms) until a start meets the controller's start checks with what they
    // judge: its first communication check found every module (as its log, file or console, shows)
    // and the published block holds the board temperature read. The work thread's first temperature
    // copy comes ten seconds after its start, so on a loaded machine this takes well beyond 15 s.
    bool ready_for_start(int timeout_ms = 60000) const;

private:
    TempDir dir_;
    std::unique_ptr<HttpListener> web_;
    std::unique_ptr<BackgroundProcess> host_;
};
