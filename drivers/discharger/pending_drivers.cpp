// Placeholders until the QNR, electronic-load and test discharge-unit drivers are in place.
#include "drivers/discharger/DischargerBase.h"

std::unique_ptr<DischargerBase> create_discharger_qnr() { return nullptr; }
std::unique_ptr<DischargerBase> create_discharger_load() { return nullptr; }
std::unique_ptr<DischargerBase> create_discharger_test() { return nullptr; }
