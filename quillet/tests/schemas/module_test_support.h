// The module's two conversions as the vocabulary tests call them, and the writer's text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "../codec/codec_records.h"
#include "quillet/quillet.h"

namespace schema_test {

// One entry point of the module on `in`; "failed: " and the message on failure.
inline std::string Call(int function, std::string_view in) {
  const QuilletModule* module = initQuillet();
  QuilletArg arg{QUILLET_BYTES, reinterpret_cast<const unsigned char*>(in.data()), in.size()};
  QuilletResult r{};
  const int status = module->methods[function].function(&arg, 1, &r);
  std::string out(reinterpret_cast<const char*>(r.data), r.length);
  module->freeResult(&r);
  return status == QUILLET_OK ? out : "failed: " + out;
}
inline std::string FromBinary(std::string_view in) { return Call(0, in); }
inline std::string ToBinary(std::string_view in) { return Call(1, in); }

// The writer's text: the declaration, then one line per item, a TAB per level, CR LF.
inline std::string Doc(std::initializer_list<std::pair<int, std::string_view>> lines) {
  std::string out = codec_test::kDecl;
  for (auto [depth, line] : lines) out.append(depth, '\t').append(line).append("\r\n");
  return out;
}

// Text to binary and back gives `expected`; the binary is a fixed point.
inline void ExpectRoundTrip(const std::string& in, const std::string& expected) {
  const std::string binary = ToBinary(in);
  ASSERT_EQ(binary.compare(0, 10, "TARNXMLBIN"), 0) << binary;
  const std::string text = FromBinary(binary);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(ToBinary(text), binary);
  EXPECT_EQ(FromBinary(ToBinary(text)), expected);
}

// Binary records: one namespace record binding the default namespace, then `records`.
inline std::string InNameSpace(std::string_view uri, const std::string& records) {
  using namespace codec_test;
  return Plain(std::string("\x04\x12", 2) + AtomDef("xmlns") + AsciiUnicode(uri) + records);
}
inline std::string Start(std::string_view local) { return "\x01\x12" + codec_test::AtomDef(local); }
inline std::string Attribute(std::string_view local, const std::string& value) {
  return "\x03\x12" + codec_test::AtomDef(local) + value;
}

}  // namespace schema_test
