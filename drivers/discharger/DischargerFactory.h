// Chooses the discharge-unit driver from a module's protocol key or its short alias.
#pragma once
#include <memory>
#include <string>

#include "drivers/discharger/DischargerBase.h"

class DischargerFactory {
public:
    // Throws std::invalid_argument for a key it does not know (exact, case-sensitive match).
    static std::unique_ptr<DischargerBase> create_discharger(const std::string& model);
};
