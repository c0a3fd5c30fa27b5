// The controller: the plug-in's one object, derived from the host's controller base. It owns the
// worker threads, the device-data and command queues, the display transport and the Modbus server.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "KRV3rdController.h"
#include "controller/UtilsQueue.h"
#include "services/ModbusServer.h"
#include "utilities/dwin/DwinDisplay.h"

// Its queues, atomics and mutex make it neither copyable nor movable; other code reaches the one
// instance through gCorvane. Members are destroyed in reverse order of declaration, so the queues
// outlive the display and the Modbus server.
class Corvane : public KRV3rdController {
public:
    struct AsyncCommand {
        int64_t data_id;
        int action;
        std::string str;
        AsyncCommand() : data_id(0), action(0) {}
        AsyncCommand(int64_t id, int a, const std::string& s) : data_id(id), action(a), str(s) {}
    };
    // Owns its bytes in a vector, so a queued message does not depend on the sender's buffer, and
    // moving it through the queue hands the vector on without copying the frame.
    struct DeviceDataMessage {
        uint32_t id = 0;
        int kind = 0;
        int extra = 0;
        std::vector<uint8_t> data;
    };

    Corvane(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
            std::vector<boost::shared_ptr<device>>& devices);
    ~Corvane();

    int SendDeviceData(uint32_t data_id, int kind, int extra, const uint8_t* data, int length) override;
    int DeviceIoControl(int64_t data_id, int action, const std::string& text) override;
    void start() override;

    // Queues a command for the work mode; 1 queued, 0 refused while another is queued or running.
    int submit_async_cmd(int64_t data_id, int action, const std::string& text);
    int ProcessDeviceData(const DeviceDataMessage& msg);

    float onboard_temperature_get();
    float onboard_humidity_get();

    void Thread_UI_Func();
    void Thread_Tick_Func();
    void Thread_Process_Func();
    void Thread_Sensor_Func();
    void Thread_DeviceData_Func();
    void Thread_Cmd_Func();

    std::shared_ptr<KRVDeviceIoControl> device_io;
    // These three atomics have no initialiser here, and before C++20 a default-constructed atomic
    // has no defined value, so the constructor has to set them before any thread reads them.
    std::atomic<uint32_t> page_word;
    std::atomic<int> device_id;
    std::atomic<int> station_id;

private:
    UtilsQueue<AsyncCommand> cmd_queue;
    std::atomic<bool> cmd_busy;
    // A raw pointer: member destruction neither joins nor deletes the thread. A worker blocked in
    // the queue's pop returns only for an item or after stop, so stop has to come before a join.
    boost::thread* cmd_thread = nullptr;
    UtilsQueue<DeviceDataMessage> data_queue;
    boost::thread* data_thread = nullptr;
    DwinDisplay dwin_display;
    boost::thread* ui_thread = nullptr;
    boost::thread* tick_thread = nullptr;
    boost::thread* process_thread = nullptr;
    boost::thread* sensor_thread = nullptr;
    ModbusServer modbus_server;
    std::mutex sensor_mutex;
    float onboard_temperature = 25.0f;
    float onboard_humidity = 50.0f;
};

extern Corvane* gCorvane;
