#pragma once
#include "plugin/Corvane.h"
