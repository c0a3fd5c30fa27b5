#include "services/BeeBuzzer.h"

#include "platform/board/BoardPath.h"

BeeBuzzer* gBuzzer = nullptr;

BeeBuzzer::BeeBuzzer(const std::string& gpio_path) : path_(board_path(gpio_path)) {}
