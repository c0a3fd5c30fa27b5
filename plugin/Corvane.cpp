/*
 * Sets up the services and connects the host's device frames and commands to the work mode, the
 * display and the Modbus map. A frame is copied into data_queue by the host's call; the data
 * thread then lets gControlDischarger decode it, copies the resulting block and publishes that
 * copy to Modbus and the open page. Commands take a second queue and thread, one at a time, with
 * the result sent to the display. The constructor creates the global objects that the threads use,
 * so start comes after it.
 */
#include "plugin/Corvane.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#include "app/dwin_app_main.h"
#include "controller/Logger.h"
#include "controller/UtilMsg.h"
#include "ground/cc_log.h"
#include "controller/iface_db.h"
#include "controller/iface_process.h"
#include "database/Sqlite_db.h"
#include "export/ExportData.h"
#include "services/BeeBuzzer.h"
#include "services/EthManage.h"
#include "services/LTEManage.h"
#include "services/SensorHdc1080.h"
#include "services/WifiManage.h"
#include "workmode/Discharger.h"
#include "ground/ThreadName.h"

Corvane* gCorvane = nullptr;

Corvane::Corvane(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                 std::vector<boost::shared_ptr<device>>& devices)
    : KRV3rdController(io, ctx, devices),
      device_io(io),
      page_word(0),
      device_id(0),
      station_id(0),
      cmd_busy(false),
      dwin_display(ctx) {
    gCorvane = this;
    SqliteDbHolder::Instance().Init();
    for (const auto& dev : devices) {
        if (!dev) continue;
        std::cout << "device_name:" << dev->name << " data_id:" << dev->data_id << std::endl;
    }
    gDwin = &dwin_display;
    // Every page switch of the display library becomes the controller's page word.
    dwin_display.set_page_reporter([this](uint32_t word) { display_page_write(word); });
    gUtilMsg = new UtilMsg();
    gExportData = new ExportData();
    gWifiManage = new WifiManage();
    gWifiManage->startMonitoring();
    gEthManage = new EthManage();
    gLTEManage = new LTEManage();
    gBuzzer = new BeeBuzzer("/proc/rp_gpio/beep");

    set_backend_param backend;
    iface_db_read_backend(&backend);
    g_device_model = backend.dev_type;
    // The stored device model selects the work mode. release() gives up the smart pointer's
    // ownership, so the global holds a plain pointer.
    gControlDischarger = Discharger::Create(g_device_model, io, ctx, devices).release();
}

Corvane::~Corvane() {
    // Each queue is stopped before its thread is joined, because the thread leaves its loop only
    // when pop returns false; joining first could wait forever. The pointers are null if start
    // never ran.
    data_queue.stop();
    if (data_thread) {
        data_thread->join();
        delete data_thread;
        data_thread = nullptr;
    }
    cmd_queue.stop();
    if (cmd_thread) {
        cmd_thread->join();
        delete cmd_thread;
        cmd_thread = nullptr;
    }
}

void Corvane::start() {
    init_logger();
    system_version_info();
    {
        // The map serves the configured device model from the start, not only after the first frame
        // (copied before the device-data thread starts copying frames in).
        QBMS_F_Data_t first;
        // Going through a local copy means the block lock and the Modbus lock are not held
        // together.
        gControlDischarger->copy_work_data(first);
        std::lock_guard<std::mutex> lock(modbus_server.GetMutex());
        std::memcpy(static_cast<void*>(modbus_server.GetData()), &first, sizeof(QBMS_F_Data_t));
    }
    ui_thread = new boost::thread(&Corvane::Thread_UI_Func, this);
    tick_thread = new boost::thread(&Corvane::Thread_Tick_Func, this);
    process_thread = new boost::thread(&Corvane::Thread_Process_Func, this);
    sensor_thread = new boost::thread(&Corvane::Thread_Sensor_Func, this);
    data_thread = new boost::thread(&Corvane::Thread_DeviceData_Func, this);
    cmd_thread = new boost::thread(&Corvane::Thread_Cmd_Func, this);
    // Started last, when the map already holds the first block.
    modbus_server.Start();
}

float Corvane::onboard_temperature_get() {
    // Each getter locks on its own, so a temperature and a humidity read one after the other may
    // come from different sensor rounds.
    std::lock_guard<std::mutex> lock(sensor_mutex);
    return onboard_temperature;
}

float Corvane::onboard_humidity_get() {
    std::lock_guard<std::mutex> lock(sensor_mutex);
    return onboard_humidity;
}

void Corvane::Thread_UI_Func() {
    name_this_thread("krv-ui");
    LOG_INFO("Thread_DGUS_Function start ...");
    dwin_display.dwin_ui_init("/dev/unicomSP005", 115200);
    dwin_app_main();
    dwin_display.dwin_ui_process();
}

void Corvane::Thread_Sensor_Func() {
    name_this_thread("krv-sensor");
    SensorHdc1080 sensor(5);
    // The pair lives across the loop: a read that fails leaves it as it was, so the averages take the
    // last filtered values again rather than a 0 that would pull the board temperature down.
    float temperature = 0.0f;
    float humidity = 0.0f;
    for (;;) {
        if (sensor.get_filtered_temperature_and_humidity(temperature, humidity)) {
            std::lock_guard<std::mutex> lock(sensor_mutex);
            onboard_temperature = temperature;
            onboard_humidity = humidity;
        } else {
            LOG_ERROR("Failed to get valid filtered data.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

int Corvane::SendDeviceData(uint32_t data_id, int kind, int extra, const uint8_t* data, int length) {
    // A null pointer with length 0 is accepted and queues a message without bytes.
    if (length < 0 || (length > 0 && data == nullptr)) {
        LOG_ERROR("SendDeviceData invalid data: id:%u len:%d", data_id, length);
        return 0;
    }
    DeviceDataMessage msg;
    msg.id = data_id;
    msg.kind = kind;
    msg.extra = extra;
    // The bytes are copied because the data thread decodes them after this call has returned. The
    // result 1 therefore means queued, not processed.
    if (length > 0) msg.data.assign(data, data + length);
    data_queue.push(std::move(msg));
    return 1;
}

void Corvane::Thread_DeviceData_Func() {
    name_this_thread("krv-data");
    LOG_INFO("Thread_DeviceData_Func start ...");
    DeviceDataMessage msg;
    while (data_queue.pop(msg)) {
        ProcessDeviceData(msg);
        // Drops the frame's bytes, so a large frame is not kept in memory while waiting for the
        // next one.
        msg = DeviceDataMessage();
    }
    LOG_INFO("Thread_DeviceData_Func exit ...");
}

int Corvane::ProcessDeviceData(const DeviceDataMessage& msg) {
    const uint8_t* bytes = msg.data.empty() ? nullptr : msg.data.data();
    const int length = static_cast<int>(msg.data.size());
    // The watched values before the frame is applied drive the display refresh.
    uint16_t dsg_status, chg_status;
    uint8_t kind, cycle;
    {
        // The lock covers only these reads and ends before receive_frame, because the work mode's
        // writers take the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(gControlDischarger->work_data_mutex());
        const QBMS_F_Data_t& b = gControlDischarger->work_data;
        dsg_status = b.dsg_start_status;
        chg_status = b.chg_start_status;
        kind = b.work_kind;
        cycle = b.cycle_state;
    }
    // Read once, so the whole refresh serves one page even if the display switches while the frame
    // is processed.
    const uint32_t page = page_word.load();
    gControlDischarger->receive_frame(msg.id, msg.kind, msg.extra, bytes, length, msg.received);
    // One copy under the block lock that the work mode's writers hold, so it is never torn; the Modbus
    // snapshot and the page records are made from it.
    gControlDischarger->copy_work_data(page_block);
    {
        std::lock_guard<std::mutex> lock(modbus_server.GetMutex());
        std::memcpy(static_cast<void*>(modbus_server.GetData()), &page_block, sizeof(QBMS_F_Data_t));
    }
    refresh_pages(page, dsg_status, chg_status, kind, cycle);
    return 1;
}

int Corvane::submit_async_cmd(int64_t data_id, int action, const std::string& text) {
    bool expected = false;
    // The exchange lets just one of several simultaneous callers change the flag from false to
    // true; the others get 0 and queue nothing.
    if (!cmd_busy.compare_exchange_strong(expected, true)) return 0;
    cmd_queue.push(AsyncCommand(data_id, action, text));
    return 1;
}

void Corvane::Thread_Cmd_Func() {
    name_this_thread("krv-cmd");
    LOG_INFO("Thread_Cmd_Func start ...");
    for (;;) {
        // Clearing at the top of the round keeps a command marked as busy while it runs and while
        // its result is sent; only then does the next submit succeed.
        cmd_busy.store(false);
        AsyncCommand cmd;
        // False once the queue is stopped, which is how the destructor ends this thread.
        if (!cmd_queue.pop(cmd)) break;
        LOG_INFO("控制命令正在运行: data_id=%lld action=%d", static_cast<long long>(cmd.data_id), cmd.action);
        int ret = gControlDischarger->DeviceIoControl(cmd.data_id, cmd.action, cmd.str);
        LOG_INFO("控制命令运行完成: data_id=%lld action=%d ret=%d", static_cast<long long>(cmd.data_id), cmd.action,
                 ret);
        // The record is made and sent whatever `ret` is, so the display gets an answer to a failed
        // command too.
        const iface_process reply = command_result_record(cmd.data_id, cmd.action, ret);
        dwin_display.dwin_interface_send(IFACE_ADDR_PROCESS, 1, &reply, sizeof(reply));
    }
}
