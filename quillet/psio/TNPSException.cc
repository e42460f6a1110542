/*
 * Builds exceptions whose texts are bounded: the constructors cut the function name and the
 * message before storing them, and give the base the same cut message with the code. Copying and
 * assigning build the base part afresh from the stored message and code.
 */
#include "psio/TNPSException.h"

namespace {

TNK::WString Cut(std::u16string_view text) {
  return TNK::WString(text.substr(0, TNPSException::kMaxText));
}

// Each byte becomes one unit of the same value, so only ASCII comes through as the same text. Null
// reads as empty.
TNK::WString Widen(const char* text) {
  TNK::WString out;
  for (const char* p = text ? text : ""; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
  return Cut(out);
}

}  // namespace

TNPSException::TNPSException(int32_t code, std::u16string_view function,
                             std::u16string_view message)
    : TNK::Exception(Cut(message), code),
      code_(code),
      function_(Cut(function)),
      message_(Cut(message)) {}

TNPSException::TNPSException(int32_t code, const char* function, const char* message)
    : TNK::Exception(Widen(message), code),
      code_(code),
      function_(Widen(function)),
      message_(Widen(message)) {}

TNPSException::TNPSException(const TNPSException& other)
    : TNK::Exception(other.message_, other.code_),
      code_(other.code_),
      function_(other.function_),
      message_(other.message_) {}

TNPSException& TNPSException::operator=(const TNPSException& other) {
  if (this != &other) {
    TNK::Exception::operator=(TNK::Exception(other.message_, other.code_));
    code_ = other.code_;
    function_ = other.function_;
    message_ = other.message_;
  }
  return *this;
}

TNPSException::~TNPSException() = default;

std::u16string_view TNPSException::getClassName() const { return u"TNPSException"; }
