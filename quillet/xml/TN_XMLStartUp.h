// Load-time registration of the schema families and the framework, from one explicit
// ordered table (never from the order of static initialisers across files).
#pragma once

#include <span>
#include <string_view>

// One family's registration: its registerNameSpace first, then its names and classes.
struct TN_XMLFamily {
  const char* prefix;
  void (*registerFamily)();
};

// The fixed order. The framework's own step (class names, and the hook the module gives
// for the rest of its start-up) stands between CPROD and lyt.
inline constexpr std::string_view kTN_XMLFrameworkStep = "";
inline constexpr std::string_view kTN_XMLRegistrationOrder[] = {
    "catpack", "procres", "comview", "tpcl",    "tnjd",
    "tnac",    "tnop",    "comdat",  "respack", "cs",
    "tpgr",    "ttd",     "ver",     "CPROD",   kTN_XMLFrameworkStep,
    "lyt",     "trans",   "fluid",   "RMD"};

// Runs `families` in the fixed order, with the framework step in its place; families the
// order does not name run last, in the given order. Absent families are skipped.
// `frameworkHook` (may be null) runs inside the framework step.
void TN_XMLRunRegistrations(std::span<const TN_XMLFamily> families, void (*frameworkHook)());

// TN_XMLRunRegistrations once per process; later calls do nothing. Thread-safe.
void TN_XMLStartUp(std::span<const TN_XMLFamily> families, void (*frameworkHook)() = nullptr);
