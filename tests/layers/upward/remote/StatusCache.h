#pragma once
#include "app/page.h"
