// The process-wide setters of the host layer and the support library, all in one list.
// A setter changes what every thread sees, so it is called once by a program's start-up
// (before its threads start) or by tests between cases, never to hand a facility to one
// caller: that is an option passed down (ZynDBUtil::FinderOptions, the echo of
// get_ping_results, the RemoveOps of rmtree, Logger::setClock). What the back end provides
// (the outside module ZynITF with RDDecode, name resolution, the local host name, program
// look-up) comes with the installation and is not set at all.
//
// Set by a program's start-up (its Startup.cc):
//   SetLoggerForm           support/core/Logger.h   the diagnostics program's older form
//   SetProductXMLForm       support/xml/ZynXML.h    the diagnostics program's older tables
//   SetBinaryXMLConverter   support/xml/ZynXML.h    the library's FromBinary, by the loader
//   SetTrStrSubstitute      support/data/ZynData.h  the library's TrStrSubstitute, by the loader
//   ZynIDL::Utils::SetTrMsgSubstitute  server_interface/ZynIDL/Utils.h  its TrMsgSubstitute,
//                                      by the loader (ORB builds; not included here)
//   SetJobTicketExtensions  support/data/ZynData.h  a setting
//   SetRetiredShareConfig   support/host/DirUtil.h  site configuration
//   SetStdOut, SetStdErr    support/core/Logger.h   into the program's log (tests capture them)
//
// Set by tests only:
//   platform::SetCurrent    platform/Host.h         programs take ZYN_INSTALLATION
//   SetDialogSeam           support/wx/ZynWX.h      answers modal dialogs; not included here,
//                                                   as it needs the window toolkit
#pragma once

#include "platform/Host.h"
#include "support/core/Logger.h"
#include "support/data/ZynData.h"
#include "support/host/DirUtil.h"
#include "support/xml/ZynXML.h"
