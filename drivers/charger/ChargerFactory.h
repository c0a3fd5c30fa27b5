// Chooses the charger driver from a module's protocol key or its short alias.
#pragma once
#include <memory>
#include <string>

#include "drivers/charger/ChargerBase.h"

class ChargerFactory {
public:
    // Throws std::invalid_argument for a key it does not know (exact, case-sensitive match).
    static std::unique_ptr<ChargerBase> create_charger(const std::string& model);
};
