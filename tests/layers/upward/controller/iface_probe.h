#pragma once
#include "../plugin/Corvane.h"
#include "workmode/Probe.h"
