// The wizard's process-wide setters, beside those of support/Seams.h. Each is called once by
// the wizard's start-up, before its threads start, or by tests between cases.
//
//   set_settings_file   groundwork/gwk_encrypt.h   the settings file (JSON) that holds
//                                                  "report_password"
#pragma once

#include "groundwork/gwk_encrypt.h"
