// The wizard's process-wide setters, beside those of support/Seams.h. Each is called once by
// the wizard's start-up, before its threads start, or by tests between cases.
//
//   set_settings_file   groundwork/gwk_encrypt.h   the settings file (JSON) that holds
//                                                  "report_password"
//   set_error_box       groundwork/Groundwork.h    the "Unexpected Error" box of the
//                                                  wizard's logger (the program: the window
//                                                  of groundwork/window/ErrorBoxWindow.h)
#pragma once

#include "groundwork/Groundwork.h"
#include "groundwork/gwk_encrypt.h"
