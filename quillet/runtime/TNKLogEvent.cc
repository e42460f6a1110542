/*
 * Builds log events and hands them to the registered listeners. A LogEvent gathers its texts when
 * constructed, with a copy of the dispatcher's process texts, so later changes do not reach it.
 * dispatch first shows a message box for certain events, then deliver calls the listeners; a box
 * shown through the default notifier comes back as an event of its own. One lock guards process
 * texts and listeners.
 */
#include "runtime/TNKLogEvent.h"

#include <algorithm>
#include <utility>

#include "runtime/TNKSingleton.h"
#include "runtime/TNKString.h"
#include "runtime/TNKThread.h"

namespace TNK {

namespace {

std::atomic<LogEventDispatcher*> theDispatcher{nullptr};
std::atomic<CriticalSection*> theDispatcherDataLock{nullptr};

// Guards the dispatcher's process texts and listeners.
CriticalSection& DispatcherDataLock() {
  return PublishSingleton(theDispatcherDataLock, [] { return new CriticalSection(0); });
}

WString Widen(const char* narrow) {
  return narrow == nullptr ? WString() : String::FromACP(narrow);
}

void DeliverMessageBoxNote(const WString& title, const WString& text) {
  LogEventDispatcher& dispatcher = LogEventDispatcher::Instance();
  // Calls deliver, not dispatch, so that a note skips the message-box check made there.
  dispatcher.deliver(LogEvent(LogEvent::kMessageBoxKind, 256, 1, title, text, dispatcher.flags(),
                              "runtime/TNKLogEvent", __LINE__));
}

std::atomic<MessageBoxNotifier> theNotifier{&DeliverMessageBoxNote};

}  // namespace

// ---- LogEvent

LogEvent::LogEvent(int16_t kind, int16_t category, int32_t id, WString component,
                   WString message, uint32_t flags, const char* sourceFile, int32_t sourceLine)
    : kind_(kind),
      category_(category),
      flags_(flags),
      id_(id),
      component_(std::move(component)),
      message_(std::move(message)),
      sourceFile_(Widen(sourceFile)),
      sourceLine_(sourceLine) {
  copyProcessTexts();
  if ((flags_ & kWithStackDump) != 0) {
    if (Thread* thread = Thread::current(); thread != nullptr) {
      stackText_ = String::FromACP(thread->dumpStack());
    }
  }
  if ((flags_ & kWithThreadDump) != 0) fillThreadDump();
}

// The exception's detail goes on the line after the message, also when the message is empty. The
// stack text is taken from the exception, so kWithStackDump does nothing here.
LogEvent::LogEvent(int16_t kind, int16_t category, int32_t id, const Throwable& exception,
                   WString component, WString message, uint32_t flags, const char* sourceFile,
                   int32_t sourceLine)
    : kind_(kind),
      category_(category),
      flags_(flags),
      id_(id),
      component_(std::move(component)),
      exceptionClassName_(exception.getClassName()),
      message_(std::move(message) + u"\n" + exception.getDetailMessage()),
      sourceFile_(Widen(sourceFile)),
      sourceLine_(sourceLine),
      stackText_(exception.stackTraceText()),
      hasException_(1) {
  copyProcessTexts();
  if ((flags_ & kWithThreadDump) != 0) fillThreadDump();
}

// Component "Runtime" with an IllegalStateException gives "Runtime:IllegalStateException".
WString LogEvent::title() const {
  if (hasException_ == 0) return component_;
  return component_ + u":" + exceptionClassName_;
}

void LogEvent::copyProcessTexts() {
  LogEventDispatcher& dispatcher = LogEventDispatcher::Instance();
  Lock held(DispatcherDataLock());
  processTexts_ = dispatcher.processTexts_;
}

void LogEvent::fillThreadDump() {
  Thread* thread = Thread::current();
  ThreadGroup* group = thread != nullptr ? thread->group() : nullptr;
  if (group == nullptr) {
    threadDump_ = u"No thread information available.\n";
    return;
  }
  RCRef<ThreadGroup> root(group);
  // Climbs to the group that has no parent, so the dump is asked of the topmost group, not of the
  // thread's own.
  for (RCRef<ThreadGroup> parent = root->parent(); parent; parent = root->parent()) {
    root = parent;
  }
  threadDump_ = String::FromACP(root->dumpThreads(true));
}

// ---- LogEventDispatcher

LogEventDispatcher& LogEventDispatcher::Instance() {
  return PublishSingleton(theDispatcher, [] { return new LogEventDispatcher; });
}

uint32_t LogEventDispatcher::flags() const { return flags_.load(); }

void LogEventDispatcher::setFlags(uint32_t flags) { flags_ = flags; }

void LogEventDispatcher::setProcessText(size_t index, WString text) {
  Lock held(DispatcherDataLock());
  // at throws std::out_of_range for an index above 3.
  processTexts_.at(index) = std::move(text);
}

std::array<WString, 4> LogEventDispatcher::processTexts() const {
  Lock held(DispatcherDataLock());
  return processTexts_;
}

void LogEventDispatcher::addListener(LogEventListener* listener) {
  Lock held(DispatcherDataLock());
  listeners_.push_back(listener);
}

void LogEventDispatcher::removeListener(LogEventListener* listener) {
  Lock held(DispatcherDataLock());
  // Takes out every entry of this listener; one added twice is called twice for an event.
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener),
                   listeners_.end());
}

void LogEventDispatcher::dispatch(const LogEvent& event) {
  // With an exception the title also holds the class name, so such an event of the component
  // "CORBA" shows no box.
  if (event.kind() == 1 && event.title() == u"CORBA") {
    ShowMessageBox(event.title(), event.message());
  }
  deliver(event);
}

// The lock is held through the calls, so a removeListener on another thread returns only after
// this delivery. It is recursive, so a listener may itself build or deliver events. A listener
// that another one removes during the loop is still called for this event.
void LogEventDispatcher::deliver(const LogEvent& event) {
  Lock held(DispatcherDataLock());
  // A copy, so that a listener may remove itself while it is called.
  const std::vector<LogEventListener*> listeners = listeners_;
  for (LogEventListener* listener : listeners) listener->handle(event);
}

// ---- Message boxes

MessageBoxNotifier SetMessageBoxNotifier(MessageBoxNotifier notifier) {
  // Null brings back the default, so ShowMessageBox always finds a function to call.
  return theNotifier.exchange(notifier != nullptr ? notifier : &DeliverMessageBoxNote);
}

void ShowMessageBox(const WString& title, const WString& text) { theNotifier.load()(title, text); }

}  // namespace TNK
