#include "services/BeeBuzzer.h"

#include "ground/BoardPath.h"

BeeBuzzer* gBuzzer = nullptr;

BeeBuzzer::BeeBuzzer(const std::string& gpio_path) : path_(board_path(gpio_path)) {}
