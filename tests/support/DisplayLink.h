// The display transport of the controller opened on the simulated touch display over a real
// pseudo-terminal pair, with the host's I/O context running on a thread of its own. While the link
// lives it is the process's display (gDwin); the display library is initialised.
#pragma once
#include <atomic>
#include <memory>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/sim/SimDisplay.h"
#include "support/TempDir.h"
#include "utilities/dwin/DwinDisplay.h"

class DisplayLink {
public:
    // `open`: open the port at once (else the test calls open_port itself).
    explicit DisplayLink(bool open = true);
    ~DisplayLink();

    SimDisplay& sim() { return sim_; }
    DwinDisplay& display() { return *display_; }
    // The port's path as the controller names it.
    const std::string& port() const { return port_; }
    // Starts the simulated display at the port; false when it cannot.
    bool start_sim();
    // dwin_ui_init on the port at 115200 baud.
    int open_port();
    // Waits until the display has taken every frame written so far (they are not acknowledged to the
    // writer): one read exchange, answered after them.
    void settle();
    // Dispatches what the display thread would have.
    void pump() { display_->dwin_ui_process_pending(); }

private:
    TempDir dir_;
    std::string port_;
    SimDisplay sim_;
    boost::asio::io_context ctx_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread io_;
    std::unique_ptr<DwinDisplay> display_;
    DwinDisplay* previous_;
};
