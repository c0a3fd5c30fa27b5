// Every widget kind of the display library.
#pragma once
#include "utilities/dwin/widgets/dwin_button.h"
#include "utilities/dwin/widgets/dwin_curve.h"
#include "utilities/dwin/widgets/dwin_gbk.h"
#include "utilities/dwin/widgets/dwin_gbk_input.h"
#include "utilities/dwin/widgets/dwin_icon.h"
#include "utilities/dwin/widgets/dwin_interface.h"
#include "utilities/dwin/widgets/dwin_num.h"
#include "utilities/dwin/widgets/dwin_num_input.h"
#include "utilities/dwin/widgets/dwin_qrcode.h"
#include "utilities/dwin/widgets/dwin_scale.h"
#include "utilities/dwin/widgets/dwin_widget.h"
