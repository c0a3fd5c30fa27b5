/*
 * Runs the asynchronous display I/O on a background thread while the test calls in from its own,
 * and swaps the global display for the link's lifetime.
 */
#include "support/DisplayLink.h"

#include "ground/BoardPath.h"

DisplayLink::DisplayLink(bool open)
    : port_(dir_.file("unicomSP005")), guard_(boost::asio::make_work_guard(ctx_)), previous_(gDwin) {
    // The work guard, built earlier, keeps run() from returning while nothing is pending yet.
    io_ = std::thread([this] { ctx_.run(); });
    display_.reset(new DwinDisplay(ctx_));
    gDwin = display_.get();
    if (!dwin_initialised()) dwin_init();
    if (open) {
        start_sim();
        open_port();
    }
}

DisplayLink::~DisplayLink() {
    gDwin = previous_;
    display_.reset();
    sim_.stop();
    // The closed port's last completions run before the context goes.
    guard_.reset();
    io_.join();
}

bool DisplayLink::start_sim() {
    std::string error;
    return sim_.start(board_path(port_), error);
}

int DisplayLink::open_port() { return display_->dwin_ui_init(port_, 115200); }

void DisplayLink::settle() {
    uint16_t id = 0;
    dwin_system_page(&id);
}
