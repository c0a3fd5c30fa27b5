#include "services/ModbusServer.h"

void ModbusServer::Start() {
    // The register map is not served yet: no listener is opened.
}
