// The simulated display of a station: started beside the simulated instrument when the station has a
// board root, and driven through the control socket by "krv-host display":
//
//   krv-host display --station DIR key VP VALUE   a touch upload of a key or number
//   krv-host display --station DIR input VP TEXT  a text input
//   krv-host display --station DIR page           the page shown (decimal)
//   krv-host display --station DIR read VP N      N words from VP (decimal, blank-separated)
//   krv-host display --station DIR show           page, window, variables written since the last look,
//                                                 curves and link figures as one JSON object
//   krv-host display --station DIR goto PAGE      the operator switches the page on the display itself
//   krv-host display --station DIR curve CH       the points trend channel CH holds (decimal, oldest first)
//   krv-host display --station DIR end            the display is taken away: its link goes, the
//                                                 controller runs on without it
//
// VP and values in decimal or 0x hexadecimal.
#pragma once
#include <memory>
#include <string>

#include <json/value.h>

#include "platform/sim/SimDisplay.h"

// The display port of the board, as the controller opens it.
constexpr const char* kDisplayPort = "/dev/unicomSP005";

// Starts the simulated display linked at the display port under the board root; none (with a note on
// standard error) without a board root or when it cannot start.
std::unique_ptr<SimDisplay> start_sim_display(const std::string& board_root);
// Answers one request of the control socket.
Json::Value answer_display_request(SimDisplay& display, const Json::Value& request);
// "krv-host display ...": the client side.
int run_display(int argc, char** argv);
