// Log events: the runtime's one channel for reports that no caller can be told about
// (a crash in any thread, a lossy size conversion). Events go to the listeners a host
// registers; the library registers none.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "runtime/TNKException.h"
#include "runtime/TNKLock.h"

namespace TNK {

class LogEvent {
 public:
  // Event flags, taken from the dispatcher when the event is built.
  static constexpr uint32_t kWithStackDump = 0x2;   // sender's stack, events without exception
  static constexpr uint32_t kWithThreadDump = 0x4;  // every thread of the sender's root group
  // Kind of the note that stands for a message box the library does not show.
  static constexpr int16_t kMessageBoxKind = 3;

  LogEvent(int16_t kind, int16_t category, int32_t id, WString component, WString message,
           uint32_t flags, const char* sourceFile, int32_t sourceLine);
  // The message becomes `message` + "\n" + the exception's detail message.
  LogEvent(int16_t kind, int16_t category, int32_t id, const Throwable& exception,
           WString component, WString message, uint32_t flags, const char* sourceFile,
           int32_t sourceLine);

  // The component, and ":" + the exception's class name when there is an exception.
  WString title() const;

  int16_t kind() const { return kind_; }
  int16_t category() const { return category_; }
  uint32_t flags() const { return flags_; }
  int32_t id() const { return id_; }
  const WString& component() const { return component_; }
  const WString& exceptionClassName() const { return exceptionClassName_; }
  const WString& message() const { return message_; }
  const WString& sourceFile() const { return sourceFile_; }
  int32_t sourceLine() const { return sourceLine_; }
  const std::array<WString, 4>& processTexts() const { return processTexts_; }
  const WString& stackText() const { return stackText_; }
  const WString& threadDump() const { return threadDump_; }
  bool hasException() const { return hasException_ != 0; }

 private:
  void copyProcessTexts();
  void fillThreadDump();

  int16_t kind_;
  int16_t category_;
  uint32_t flags_;
  int32_t id_;
  WString component_;
  WString exceptionClassName_;
  WString message_;
  WString sourceFile_;
  int32_t sourceLine_;
  std::array<WString, 4> processTexts_;
  WString stackText_;
  WString threadDump_;
  int32_t hasException_ = 0;
};

class LogEventListener {
 public:
  virtual ~LogEventListener() = default;
  // Called with the dispatcher's lock held, so never by two threads at once.
  virtual void handle(const LogEvent& event) = 0;
};

class LogEventDispatcher {
 public:
  // Created on first use; lives until the process ends.
  static LogEventDispatcher& Instance();

  uint32_t flags() const;
  void setFlags(uint32_t flags);
  // Four texts about the process that every event carries a copy of.
  void setProcessText(size_t index, WString text);
  std::array<WString, 4> processTexts() const;

  // A listener must stay alive until it is removed; the dispatcher does not own it.
  void addListener(LogEventListener* listener);
  void removeListener(LogEventListener* listener);

  // An event of kind 1 titled "CORBA" first goes to the message-box notifier; then every
  // listener gets the event, in registration order.
  void dispatch(const LogEvent& event);
  // The listener step of dispatch alone.
  void deliver(const LogEvent& event);

  LogEventDispatcher() = default;

 private:
  friend class LogEvent;

  std::vector<LogEventListener*> listeners_;
  std::array<WString, 4> processTexts_;
  std::atomic<uint32_t> flags_{0};
};

// The library never waits for a person: a message box is handed to a notifier that returns.
// The default notifier delivers a kMessageBoxKind event (component: the title, message: the
// text) to the dispatcher's listeners.
using MessageBoxNotifier = void (*)(const WString& title, const WString& text);
// Installs a notifier (null: the default) and answers the previous one.
MessageBoxNotifier SetMessageBoxNotifier(MessageBoxNotifier notifier);
void ShowMessageBox(const WString& title, const WString& text);

}  // namespace TNK
