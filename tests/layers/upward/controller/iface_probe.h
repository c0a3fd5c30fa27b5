#pragma once
#include "Corvane.h"
#include "workmode/Probe.h"
