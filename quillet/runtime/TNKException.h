// The runtime's failure tree. Every failure the library raises itself is one of these,
// thrown by value. Texts are UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace TNK {

using WChar = char16_t;
using WString = std::u16string;

class Throwable {
 public:
  explicit Throwable(WString message = {});
  // A copy keeps the message but never the stack trace text.
  Throwable(const Throwable& other);
  Throwable& operator=(const Throwable& other);
  virtual ~Throwable();

  virtual WString getMessage() const;
  // Same text as getMessage; the log-event builder reads this one.
  virtual WString getDetailMessage() const;
  // Class name, then ": " and the message when there is one, then the stack trace text.
  virtual WString toString() const;
  // A fixed text with static lifetime: the class's unqualified name.
  virtual std::u16string_view getClassName() const;

  const WString& stackTraceText() const { return stackTrace_; }

 protected:
  // Hook for stack capture; records nothing, so the trace text stays empty.
  void captureStack() {}
  // For subclasses whose texts are known only after construction (the crash filter's).
  void setMessage(WString text) { message_ = std::move(text); }
  void setStackTraceText(WString text) { stackTrace_ = std::move(text); }

 private:
  WString message_;
  WString stackTrace_;
};

class Exception : public Throwable {
 public:
  explicit Exception(WString message = {}, int32_t code = 0, bool captureStack = true);
  Exception(const Exception& other) = default;
  Exception& operator=(const Exception& other) = default;
  std::u16string_view getClassName() const override;
  int32_t getCode() const { return code_; }

 private:
  int32_t code_;
};

class RuntimeException : public Exception {
 public:
  explicit RuntimeException(uint8_t code = 0);
  RuntimeException(const RuntimeException& other) = default;
  RuntimeException& operator=(const RuntimeException& other) = default;
  std::u16string_view getClassName() const override;

 protected:
  // For subclasses that carry a text or another code.
  RuntimeException(WString message, int32_t code, bool captureStack);
};

class IllegalArgumentException : public RuntimeException {
 public:
  IllegalArgumentException();
  // Built with a text, no stack capture step runs.
  explicit IllegalArgumentException(WString message);
  IllegalArgumentException(const IllegalArgumentException& other) = default;
  IllegalArgumentException& operator=(const IllegalArgumentException& other) = default;
  std::u16string_view getClassName() const override;
};

class IllegalThreadStateException : public IllegalArgumentException {
 public:
  IllegalThreadStateException() = default;
  IllegalThreadStateException(const IllegalThreadStateException& other) = default;
  IllegalThreadStateException& operator=(const IllegalThreadStateException& other) = default;
  std::u16string_view getClassName() const override;
};

class IllegalStateException : public RuntimeException {
 public:
  explicit IllegalStateException(WString message);
  IllegalStateException(const IllegalStateException& other) = default;
  IllegalStateException& operator=(const IllegalStateException& other) = default;
  std::u16string_view getClassName() const override;
};

class IllegalMonitorStateException : public RuntimeException {
 public:
  explicit IllegalMonitorStateException(WString message);
  IllegalMonitorStateException(const IllegalMonitorStateException& other) = default;
  IllegalMonitorStateException& operator=(const IllegalMonitorStateException& other) = default;
  std::u16string_view getClassName() const override;
};

class UnsupportedEncodingException : public Exception {
 public:
  explicit UnsupportedEncodingException(WString message);
  UnsupportedEncodingException(const UnsupportedEncodingException& other) = default;
  UnsupportedEncodingException& operator=(const UnsupportedEncodingException& other) = default;
  std::u16string_view getClassName() const override;
};

class TranscodingException : public Exception {
 public:
  TranscodingException() = default;
  TranscodingException(const TranscodingException& other) = default;
  TranscodingException& operator=(const TranscodingException& other) = default;
  std::u16string_view getClassName() const override;
};

class UTFDataFormatException : public Exception {
 public:
  UTFDataFormatException() = default;
  UTFDataFormatException(const UTFDataFormatException& other) = default;
  UTFDataFormatException& operator=(const UTFDataFormatException& other) = default;
  std::u16string_view getClassName() const override;
};

}  // namespace TNK
