// The wizard's process-wide setters, beside those of support/Seams.h. Each is called once by
// the wizard's start-up, before its threads start, or by tests between cases.
//
//   set_settings_file   groundwork/gwk_encrypt.h   the settings file (JSON) that holds
//                                                  "report_password"
//   set_error_box       groundwork/Groundwork.h    the "Unexpected Error" box of the
//                                                  wizard's logger (the program: the window
//                                                  of groundwork/window/ErrorBoxWindow.h)
//   set_network_env     groundwork/gwk_network_check_utils.h
//                                                  the echo and DNS query of the network
//                                                  check (empty: the real ones)
//   set_check_clock     groundwork/gwk_host_checks.h
//                                                  the clock of the Windows update check
#pragma once

#include "groundwork/Groundwork.h"
#include "groundwork/gwk_encrypt.h"
#include "groundwork/gwk_host_checks.h"
#include "groundwork/gwk_network_check_utils.h"
