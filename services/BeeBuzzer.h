// The board's buzzer on a GPIO node.
#pragma once
#include <string>

class BeeBuzzer {
public:
    explicit BeeBuzzer(const std::string& gpio_path);

private:
    std::string path_;
};
extern BeeBuzzer* gBuzzer;
