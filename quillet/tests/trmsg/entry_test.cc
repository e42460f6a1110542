// The entry points' rendering to UTF-8, on records written out byte by byte.
#include <gtest/gtest.h>

#include <string>

#include "xml/TranslatedMessage.h"

namespace {

std::string Str(const std::string& bytes, bool expectOk = true) {
  std::string out;
  EXPECT_EQ(TrStrSubstituteUTF8(bytes.data(), bytes.size(), out), expectOk) << out;
  return out;
}

std::string Msg(const std::string& bytes) {
  std::string out;
  EXPECT_TRUE(TrMsgSubstituteUTF8(bytes.data(), bytes.size(), out)) << out;
  return out;
}

TEST(TrStrSubstitute, RendersTheDefaultText) {
  // Signed 17 in one byte; Unicode text: total 7 (count byte + 6 bytes), 6 units.
  EXPECT_EQ(Str("\x23\x11\x33\x07\x06" "Cancel"), "Cancel");
  // Bytes after the record are ignored; id 0 in no bytes.
  EXPECT_EQ(Str(std::string("\x03\x33\x03\x02OKrest", 9)), "OK");
  // A negative id of two bytes; an empty text.
  EXPECT_EQ(Str(std::string("\x43\x00\x80\x13", 4)), "");
}

TEST(TrStrSubstitute, GivesStandardUTF8) {
  // U+00E9, U+20AC, and U+1F600 written as two separate surrogate sequences.
  const std::string record =
      "\x03\x33\x0C\x04"
      "\xC3\xA9"
      "\xE2\x82\xAC"
      "\xED\xA0\xBD\xED\xB8\x80";
  EXPECT_EQ(Str(record), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // NUL is C0 80 in the record and a zero byte in the result.
  EXPECT_EQ(Str("\x03\x33\x05\x03" "a\xC0\x80" "b"), std::string("a\0b", 3));
  // An unpaired surrogate has no UTF-8 form: U+FFFD stands for it.
  EXPECT_EQ(Str("\x03\x33\x05\x02" "\xED\xA0\x80" "z"), "\xEF\xBF\xBDz");
}

TEST(TrStrSubstitute, FailsOnMalformedRecords) {
  const std::string prefix = "Translated message error: ";
  EXPECT_EQ(Str("", false), prefix + "Exception: TNPSBinDataReader::ReadUChar: Unexpected EOF");
  // Text claims 7 bytes, 3 follow.
  EXPECT_EQ(Str("\x03\x33\x07\x06" "Can", false),
            prefix + "TNPSException: TNPSBinDataReader::ReadBytes; Out of data (code 2)");
  // An unsigned where the id belongs.
  EXPECT_EQ(Str("\x22\x01\x13", false),
            prefix + "TNPSException: TNPSBinDataReader::GetSignedLong (code 1)");
}

TEST(TrMsgSubstitute, RendersAHandWrittenRecord) {
  // Tag 5, id 0, "n=%^n^%", one parameter "n" of tag 1 with signed 42, no sub-message.
  const std::string record =
      "\x05\x03"
      "\x33\x08\x07" "n=%^n^%"
      "\x22\x01"
      "\x30\x01" "n" "\x01\x23\x2A"
      "\x02";
  EXPECT_EQ(Msg(record), "n=42");
  // Tag 4 alone is a message that is only a string.
  EXPECT_EQ(Msg("\x04\x23\x05\x33\x03\x02" "hi"), "hi");
}

}  // namespace
