/*
 * Implements the failure classes: the constructors hand message and code up the chain to Throwable
 * and Exception, which store them. The subclasses differ in the code and capture flag they pass
 * and in getClassName, which toString calls virtually to start its text.
 */
#include "runtime/TNKException.h"

#include <utility>

namespace TNK {

Throwable::Throwable(WString message) : message_(std::move(message)) {}

// The new object takes only the message; its trace text starts empty. The subclasses' defaulted
// copy constructors come through here, so a copy of one of them loses its trace text too.
Throwable::Throwable(const Throwable& other) : message_(other.message_) { captureStack(); }

Throwable& Throwable::operator=(const Throwable& other) {
  message_ = other.message_;
  // The old trace belongs to the message just replaced. Assigning an object to itself clears it as
  // well.
  stackTrace_.clear();
  return *this;
}

Throwable::~Throwable() = default;

WString Throwable::getMessage() const { return message_; }

WString Throwable::getDetailMessage() const { return message_; }

// The code is not part of the text: an IllegalStateException with message "closed" and no trace
// gives "IllegalStateException: closed", and with an empty message just the class name.
WString Throwable::toString() const {
  WString text(getClassName());
  if (!message_.empty()) {
    text += u": ";
    text += message_;
  }
  text += stackTrace_;
  return text;
}

std::u16string_view Throwable::getClassName() const { return u"Throwable"; }

Exception::Exception(WString message, int32_t code, bool capture)
    : Throwable(std::move(message)), code_(code) {
  if (capture) captureStack();
}

std::u16string_view Exception::getClassName() const { return u"Exception"; }

RuntimeException::RuntimeException(uint8_t code) : Exception({}, code, true) {}

RuntimeException::RuntimeException(WString message, int32_t code, bool capture)
    : Exception(std::move(message), code, capture) {}

std::u16string_view RuntimeException::getClassName() const { return u"RuntimeException"; }

IllegalArgumentException::IllegalArgumentException() : RuntimeException({}, 0, true) {}

IllegalArgumentException::IllegalArgumentException(WString message)
    : RuntimeException(std::move(message), 0, false) {}

std::u16string_view IllegalArgumentException::getClassName() const {
  return u"IllegalArgumentException";
}

std::u16string_view IllegalThreadStateException::getClassName() const {
  return u"IllegalThreadStateException";
}

IllegalStateException::IllegalStateException(WString message)
    : RuntimeException(std::move(message), 0, true) {}

std::u16string_view IllegalStateException::getClassName() const {
  return u"IllegalStateException";
}

IllegalMonitorStateException::IllegalMonitorStateException(WString message)
    : RuntimeException(std::move(message), 0, true) {}

std::u16string_view IllegalMonitorStateException::getClassName() const {
  return u"IllegalMonitorStateException";
}

UnsupportedEncodingException::UnsupportedEncodingException(WString message)
    : Exception(std::move(message), 0, true) {}

std::u16string_view UnsupportedEncodingException::getClassName() const {
  return u"UnsupportedEncodingException";
}

std::u16string_view TranscodingException::getClassName() const {
  return u"TranscodingException";
}

std::u16string_view UTFDataFormatException::getClassName() const {
  return u"UTFDataFormatException";
}

}  // namespace TNK
