// Reading records, the failures of reading and rendering, hostile records, copies.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "psio/TNPSBinDataReader.h"
#include "psio/TNPSException.h"
#include "psio/TNPSStream.h"
#include "trmsg_records.h"
#include "xml/TranslatedMessage.h"

namespace {

using trmsg::MeasureScope;
using trmsg::Record;

// This prefix starts the output of a call that returns false. It is a string_view, so the
// comparisons below turn it into a std::string before adding to it.
constexpr std::string_view kPrefix = "Translated message error: ";

// For a record that must be refused, this returns the output string, which then holds the failure
// text instead of a rendering. The check is an EXPECT, so a record that renders after all is
// reported and the caller's comparison still runs.
std::string Failure(const std::string& bytes) {
  std::string out;
  EXPECT_FALSE(TrMsgSubstituteUTF8(bytes.data(), bytes.size(), out)) << out;
  return out;
}

TEST(TranslatedMessageRecord, ReadsEveryField) {
  Record r;
  // The record is a plural with id -3 and one parameter of each kind. ParamMessage writes only the
  // name, so the tag 5 written by Message("inner") stands where the other parameters have their
  // value tag. SubMessages(1) and the leaf belong to that inner message.
  r.Plural(u"one|many", 5, -3)
      .ParamSigned("s", -7)
      .ParamUnsigned("u", 70000)
      .ParamDouble("d", 0.1)
      .ParamString("t", 17, u"Cancel")
      .ParamMessage("m")
      .Message(u"inner", 0, 4)
      .SubMessages(1)
      .String(5, u"leaf");
  // Reading stops at the end of the outermost record, so a caller may pass a buffer longer than
  // the record.
  r.Bytes("trailing bytes are ignored");
  TranslatedMessage message;
  message.fromData(r.Data());

  EXPECT_TRUE(message.plural());
  EXPECT_EQ(message.string().id(), -3);
  EXPECT_EQ(message.string().text(), u"one|many");
  EXPECT_TRUE(message.subMessages().empty());  // a plural record has none
  ASSERT_EQ(message.params().size(), 5u);
  const auto& p = message.params();
  EXPECT_EQ(p[0].name(), "s");
  EXPECT_EQ(p[0].kind(), TranslatedMessage::Param::kSigned);
  EXPECT_EQ(p[0].signedValue(), -7);
  EXPECT_EQ(p[1].kind(), TranslatedMessage::Param::kUnsigned);
  // 70000 does not fit in 16 bits, so this also covers the four-byte form of an unsigned value.
  EXPECT_EQ(p[1].unsignedValue(), 70000u);
  EXPECT_EQ(p[2].kind(), TranslatedMessage::Param::kDouble);
  // The comparison is exact on purpose: the double must come back with the same value, not merely
  // close to it.
  EXPECT_EQ(p[2].doubleValue(), 0.1);
  EXPECT_EQ(p[3].kind(), TranslatedMessage::Param::kString);
  EXPECT_EQ(p[3].stringValue().id(), 17);
  EXPECT_EQ(p[3].stringValue().text(), u"Cancel");
  ASSERT_EQ(p[4].kind(), TranslatedMessage::Param::kMessage);
  const TranslatedMessage& inner = p[4].messageValue();
  EXPECT_FALSE(inner.plural());
  EXPECT_EQ(inner.string().id(), 4);
  ASSERT_EQ(inner.subMessages().size(), 1u);
  EXPECT_EQ(inner.subMessages()[0].string().text(), u"leaf");
  EXPECT_TRUE(inner.subMessages()[0].params().empty());
}

// The first record fills both lists and the second, a plain string, has neither. If the old
// sub-message survived the second read, the rendering would be "cb" instead of "c".
TEST(TranslatedMessageRecord, ReadingAgainReplacesTheOldContent) {
  Record first;
  first.Message(u"a", 1).ParamSigned("x", 1).SubMessages(1).String(0, u"b");
  Record second;
  second.String(2, u"c");
  TranslatedMessage message;
  message.fromData(first.Data());
  message.fromData(second.Data());
  EXPECT_TRUE(message.params().empty());
  EXPECT_TRUE(message.subMessages().empty());
  EXPECT_EQ(message.substitute(), u"c");
}

TEST(TranslatedMessageRecord, CopiesAreIndependentTrees) {
  Record r;
  // Parameter m renders as 9 from its own parameter n, then come the slash, "str" for s, and the
  // outer sub-message "+sub", which gives "9/str+sub". The tree has nested parameters and
  // sub-messages, so a copy has to go down through both.
  r.Message(u"%^m^%/%^s^%", 2)
      .ParamMessage("m")
      .Message(u"%^n^%", 1)
      .ParamSigned("n", 9)
      .SubMessages(0)
      .ParamString("s", 1, u"str")
      .SubMessages(1)
      .String(0, u"+sub");
  auto original = std::make_unique<TranslatedMessage>();
  original->fromData(r.Data());
  TranslatedMessage copy(*original);
  TranslatedMessage assigned;
  assigned = *original;
  // The source is destroyed before either copy is rendered. A copy that still pointed into the
  // original's nodes would read freed memory here.
  original.reset();
  EXPECT_EQ(copy.substitute(), u"9/str+sub");
  EXPECT_EQ(assigned.substitute(), u"9/str+sub");
  // Rendering does not change the message.
  EXPECT_EQ(copy.substitute(), u"9/str+sub");
}

TEST(TranslatedMessageParam, ValueNotReadYet) {
  // A parameter built from a name alone has kind kNone until fromData gives it a value.
  TranslatedMessage::Param unread("p");
  EXPECT_EQ(unread.kind(), TranslatedMessage::Param::kNone);
  TranslatedMessage::Param copy(unread);  // a copy may be made
  EXPECT_EQ(copy.name(), "p");
  TranslatedMessage::Param target;
  try {
    // Copy construction accepts a parameter without a value, but assignment throws. ADD_FAILURE on
    // the next line is reached only if nothing was thrown.
    target = unread;
    ADD_FAILURE() << "assigned from an unread parameter";
  } catch (const TNK::Exception& e) {
    EXPECT_EQ(e.getMessage(), u"TranslatedMessage::Param::_debug not implemented");
  }
  try {
    unread.translate("");
    ADD_FAILURE() << "rendered an unread parameter";
  } catch (const TNK::Exception& e) {
    EXPECT_EQ(e.getMessage(), u"TranslatedMessage::Param::translate not implemented");
    EXPECT_EQ(e.getCode(), 0);
  }
}

TEST(TranslatedMessageParam, FromDataReplacesTheValue) {
  Record r;
  // Two values follow each other without names, because Param::fromData starts at the value tag
  // and the name comes from the constructor. The first is a string with id 8, the second a signed
  // -2.
  r.Tag(4).Signed(8).Text(u"eight").Tag(1).Signed(-2);
  const std::string bytes = r.Data();
  TNPS_StringInputStream stream(bytes.data(), bytes.size(), false);
  TNPSBinDataReader reader(stream);
  TranslatedMessage::Param p("x");
  p.fromData(reader);
  EXPECT_EQ(p.kind(), TranslatedMessage::Param::kString);
  EXPECT_EQ(p.translate("mm"), u"eight");
  // The same reader goes on where the first call stopped, so this works only if that call consumed
  // exactly one value. The kind must change from string to signed, with nothing of "eight" left.
  p.fromData(reader);
  EXPECT_EQ(p.kind(), TranslatedMessage::Param::kSigned);
  EXPECT_EQ(p.translate(""), u"-2");
}

// One refused record: a label for the test output, the complete bytes, and the failure text
// expected after kPrefix.
struct FailureCase {
  const char* what;
  std::string bytes;
  std::string message;
};

TEST(TranslatedMessageFailure, GivesTheFailureText) {
  // Each call fills a fresh Record, so no case inherits bytes from another.
  auto bytes = [](auto build) {
    Record r;
    build(r);
    return r.Data();
  };
  // Some cases fail while reading, others only when the text is rendered. The two id cases differ
  // in their code: a type byte that is not a signed one gives code 1, while 0x23 announces one
  // more byte that never comes and gives code 2.
  const FailureCase cases[] = {
      {"message tag 7", bytes([](Record& r) { r.Tag(7).Signed(0).Text(u"x"); }),
       "Exception: TranslatedMessage::fromData type check"},
      {"message tag 3", bytes([](Record& r) { r.Tag(3).Signed(0).Text(u"x"); }),
       "Exception: TranslatedMessage::fromData type check"},
      {"parameter tag 9",
       bytes([](Record& r) { r.Message(u"x", 1).Name("p").Tag(9).Signed(1).SubMessages(0); }),
       "Exception: TranslatedMessage::Param::_debug not implemented"},
      {"parameter tag 0",
       bytes([](Record& r) { r.Message(u"x", 1).Name("p").Tag(0).Signed(1).SubMessages(0); }),
       "Exception: TranslatedMessage::Param::_debug not implemented"},
      {"plural without a bar",
       bytes([](Record& r) { r.Plural(u"files", 1).ParamSigned("n", 2); }),
       "Exception: TranslatedMessage::substitute Error in Plural"},
      {"plural without a parameter", bytes([](Record& r) { r.Plural(u"one|many", 0); }),
       "Exception: TranslatedMessage::substitute Error in Plural"},
      {"plural counted by a string",
       bytes([](Record& r) { r.Plural(u"one|many", 1).ParamString("n", 0, u"1"); }),
       "Exception: TranslatedMessage::substitute Error in Plural"},
      {"id of the wrong kind", bytes([](Record& r) { r.Tag(4).Tag(0x21).Tag(1).Text(u"x"); }),
       "TNPSException: TNPSBinDataReader::GetSignedLong (code 1)"},
      {"record cut inside the id", bytes([](Record& r) { r.Tag(4).Tag(0x23); }),
       "TNPSException: TNPSBinDataReader::ReadBytes; Out of data (code 2)"},
      {"precision beyond the limit",
       bytes([](Record& r) {
         // Together with the 101 case below and the mm#100 case in the length table, which
         // renders, this fixes 100 as the largest accepted precision.
         r.Message(u"%^v:mm#100000^%", 1).ParamDouble("v", 1).SubMessages(0);
       }),
       "Exception: TranslatedMessage::Param::translate precision out of range"},
      {"precision just beyond the limit",
       bytes([](Record& r) { r.Message(u"%^v:mm#101^%", 1).ParamDouble("v", 1).SubMessages(0); }),
       "Exception: TranslatedMessage::Param::translate precision out of range"},
  };
  // The precision cases need the metric system, because only there is mm the unit that the result
  // is written in. With U.S. measure the value would go to inches and the precision given for mm
  // would not apply.
  MeasureScope metric(false);
  for (const FailureCase& c : cases)
    EXPECT_EQ(Failure(c.bytes), std::string(kPrefix) + c.message) << c.what;
}

TEST(TranslatedMessageFailure, EveryCutOfARecordFails) {
  Record r;
  // Ids and values too large for one byte make some cuts fall inside a value. Parameters d, s and
  // m are read but not named in the text, so the whole record renders as "a 100000 b" followed by
  // "one" and "two".
  r.Message(u"a %^n^% b", 4, 300)
      .ParamSigned("n", 100000)
      .ParamDouble("d", 0.3)
      .ParamString("s", 70000, u"text")
      .ParamMessage("m")
      .Plural(u"x|y", 1)
      .ParamUnsigned("c", 1)
      .SubMessages(2)
      .String(1, u"one")
      .Message(u"two", 0)
      .SubMessages(0);
  const std::string whole = r.Data();
  std::string out;
  // The uncut record has to render first. Otherwise the failures in the loop could come from a
  // badly built record and would prove nothing about the cuts.
  ASSERT_TRUE(TrMsgSubstituteUTF8(whole.data(), whole.size(), out)) << out;
  EXPECT_EQ(out, "a 100000 bonetwo");
  // The cuts run from empty input up to one byte short. Even the last byte matters, since it is
  // the zero sub-message count of "two".
  for (size_t n = 0; n < whole.size(); ++n) {
    // Without this, failure text left from the previous round could satisfy the prefix check.
    out.clear();
    EXPECT_FALSE(TrMsgSubstituteUTF8(whole.data(), n, out)) << "cut at " << n;
    // Only the prefix is compared, because the rest of the message depends on where the cut falls.
    EXPECT_EQ(out.compare(0, kPrefix.size(), kPrefix), 0) << out;
  }
}

// A chain of `depth` records below the top one, nested through sub-messages or parameters.
std::string Nested(int depth, bool throughParams) {
  Record r;
  for (int i = 0; i < depth; ++i) {
    // With depth 2 the parameter form renders as "((core))" and the sub-message form as "<<core".
    if (throughParams)
      r.Message(u"(%^p^%)", 1).ParamMessage("p");
    else
      r.Message(u"<", 0).SubMessages(1);
  }
  // The innermost record is a message at `depth` either way.
  if (throughParams)
    r.Message(u"core", 0).SubMessages(0);
  else
    r.String(0, u"core");
  // A message's sub-message count comes after its parameters, so in the parameter form every
  // enclosing record still needs its zero count once the innermost one is complete. The
  // sub-message form wrote its counts on the way down.
  for (int i = 0; i < depth; ++i)
    if (throughParams) r.SubMessages(0);
  return r.Data();
}

TEST(TranslatedMessageHostile, NestingIsBounded) {
  for (bool params : {false, true}) {
    const int limit = TranslatedMessage::kMaxDepth;
    std::string out;
    // The top record is not counted in the depth, so exactly kMaxDepth levels below it must still
    // be read and rendered, by either route.
    std::string bytes = Nested(limit, params);
    ASSERT_TRUE(TrMsgSubstituteUTF8(bytes.data(), bytes.size(), out)) << out;
    EXPECT_EQ(out, params ? std::string(limit, '(') + "core" + std::string(limit, ')')
                          : std::string(limit, '<') + "core");
    bytes = Nested(limit + 1, params);
    EXPECT_EQ(Failure(bytes),
              std::string(kPrefix) + "Exception: TranslatedMessage::fromData nesting too deep");
    // Nesting this deep must be stopped by the depth check while reading, before recursion can use
    // up the stack.
    bytes = Nested(100000, params);
    EXPECT_EQ(Failure(bytes),
              std::string(kPrefix) + "Exception: TranslatedMessage::fromData nesting too deep");
  }
}

TEST(TranslatedMessageHostile, HugeCountsEndWithTheData) {
  Record params;
  // Each record claims 4294967295 entries but carries one. Reading has to fail when the data runs
  // out, so the count must not be trusted as a size to reserve in advance.
  params.Message(u"x", 0xFFFFFFFFu).ParamSigned("a", 1);
  Record subs;
  subs.Message(u"x", 0).SubMessages(0xFFFFFFFFu).String(0, u"y");
  for (const std::string& bytes : {params.Data(), subs.Data()}) {
    const std::string out = Failure(bytes);
    EXPECT_EQ(out.compare(0, kPrefix.size(), kPrefix), 0) << out;
  }
}

TEST(TranslatedMessageHostile, RenderingThatWouldExplodeIsRefused) {
  // Each level names its one parameter twice: 60 levels would double the text 60 times.
  Record r;
  // The full text would have 2 * 2^60 characters. The number of levels must stay within kMaxDepth,
  // or the record would be refused for its nesting instead.
  const int levels = 60;
  for (int i = 0; i < levels; ++i) r.Message(u"%^a^%%^a^%", 1).ParamMessage("a");
  r.String(0, u"xy");
  for (int i = 0; i < levels; ++i) r.SubMessages(0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Failure(r.Data()),
            std::string(kPrefix) + "Exception: TranslatedMessage::substitute text too long");
  // The generous time limit shows that rendering stops once the budget is spent, rather than
  // building the text and measuring it afterwards.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  // A modest expansion of the same shape still renders.
  Record small;
  for (int i = 0; i < 10; ++i) small.Message(u"%^a^%%^a^%", 1).ParamMessage("a");
  small.String(0, u"xy");
  for (int i = 0; i < 10; ++i) small.SubMessages(0);
  // Ten doublings of the two characters "xy" give 2 * 2^10 = 2048.
  EXPECT_EQ(TrMsgSubstituteString(small.Data()).size(), 2u * 1024u);
}

// Many placeholders over many parameters: every name compared counts, or a record of a
// few megabytes would hold the library for minutes.
TEST(TranslatedMessageHostile, ParameterLookupsCountTowardsTheBudget) {
  // Every placeholder names "b", the last parameter, so each lookup passes all the "a" entries
  // first. The cost is params * placeholders: 2^12 * 2^14 = 2^26 comparisons for the refused
  // record and 2^22 for the accepted one. The output is one character per placeholder, so its
  // length alone stays small.
  auto record = [](int params, int placeholders) {
    std::u16string text;
    for (int i = 0; i < placeholders; ++i) text += u"%^b^%";
    Record r;
    r.Message(text, static_cast<uint32_t>(params));
    // Starting at 1 leaves room for "b", so the entries written match the count in the record
    // head.
    for (int i = 1; i < params; ++i) r.ParamSigned("a", 0);
    r.ParamSigned("b", 7);
    return r.SubMessages(0).Data();
  };
  // 2^12 names compared for each of 2^14 placeholders: twice the budget.
  EXPECT_EQ(Failure(record(1 << 12, 1 << 14)),
            std::string(kPrefix) + "Exception: TranslatedMessage::substitute text too long");
  // An eighth of the budget still renders, the last parameter found each time.
  EXPECT_EQ(TrMsgSubstituteString(record(1 << 12, 1 << 10)), std::u16string(1 << 10, u'7'));
}

}  // namespace
