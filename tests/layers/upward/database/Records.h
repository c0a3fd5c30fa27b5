#pragma once
#include "ground/cc_log.h"
