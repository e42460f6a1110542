/*
 * Runs the families' registration functions in one fixed order with the framework step among them,
 * and lets TN_XMLStartUp do so through a once flag.
 */
#include "xml/TN_XMLStartUp.h"

#include <mutex>
#include <vector>

#include "xml/TN_XMLBasedObject.h"

namespace {

void FrameworkStep(void (*frameworkHook)()) {
  TN_XMLBasedObject::ClassName();
  TN_XMLBasedObject_DOM::ClassName();
  if (frameworkHook) frameworkHook();
}

}  // namespace

void TN_XMLRunRegistrations(std::span<const TN_XMLFamily> families, void (*frameworkHook)()) {
  std::vector<bool> done(families.size(), false);
  for (std::string_view step : kTN_XMLRegistrationOrder) {
    if (step == kTN_XMLFrameworkStep) {
      FrameworkStep(frameworkHook);
      continue;
    }
    for (size_t i = 0; i < families.size(); ++i) {
      // The null test must come before the comparison, which would read through the pointer; a
      // family without prefix runs in the last loop.
      if (done[i] || families[i].prefix == nullptr || step != families[i].prefix) continue;
      done[i] = true;
      if (families[i].registerFamily) families[i].registerFamily();
    }
  }
  for (size_t i = 0; i < families.size(); ++i)
    if (!done[i] && families[i].registerFamily) families[i].registerFamily();
}

void TN_XMLStartUp(std::span<const TN_XMLFamily> families, void (*frameworkHook)()) {
  static std::once_flag once;
  // An exception from a registration leaves the flag unset, so the next call starts again from the
  // first step.
  std::call_once(once, [&] { TN_XMLRunRegistrations(families, frameworkHook); });
}
