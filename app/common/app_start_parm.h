// The start-parameter records belong to the command builders of the application interface layer.
#pragma once
#include "controller/iface_start_parm.h"
