// The stream library's failure: a code, the failing operation's name and a message.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/TNKException.h"

class TNPSException : public TNK::Exception {
 public:
  enum Code : int32_t {
    kUnsupported = 0,  // not supported or not possible now
    kTypeCheck = 1,
    kOutOfData = 2,    // also decompression errors and claims beyond the data
    kMalformed = 3,
    kRangeCheck = 4,
  };
  static constexpr size_t kMaxText = 255;

  // Both texts are cut to kMaxText units. The base's message and code are the given ones.
  TNPSException(int32_t code, std::u16string_view function, std::u16string_view message = {});
  // For the library's own ASCII texts.
  TNPSException(int32_t code, const char* function, const char* message = "");
  TNPSException(const TNPSException& other);
  TNPSException& operator=(const TNPSException& other);
  ~TNPSException() override;

  std::u16string_view getClassName() const override;

  int32_t code() const { return code_; }
  const TNK::WString& function() const { return function_; }
  const TNK::WString& message() const { return message_; }

 private:
  int32_t code_;
  TNK::WString function_;
  TNK::WString message_;
};
