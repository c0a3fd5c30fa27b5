// The display library: its core and every widget kind.
#pragma once
#include "utilities/dwin/basic/dwin_adapt.h"
#include "utilities/dwin/basic/dwin_charset.h"
#include "utilities/dwin/basic/dwin_def.h"
#include "utilities/dwin/basic/dwin_frame.h"
#include "utilities/dwin/basic/dwin_init.h"
#include "utilities/dwin/basic/dwin_page.h"
#include "utilities/dwin/basic/dwin_parse.h"
#include "utilities/dwin/basic/dwin_system.h"
#include "utilities/dwin/basic/dwin_trans.h"
#include "utilities/dwin/widgets/dwin_widgets.h"
