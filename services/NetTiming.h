// The waits of the network managers. On the board their period is 5 s (the Wi-Fi monitor, the pause
// between connect attempts, the LTE poll); a simulation run or a test shortens it with the environment
// variable CORVANE_NET_PERIOD_MS (100-5000), and every other wait of the managers shrinks with it.
#pragma once

constexpr const char* kNetPeriodEnv = "CORVANE_NET_PERIOD_MS";

struct NetTiming {
    int period_ms = 5000;

    // The period named by the environment (5000 when unset or out of range).
    static NetTiming from_environment();
    // A wait that lasts board_ms on the board, scaled to the period (at least 1 ms).
    int scaled(int board_ms) const;
    // The bound of a program run that is allowed board_ms on the board (at least 2 s).
    int program_limit(int board_ms) const;
};
