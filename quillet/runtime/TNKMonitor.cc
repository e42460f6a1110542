/*
 * Lets only the thread that owns the mutex wait or notify: checkOwner runs first, and its
 * IllegalMonitorStateException leaves the condition untouched.
 */
#include "runtime/TNKMonitor.h"

#include "runtime/TNKException.h"

namespace TNK {

// mutex_ is declared ahead of condition_, so it already exists when its address is passed.
Monitor::Monitor(const char* siteLabel) : condition_(siteLabel, &mutex_) {}

Monitor::~Monitor() = default;

void Monitor::notifyAll() {
  checkOwner("notifyAll");
  condition_.broadcast();
}

void Monitor::wait() {
  checkOwner("wait");
  condition_.wait();
}

void Monitor::checkOwner(const char* operation) const {
  if (mutex_.ownerId() == CurrentThreadId()) return;
  WString message = u"Monitor::";
  for (const char* c = operation; *c != '\0'; ++c) message += static_cast<char16_t>(*c);
  message += u" Thread: ";
  message += u" doesn't own mutex.  Owner: ";
  throw IllegalMonitorStateException(message);
}

}  // namespace TNK
