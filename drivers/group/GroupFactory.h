// GroupFactory: chooses the driver from a module's protocol key (declared with the interface).
#pragma once
#include "drivers/group/GroupBase.h"
