// Builds message records for the tests: raw tag bytes, then typed values written by the
// value-stream writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "psio/TNPSBinDataWriter.h"
#include "psio/TNPSStream.h"
#include "runtime/LocaleSnapshot.h"

namespace trmsg {

class Record {
 public:
  Record() : stream_(256, 256), writer_(stream_) {}

  Record& Tag(unsigned char tag) {
    stream_.Put(tag);
    return *this;
  }
  Record& Signed(int32_t v) {
    writer_.WriteSignedLong(v);
    return *this;
  }
  // The writer has no unsigned form: type byte 0x02 | width selector, then little-endian.
  Record& Unsigned(uint32_t v) {
    if (v == 0) return Tag(0x02);
    int width = v < 256 ? 1 : v < 65536 ? 2 : 4;
    Tag(static_cast<unsigned char>(0x02 | ((width == 1 ? 1 : width == 2 ? 2 : 3) << 5)));
    for (int i = 0; i < width; ++i) Tag(static_cast<unsigned char>(v >> (8 * i)));
    return *this;
  }
  Record& Double(double v) {
    writer_.WriteDouble(v);
    return *this;
  }
  Record& Text(std::u16string_view text) {
    writer_.WriteUnicodeString(text);
    return *this;
  }
  Record& Name(std::string_view name) {
    writer_.WriteASCIIString(name.data(), name.size());
    return *this;
  }
  Record& Bytes(std::string_view bytes) {
    stream_.Write(bytes.data(), bytes.size());
    return *this;
  }

  // Record heads: tag, id and text; tags 5 and 6 also the parameter count.
  Record& String(int32_t id, std::u16string_view text) { return Tag(4).Signed(id).Text(text); }
  Record& Message(std::u16string_view text, uint32_t params, int32_t id = 0) {
    return Tag(5).Signed(id).Text(text).Unsigned(params);
  }
  Record& Plural(std::u16string_view text, uint32_t params, int32_t id = 0) {
    return Tag(6).Signed(id).Text(text).Unsigned(params);
  }
  Record& SubMessages(uint32_t count) { return Unsigned(count); }

  // Parameters: name, raw value tag, value. A nested message follows ParamMessage.
  Record& ParamSigned(std::string_view name, int32_t v) { return Name(name).Tag(1).Signed(v); }
  Record& ParamUnsigned(std::string_view name, uint32_t v) {
    return Name(name).Tag(2).Unsigned(v);
  }
  Record& ParamDouble(std::string_view name, double v) { return Name(name).Tag(3).Double(v); }
  Record& ParamString(std::string_view name, int32_t id, std::u16string_view text) {
    return Name(name).Tag(4).Signed(id).Text(text);
  }
  Record& ParamMessage(std::string_view name) { return Name(name); }

  std::string Data() const { return std::string(stream_.View()); }

 private:
  TNPS_StringOutputStream stream_;
  TNPSBinDataWriter writer_;
};

// Sets the user's measurement system for one test and restores the previous source.
class MeasureScope {
 public:
  explicit MeasureScope(bool us)
      : previous_(TNK::SetMeasureSource(us ? &US : &Metric)) {}
  ~MeasureScope() { TNK::SetMeasureSource(previous_); }
  MeasureScope(const MeasureScope&) = delete;
  MeasureScope& operator=(const MeasureScope&) = delete;

 private:
  static bool US() { return true; }
  static bool Metric() { return false; }
  TNK::MeasureSource previous_;
};

}  // namespace trmsg
