// The controller: the plug-in's one object, derived from the host's controller base. It owns the
// worker threads, the device-data and command queues, the display transport and the Modbus server.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "KRV3rdController.h"
#include "controller/UtilMsg.h"
#include "controller/UtilsQueue.h"
#include "remote/ModbusServer.h"
#include "ground/QBMS_F_Data_t.h"
#include "utilities/dwin/DwinDisplay.h"

class Corvane : public KRV3rdController {
public:
    struct AsyncCommand {
        int64_t data_id;
        int action;
        std::string str;
        AsyncCommand() : data_id(0), action(0) {}
        AsyncCommand(int64_t id, int a, const std::string& s) : data_id(id), action(a), str(s) {}
    };
    struct DeviceDataMessage {
        uint32_t id = 0;
        int kind = 0;
        int extra = 0;
        std::vector<uint8_t> data;
        // When the frame was handed over (SendDeviceData makes the message as the host calls it): the
        // frame may wait in the queue, and the work mode tells a frame sent before a start from one
        // sent after it by this time, not by when it is decoded.
        std::chrono::steady_clock::time_point received = std::chrono::steady_clock::now();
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
    // True from a successful submit_async_cmd until the command thread has run it and posted its result.
    bool command_in_flight() const { return cmd_busy.load(); }

    float onboard_temperature_get();
    float onboard_humidity_get();

    // Page word of the open display page (byte 0 page id, 1 page count, 2 page index, 3 cell count).
    void display_page_write(uint32_t word);

    // Page refreshers: each posts its record of the block last taken by ProcessDeviceData; 0.
    int dsg_main_page_display();
    int chg_main_page_display();
    int cycle_main_page_display();
    int ups_dsg_main_page_display();
    int ups_chg_main_page_display();
    int kwi_dsg_main_page_display();
    int kwi_chg_main_page_display();
    int refreshWorkPage();
    int refreshUnitDataPage(uint8_t rest, uint8_t index, uint8_t count);
    int refreshUnitBarPage(uint8_t rest, uint8_t index, uint8_t count);
    int refreshCurveDataPage();

    void Thread_UI_Func();
    void Thread_Tick_Func();
    void Thread_Process_Func();
    void Thread_Sensor_Func();
    void Thread_DeviceData_Func();
    void Thread_Cmd_Func();

    std::shared_ptr<KRVDeviceIoControl> device_io;
    std::atomic<uint32_t> page_word;
    std::atomic<int> device_id;
    std::atomic<int> station_id;

private:
    UtilsQueue<AsyncCommand> cmd_queue;
    std::atomic<bool> cmd_busy;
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

    // Posts the records of the open page after a frame (device-data thread only).
    void refresh_pages(uint32_t page, uint16_t dsg_status, uint16_t chg_status, uint8_t kind, uint8_t cycle);
    // Remote-command checks of DeviceIoControl (data id 0, actions 200-245).
    int remote_command(int action, const std::string& text);

    // Copy of the work-data block taken after each frame under the block lock; the refreshers read it.
    QBMS_F_Data_t page_block;
    // Watched values as last refreshed.
    uint16_t cache_dsg_start_status = 0;
    uint16_t cache_chg_start_status = 0;
    uint16_t cache_work_kind = 0;
    uint16_t cache_cycle_state = 0;
};

extern Corvane* gCorvane;
