#pragma once
#include "controller/Corvane.h"
