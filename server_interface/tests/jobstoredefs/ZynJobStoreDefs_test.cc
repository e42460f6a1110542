/*
 * Checks status words, job keys, the texts shown to users and the resource-mapping adapters
 * against fixed tables and against two generated samples. A key text is parsed into the nine
 * optional fields of a JSK, and the tests follow those fields back to text, into derived keys,
 * into the ordering and into display messages. The last tests join both halves: NormWunMap reads
 * its keys as JSKs and takes document names through a data adapter, and a slower second statement
 * of its rules confirms the result. Tests share nothing mutable, since the fixture functions build
 * fresh data on each call, so they can run in any order. Inside the display tests one info object
 * is changed step by step, so there the order of lines matters.
 */
#include "server_interface/ZynJobStoreDefs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <unordered_set>
#include <utility>

namespace {

using namespace ZynJobStoreDefs;
using zyn::Dict;
using zyn::List;
using zyn::Value;

using Opt = std::optional<std::string>;
// Stands for a key field that is absent, which is not the same as a field holding an empty string.
const Opt no;

// ---- status words ------------------------------------------------------------------------

TEST(BitFieldMap, NamesMasksAndTexts) {
  const BitFieldMap& ts = THREAD_STATUS_BFM();
  // Names come out from the lowest bit up, joined by a bar: 0x402 is bit 1 plus bit 10, and 0x34
  // is bits 2, 4 and 5. A zero word gives an empty text.
  EXPECT_EQ(ts.getString(0x402), "Processing|Queued");
  EXPECT_EQ(ts.getString(0), "");
  EXPECT_EQ(ts.getString(0x34), "Hold|Finished|AllOutputReady");
  EXPECT_EQ(THREAD_STATUS_ENUMS()[11], "ReadyForPlating");
  // A bit without a name of its own is called after its mask in eight hex digits, so bit 12
  // becomes 0x00001000. This keeps the 32 names distinct, which BitFieldMap insists on.
  EXPECT_EQ(THREAD_STATUS_ENUMS()[12], "THREAD_STATUS_0x00001000");
  EXPECT_EQ(THREAD_STATUS_ENUMS()[13], "THREAD_STATUS_0x00002000");
  EXPECT_EQ(THREAD_STATUS_ENUMS()[20], "THREAD_STATUS_0x00100000");
  EXPECT_EQ(THREAD_STATUS_ENUMS()[31], "THREAD_STATUS_0x80000000");
  EXPECT_EQ(BITFIELD_ENUMS()[0], "Error");
  EXPECT_EQ(BITFIELD_ENUMS()[31], "Error Notification");
  EXPECT_EQ(EXT_BITFIELD_ENUMS()[8], "Jobdescription contains Wuns");
  EXPECT_EQ(EXT_BITFIELD_ENUMS()[31], "Sign and Display");
  EXPECT_EQ(EXT_BITFIELD_BFM().getString(0x3), "Wrong Media|Web Proof");
  // Bit 31 of a word that travelled as a signed 32-bit number.
  EXPECT_EQ(BITFIELD_BFM().getString(-2147483648LL), "Error Notification");
  // Bits above 31 are dropped: 0x180000000 has bits 32 and 31 set, and bit 31 alone is named.
  EXPECT_EQ(BITFIELD_BFM().getString(0x180000000LL), "Error Notification");
  EXPECT_THROW(ts["Sleeping"], zyn::KeyError);
  // A name given twice still names its one bit.
  EXPECT_EQ(ts.getBits({"Idle", "Idle"}), 1u);
}

TEST(BitFieldMap, MasksAreTheNamedBits) {
  // Ties each mask constant to the bit its name holds in the table, so moving a name without
  // changing the constant fails here. Masks covering several bits are built with getBits.
  const std::pair<std::uint32_t, std::uint32_t> masks[] = {
      {MASK_DELETED, BITFIELD_BFM()["Deleted"]},
      {MASK_TASK_WAITING, BITFIELD_BFM()["Task Waiting"]},
      {MASK_INPUT_ACTIVE, BITFIELD_BFM()["Input Active"]},
      {MASK_ISARCHIVED, BITFIELD_BFM()["Archived"]},
      {MASK_ISIMPORTED, EXT_BITFIELD_BFM()["Is Imported"]},
      {MASK_WRONG_MEDIA, EXT_BITFIELD_BFM()["Wrong Media"]},
      {MASK_HAS_ACTIVE_TASKS, EXT_BITFIELD_BFM()["Has active tasks"]},
      {MASK_ALL_OUTPUT_READY, THREAD_STATUS_BFM()["AllOutputReady"]},
      {MASK_FLOW_ACTIVE, THREAD_STATUS_BFM().getBits({"Processing", "Queued"})},
      {MASK_FLOW_FINISHED, THREAD_STATUS_BFM().getBits({"Hold", "Finished", "AllOutputReady"})},
      {MASK_IDLE, THREAD_STATUS_BFM()["Idle"]},
      {MASK_PROCESSING, THREAD_STATUS_BFM()["Processing"]},
      {MASK_QUEUED, THREAD_STATUS_BFM()["Queued"]},
  };
  for (const auto& [mask, named] : masks) EXPECT_EQ(mask, named);
  // Literal values catch the case the table above cannot see, where a constant and its name move
  // together. 0x34 is 0x04 for Hold, 0x10 for Finished and 0x20 for AllOutputReady.
  EXPECT_EQ(MASK_FLOW_FINISHED, 0x34u);
  EXPECT_EQ(MASK_DELETED, 0x8000u);
  EXPECT_EQ(MASK_TASK_WAITING, 0x20000000u);
  EXPECT_EQ(MASK_HAS_ACTIVE_TASKS, 0x200u);
}

TEST(BitFieldMap, NeedsThirtyTwoDistinctNames) {
  std::vector<std::string> names;
  // Starts one name short. The list then goes through 32 names with a repeat, 32 distinct names
  // and 33 names, and just the 32 distinct ones are accepted.
  for (int i = 0; i < 31; ++i) names.push_back("n" + std::to_string(i));
  EXPECT_THROW(BitFieldMap{names}, zyn::ValueError);
  names.push_back("n5");
  try {
    BitFieldMap m(names);
    FAIL();
  } catch (const zyn::ValueError& e) {
    // The message has to quote the repeated name, so that a bad table can be corrected without
    // comparing all 32 entries.
    EXPECT_NE(std::string(e.what()).find("'n5'"), std::string::npos) << e.what();
  }
  // Replacing the repeated last entry makes the list valid, and the name at index 31 gets the top
  // bit, 0x80000000.
  names.back() = "n31";
  EXPECT_EQ(BitFieldMap(names)["n31"], 0x80000000u);
  names.push_back("n32");
  EXPECT_THROW(BitFieldMap{names}, zyn::ValueError);
}

TEST(ThreadStatus, SplitAndTexts) {
  // The number after the mark is decimal: 52 is 32+16+4, which is 0x34, and 53 adds bit 0, Idle.
  // An empty operation name before the mark is allowed.
  EXPECT_EQ(SplitThreadStatus("op_1#52"), (std::pair<std::string, std::int64_t>("op_1", 52)));
  EXPECT_EQ(SplitThreadStatus("op_1#53"), (std::pair<std::string, std::int64_t>("op_1", 53)));
  EXPECT_EQ(SplitThreadStatus("#0"), (std::pair<std::string, std::int64_t>("", 0)));
  EXPECT_EQ(ThreadStatus({"op_1#52"}).str(), "op_1#Hold|Finished|AllOutputReady");
  EXPECT_EQ(ThreadStatus({"op_1#53"}).str(), "op_1#Idle|Hold|Finished|AllOutputReady");
  const ThreadStatus two({"a#2", "b#1024"});
  EXPECT_EQ(two.str(), "a#Processing b#Queued");
  // The format takes the operation name first and the status text second, and the separator goes
  // between entries, not after the last one. A doubled percent sign prints as one.
  EXPECT_EQ(two.asString(", ", "%s=%s"), "a=Processing, b=Queued");
  EXPECT_EQ(two.asString(";", "[%s] 100%% %s"), "[a] 100% Processing;[b] 100% Queued");
  EXPECT_EQ(ThreadStatus({}).str(), "");
  // Exactly one mark is allowed, followed by decimal digits up to the end of the text. Blanks, hex
  // notation, a lone minus and a number too large for 64 bits are refused instead of being read in
  // part.
  for (const char* bad : {"op", "a#b#1", "a#x", "a#", "a#1 ", "a# 1", "a#0x10",
                          "a#99999999999999999999", "a#-"})
    EXPECT_THROW(SplitThreadStatus(bad), zyn::ValueError) << bad;
  // A format needs exactly two %s. Too few, too many, another conversion or a percent sign left at
  // the end is refused.
  for (const char* bad : {"%s", "%s %d %s", "%s %s %s", "%s %s %"})
    EXPECT_THROW(two.asString(" ", bad), zyn::ValueError) << bad;
}

TEST(JobTypes, Texts) {
  EXPECT_EQ(JobTypeText(0), "Job");
  EXPECT_EQ(JobTypeText(1), "HotTicket");
  EXPECT_EQ(JobTypeText(2), "PublicPageStore");
  EXPECT_EQ(JobTypeText(3), "System");
  // The first number past the known job types gives no text at all, so callers have to handle the
  // empty optional.
  EXPECT_EQ(JobTypeText(4), std::nullopt);
  EXPECT_EQ(kJobDescription, "JB_DESC");
  EXPECT_EQ(kThreadStatus, "THREAD_STATUS");
  EXPECT_EQ(kExtBitField, "EXT_BITFIELD");
}

// ---- keys --------------------------------------------------------------------------------

struct KeyCase {
  const char* text;
  // Order of the fields: id1, id2, flat, background, run-list position, document, edition, page,
  // separation. Background and run-list position share the "~" mark in the text, so a wrong slot
  // here would not show in str().
  JSKFields fields;
  bool flat, blank, document;
  const char* full;
  const char* message;  // toFullMessage with the base display information
};

TEST(JSK, ParsesWritesAndDescribes) {
  // Signatures, webs, pages and run-list positions count from 0 in keys and from 1 in messages,
  // while document numbers are shown unchanged. So S0F1B reads "Sig 1 Web 2 Back", and S1F0F reads
  // "Sig 2 Front" because web 0 is left out unless the display information asks for it. In these
  // rows isDocument needs a document and a numbered page without a flat: "7.2$0#3" is one,
  // "7.2$0:K" and "7.2$0#B" are not.
  const KeyCase cases[] = {
      {"12.3%S0F1B:C", {"12", "3", "S0F1B", no, no, no, no, no, "C"}, true, false, false,
       "12.3_Flat=S0F1B_Sep=C", "Sig 1 Web 2 Back Cyan"},
      {"12.3~S1F0F#B", {"12", "3", no, "S1F0F", no, no, no, "B", no}, false, true, false,
       "12.3_BackGround=S1F0F_Page=B", "Blank PageBackground Sig 2 Front"},
      {"7.2$0#3", {"7", "2", no, no, no, "0", no, "3", no}, false, false, true,
       "7.2_Doc=0_Page=3", "Document 0 Page 4"},
      {"5.1~3", {"5", "1", no, no, "3", no, no, no, no}, false, false, false, "5.1_RLPos=3",
       "Run List Index 4"},
      {"Input", {"Input", no, no, no, no, no, no, no, no}, false, false, false, "Input", ""},
      {"1.2%S3F0F~7$4;V2#0:Spot 1", {"1", "2", "S3F0F", no, "7", "4", "2", "0", "Spot 1"},
       true, false, false, "1.2_Flat=S3F0F_RLPos=7_Doc=4_Edition=2_Page=0_Sep=Spot 1",
       "Document 4 Page 1Run List Index 8Sig 4 Front Spot 1 (V2)"},
      {"7.2$0#B", {"7", "2", no, no, no, "0", no, "B", no}, false, true, false,
       "7.2_Doc=0_Page=B", "Blank Page"},
      {"7.2$0:K", {"7", "2", no, no, no, "0", no, no, "K"}, false, false, false,
       "7.2_Doc=0_Sep=K", "Document 0 Black"},
      {"0012.03", {"0012", "03", no, no, no, no, no, no, no}, false, false, false, "0012.03", ""},
      // A separation is any text: marks of the key grammar inside it stay text.
      {"1.1:]'};#~$", {"1", "1", no, no, no, no, no, no, "]'};#~$"}, false, false, false,
       "1.1_Sep=]'};#~$", "]'};#~$"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.text);
    const JSK k(c.text);
    EXPECT_EQ(k.fields(), c.fields);
    EXPECT_EQ(k.str(), c.text);
    EXPECT_EQ(k.isFlat(), c.flat);
    EXPECT_EQ(k.isBlankPage(), c.blank);
    EXPECT_EQ(k.isDocument(), c.document);
    EXPECT_EQ(k.full(), c.full);
    EXPECT_EQ(k.toFullMessage(), c.message);
    // Building from fields has to give an equal key and the same text as parsing, because derived
    // and renumbered keys are made from fields.
    EXPECT_EQ(JSK(c.fields), k);
    EXPECT_EQ(JSK(c.fields).str(), c.text);
  }
  EXPECT_EQ(JSK("7.2$0#3").uiMessage(), "Document 0 Page 4 [7.2$0#3]");
  EXPECT_EQ(JSK("7.2$0#3").repr(), "<JSK 7.2$0#3>");
  EXPECT_TRUE(JSK("Input").isInput());
  EXPECT_FALSE(JSK("1.1").isInput());
}

TEST(JSK, RefusesWhatIsNotAKey) {
  // Covers a missing part, a part given twice, text before or after the key, wrong letter case,
  // and a line end inside a separation. The last entry begins with a full-width digit one in
  // UTF-8, which does not count as a digit.
  for (const char* bad : {"12.3%S0F1X", "x.1", "12.3:", "", "12", "12.", ".3", "12.3#C",
                          "12.3 ", " 12.3", "Input2", "input", "12.3%S0F1B%S0F1B", "12.3~",
                          "12.3$x", "12.3;2", "12.3:C\nD", "12.3~S0F1", "12.3%s0f1b",
                          "\xef\xbc\x91.3"})
    EXPECT_THROW(JSK{std::string_view(bad)}, zyn::ValueError) << bad;
  // A NUL ends nothing: it is part of the text and not of the grammar.
  EXPECT_THROW(JSK(std::string_view("12.3\0", 5)), zyn::ValueError);
  // The explicit length of 7 keeps the bytes after the NUL; a view made from the plain literal
  // would stop at "1.1:C".
  const JSK withNul(std::string_view("1.1:C\0D", 7));
  EXPECT_EQ(*withNul.separation(), std::string("C\0D", 3));
}

// The reading of key texts against the pattern itself (ECMAScript, matched from the start):
// texts built of the grammar's marks, digits, letters, line ends and other bytes are keys
// exactly when the pattern matches them, with the pattern's groups as their fields.
TEST(JSK, ReadsAsThePatternMatches) {
  const std::regex pattern(kJSKPattern);
  // Mixes fragments that can extend a key with ones that break it, among them the bytes of U+2028,
  // which ECMAScript counts as a line end but which reach the matcher here as three separate
  // chars.
  const std::vector<std::string> pieces = {"1", "07", "12", ".", "%", "~", "$", ";", ";V", "#", ":", "S", "F",
                                           "B", "V", "S1F0F", "S2F1B", "C", "x", "\n", "\r", std::string(1, '\0'),
                                           "\xE2\x80\xA8", "\x85", " ", "-", "+"};
  // A fixed seed makes a failure repeatable with the same build. It must not be zero, because a
  // xorshift generator started at zero stays there.
  std::uint32_t x = 2463534242u;
  auto next = [&](std::uint32_t n) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x % n;
  };
  // Two numbers in three are below 20 and the rest run up to 999999, so both short and longer
  // digit runs occur.
  auto number = [&] { return std::to_string(next(3) ? next(20) : next(1000000)); };
  auto signature = [&] { return "S" + number() + "F" + number() + (next(2) ? "F" : "B"); };
  int keys = 0;
  for (int i = 0; i < 100000; ++i) {
    // A key of the grammar's parts, each there or not, then half of them spoilt by a piece
    // put in, put over or taken out somewhere.
    std::string text = number() + "." + number();
    if (next(2)) text += "%" + signature();
    if (next(2)) text += "~" + (next(2) ? number() : signature());
    if (next(2)) text += "$" + number();
    if (next(2)) text += ";V" + number();
    if (next(2)) text += "#" + (next(2) ? number() : "B");
    if (next(2)) text += ":" + pieces[next(pieces.size())] + (next(2) ? pieces[next(pieces.size())] : "");
    if (next(2)) {
      // The position may equal the length, which insert, replace and erase all accept. Replace and
      // erase also cut their count at the end of the text, so no extra bounds check is needed.
      const std::size_t at = next(static_cast<std::uint32_t>(text.size() + 1));
      const std::string& piece = pieces[next(pieces.size())];
      switch (next(3)) {
        case 0: text.insert(at, piece); break;
        case 1: text.replace(at, piece.size(), piece); break;
        default: text.erase(at, 1 + next(3)); break;
      }
    }
    if (text == "Input") continue;
    std::cmatch m;
    // The length limit is part of what makes a key but not of the pattern, so it is tested
    // separately and before the match. as_const is needed because cmatch works on const char
    // pointers, and data() of a non-const string gives a plain char pointer. Passing both ends of
    // the range lets NUL bytes take part in the match.
    const bool matches = text.size() <= kMaxKeyText &&
                         std::regex_search(std::as_const(text).data(), std::as_const(text).data() + text.size(), m, pattern,
                                           std::regex_constants::match_continuous);
    // The constructor reports a bad text by throwing, so an empty optional after the catch means
    // refused.
    std::optional<JSK> key;
    try {
      key.emplace(text);
    } catch (const zyn::ValueError&) {
    }
    ASSERT_EQ(key.has_value(), matches) << zyn::QuoteText(text);
    if (!matches) continue;
    ++keys;
    auto group = [&](int g) { return m[g].matched ? Opt(m[g].str()) : Opt(); };
    // The pattern has one group for whatever follows "~", but the key has two fields for it. The
    // letter S tells a background signature such as S1F0F from a run-list position such as 7,
    // which is how eight groups fill nine fields.
    const Opt tilde = group(4);
    const bool background = tilde && tilde->find('S') != std::string::npos;
    const JSKFields expected{group(1), group(2), group(3), background ? tilde : no, background ? no : tilde,
                             group(5), group(6), group(7), group(8)};
    ASSERT_EQ(key->fields(), expected) << zyn::QuoteText(text);
  }
  // Guards the sample itself: were nearly all texts keys, or nearly none, the comparison above
  // would pass while testing just one side.
  EXPECT_GT(keys, 30000);
  EXPECT_LT(keys, 90000);
}

TEST(JSK, LongTextsAreRefusedNotOverflowed) {
  // Texts of some ten thousand characters used to overflow the stack in the pattern match.
  EXPECT_EQ(JSK("1.1:" + std::string(1020, 'x')).separation()->size(), 1020u);
  for (const std::string& text :
       {"1.1:" + std::string(1021, 'x'), "1.1:" + std::string(1000000, 'x'),
        std::string(1000000, '1') + ".1", "1.1%S" + std::string(1000000, '0') + "F0F"})
    EXPECT_THROW(JSK{text}, zyn::ValueError) << text.size();
  // A signature is read from the start and whatever follows it is ignored, so a long tail does no
  // harm, while a long number is refused because it fits no counter.
  EXPECT_EQ(parseSignatureFlatKey("S1F0F" + std::string(1000000, 'x')), (SignatureKey{1, 0, 'F'}));
  EXPECT_THROW(parseSignatureFlatKey("S" + std::string(1000000, '1') + "F0F"), zyn::ValueError);
  EXPECT_THROW(getFullImposeKey("S" + std::string(1000000, '1') + "F0F"), zyn::ValueError);
  // Numbers of fields made by hand are compared without the pattern, at any length.
  const std::string big(1000000, '9');
  // The first ids are equal as numbers despite the leading zero, so the second ids decide, and 1
  // before 2 gives -1.
  EXPECT_EQ(JSK::Compare(JSK(JSKFields{big, "1", no, no, no, no, no, no, no}),
                         JSK(JSKFields{"0" + big, "2", no, no, no, no, no, no, no})),
            -1);
  EXPECT_EQ(SplitThreadStatus(std::string(1000000, 'o') + "#1").second, 1);
}

TEST(JSK, DerivedKeysEqualityAndHashing) {
  const JSK k("1.2~S0F0F$3;V1#4:C");
  // The document key drops background, page and separation but keeps flat, run-list position and
  // edition. That is why the "~S0F0F" vanishes here while the "~5" two lines below stays.
  EXPECT_EQ(k.getDocumentKey().str(), "1.2$3;V1");
  EXPECT_EQ(k.getNonSepKey().str(), "1.2~S0F0F$3;V1#4");
  EXPECT_EQ(JSK("1.2%S0F0F~5$3#4:C").getDocumentKey().str(), "1.2%S0F0F~5$3");
  EXPECT_EQ(JSK(JSKFields{"3", "4", no, no, no, no, no, "B", no}).str(), "3.4#B");
  EXPECT_EQ(JSK("1.1"), JSK(JSKFields{"1", "1", no, no, no, no, no, no, no}));
  // Equality goes by the text of the fields and the ordering by their numbers. Code that merges
  // equal keys must therefore choose: "01.1" and "1.1" are two entries in a hash set, yet neither
  // sorts before the other.
  EXPECT_FALSE(JSK("01.1") == JSK("1.1"));
  EXPECT_EQ(JSK::Compare(JSK("01.1"), JSK("1.1")), 0);
  // A run-list position and a background differ though both are written with "~".
  EXPECT_FALSE(JSK(JSKFields{"1", "1", no, "S0F0F", no, no, no, no, no}) ==
               JSK(JSKFields{"1", "1", no, no, "S0F0F", no, no, no, no}));
  std::unordered_set<JSK> set;
  for (const char* t : {"1.1", "1.1:C", "1.1", "Input", "1.1:C", "2.1"}) set.insert(JSK(t));
  // Six texts go in, and "1.1" and "1.1:C" each appear twice, which leaves four.
  EXPECT_EQ(set.size(), 4u);
  EXPECT_EQ(std::hash<JSK>()(JSK("5.1~3")), std::hash<JSK>()(JSK("5.1~3")));
}

TEST(JSK, Ordering) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"10.1", "9.1", 1},
      {"9.1", "9.2", -1},
      {"9.10", "9.9", 1},
      {"1.1%S0F0F", "1.1%S1F0F", -1},  // signature
      {"1.1%S0F1F", "1.1%S0F0F", 1},   // web
      {"1.1%S0F0B", "1.1%S0F0F", -1},  // side: back before front
      {"1.1%S10F0F", "1.1%S9F0F", 1},  // numbers, not texts
      {"1.1%S0F0F~S1F0F", "1.1%S0F0F~S0F0F", 1},
      {"1.1~10", "1.1~9", 1},
      {"1.1$2", "1.1$10", -1},
      {"1.1;V3", "1.1;V20", -1},
      {"1.1#11", "1.1#2", 1},
      {"1.1#B", "1.1#B", 0},
      {"1.1", "1.1:C", -1},  // no separation first
      {"1.1:C", "1.1", 1},
      {"1.1:C", "1.1:M", -1},
      {"1.1:K", "1.1:K", 0},
      {"1.1:Black", "1.1:C", -1},
      {"Input", "Input", 0},
      {"2.1$0#0:C", "10.1", -1},  // the first field that differs decides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(JSK::Compare(JSK(c.a), JSK(c.b)), c.order);
    // Swapping the arguments has to flip the sign, without which sorting would be undefined.
    EXPECT_EQ(JSK::Compare(JSK(c.b), JSK(c.a)), -c.order);
  }
  // The ids agree in the rows of numbered keys, so the comparison gets as far as the field that
  // cannot be compared. Had an earlier field differed, the answer would come from that one and
  // nothing would be thrown, as with "2.1$0#0:C" against "10.1" above. Separation is the one
  // optional field whose absence has a place in the order.
  const std::pair<const char*, const char*> refused[] = {
      {"1.1#3", "1.1"},          // page present against absent
      {"1.1$0", "1.1"},          // document
      {"1.1%S0F0F", "1.1"},      // flat
      {"1.1~S0F0F", "1.1~3"},    // background against run-list position
      {"1.1#B", "1.1#3"},        // a blank page is not a number
      {"Input", "1.1"},
  };
  for (const auto& [a, b] : refused) {
    EXPECT_THROW(JSK::Compare(JSK(a), JSK(b)), zyn::ValueError) << a << " vs " << b;
    EXPECT_THROW(JSK::Compare(JSK(b), JSK(a)), zyn::ValueError) << b << " vs " << a;
  }
  // Flats made by hand in other forms are read by the signature pattern when compared.
  EXPECT_EQ(JSK::Compare(JSK(JSKFields{"1", "1", "S1F0Fxyz", no, no, no, no, no, no}),
                         JSK("1.1%S0F0F")),
            1);
  // Numbers inside a signature are compared as numbers too, so S01 and S1 rank the same.
  EXPECT_EQ(JSK::Compare(JSK(JSKFields{"1", "1", "S01F0F", no, no, no, no, no, no}),
                         JSK("1.1%S1F0F")),
            0);
  // Keys made from fields are read as their kinds only when compared.
  EXPECT_THROW(JSK::Compare(JSK(JSKFields{"x", "1", no, no, no, no, no, no, no}), JSK("1.1")), zyn::ValueError);
  EXPECT_THROW(JSK::Compare(JSK(JSKFields{"1", "1", "S0", no, no, no, no, no, no}), JSK("1.1%S0F0F")),
               zyn::ValueError);

  std::vector<JSK> keys;
  // These keys hold just ids and separations, shapes that can be compared with one another. A key
  // with a page beside one without it under the same ids would make Compare throw.
  for (const char* t : {"10.1", "9.1:M", "9.1:C", "9.1", "9.2", "100.1", "10.1"})
    keys.emplace_back(t);
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> texts;
  for (const JSK& k : keys) texts.push_back(k.str());
  EXPECT_EQ(texts, (std::vector<std::string>{"9.1", "9.1:C", "9.1:M", "9.2", "10.1", "10.1",
                                             "100.1"}));
}

// ---- texts for users ---------------------------------------------------------------------

struct PartsInfo : JSKDisplayInfo {
  // run-list position -> (part name, remapped page)
  std::map<std::int64_t, std::pair<std::optional<std::string>, std::int64_t>> parts;
  Value versions;
  bool multiWeb = false;
  std::string prefix;
  std::int64_t shift = 0;

  // A None value says there is no part information. Any other value announces it, and
  // getPagePartName and getRemappedPage must then answer as well.
  Value getPartInfo() const override { return parts.empty() ? Value() : Value("parts"); }
  std::optional<std::string> getPagePartName(std::int64_t pos) const override {
    return parts.at(pos).first;
  }
  std::int64_t getRemappedPage(std::int64_t pos) const override { return parts.at(pos).second; }
  Value getVersionInfo() const override { return versions; }
  bool getMultiWeb() const override { return multiWeb; }
  std::string getSignaturePrefix(std::int64_t) const override { return prefix; }
  // Applied to the number from the key, which counts from 0: with a shift of 10, signature 0
  // becomes 10 and is shown as 11.
  std::int64_t getSignatureRemapping(std::int64_t s) const override { return s + shift; }
  std::optional<std::string> getDocumentName(const JSK& key) const override {
    if (key.document() == "9") return "Brochure.pdf";
    return std::nullopt;
  }
};

TEST(JSKTexts, ImposeKeysSeparationsAndRunLists) {
  EXPECT_EQ(getFullImposeKey("S0F0F"), "Sig 1 Front");
  EXPECT_EQ(getFullImposeKey("S4F2B"), "Sig 5 Web 3 Back");
  PartsInfo info;
  // Turning on multi-web shows the web even when it is 0, so "S0F0F" now includes "Web 1". The
  // prefix goes directly before the remapped signature number, giving "A11".
  info.multiWeb = true;
  info.prefix = "A";
  info.shift = 10;
  EXPECT_EQ(getFullImposeKey("S0F0F", info), "Sig A11 Web 1 Front");
  EXPECT_EQ(JSK("1.1~S0F0B").getFullBackGround(info), "Background Sig A11 Web 1 Back");
  EXPECT_EQ(JSK("1.1%S1F0F").getFullFlat(), "Sig 2 Front");

  // Just the four capital letters are translated. Lower case, spot colour names and bracketed hex
  // texts come back as they are.
  const std::pair<const char*, const char*> seps[] = {
      {"C", "Cyan"}, {"M", "Magenta"}, {"Y", "Yellow"}, {"K", "Black"},
      {"PANTONE 185", "PANTONE 185"}, {"c", "c"}, {"[0x41]", "[0x41]"}};
  for (const auto& [sep, text] : seps)
    EXPECT_EQ(JSK(std::string("1.1:") + sep).getFullSeparation(), text) << sep;
  EXPECT_EQ(JSK("1.1:C").getSeparation(), "C");
  EXPECT_EQ(decodeSeparation("[0xC3A9]"), "[0xC3A9]");

  // Position 3 has a name and shows it with its remapped page. Position 4 has no name and maps to
  // itself, so it falls back to the index, 4+1. Position 5 has no name but maps elsewhere, so page
  // 7 is shown after an empty name, hence the leading blank. Remapped pages are printed without
  // adding one.
  info.parts = {{3, {"Cover", 3}}, {4, {std::nullopt, 4}}, {5, {std::nullopt, 7}}};
  EXPECT_EQ(JSK("1.1~3").getFullRunListPos(info), "Cover Page 3");
  EXPECT_EQ(JSK("1.1~4").getFullRunListPos(info), "Run List Index 5");
  EXPECT_EQ(JSK("1.1~5").getFullRunListPos(info), " Page 7");
  EXPECT_EQ(JSK("1.1~4").getFullRunListPos(), "Run List Index 5");
  // Part information without the two operations that go with it.
  struct HalfInfo : JSKDisplayInfo {
    Value getPartInfo() const override { return Value(1); }
  } half;
  // Announcing part information without overriding the two operations that go with it ends in a
  // UsageError, not in a silent fallback to the run-list index.
  EXPECT_THROW(JSK("1.1~4").getFullRunListPos(half), zyn::UsageError);

  EXPECT_EQ(JSK("7.2$9#3").toFullMessage(info), "Brochure.pdf Page 4");
  EXPECT_EQ(JSK("7.2$9#3").uiMessage(info), "Brochure.pdf Page 4 [7.2$9#3]");
  EXPECT_EQ(JSK("7.2$9:C").toFullMessage(info), "Brochure.pdf Cyan");
  EXPECT_EQ(JSK("7.2$9#3").getFullDocument(), "Document 9");
  EXPECT_EQ(JSK("7.2#B").getFullPage(), "Blank Page");
  // Leading zeros do not count: 0099 is 99, shown as page 100.
  EXPECT_EQ(JSK("7.2#0099").getFullPage(), "Page 100");

  // A text whose field the key lacks.
  EXPECT_THROW(JSK("1.1").getFullPage(), zyn::ValueError);
  EXPECT_THROW(JSK("1.1").getFullFlat(), zyn::ValueError);
  EXPECT_THROW(JSK("1.1").getFullSeparation(), zyn::ValueError);
  // Numbers beyond any counter are refused, not wrapped.
  EXPECT_THROW(JSK("1.1#9223372036854775807").getFullPage(), zyn::ValueError);
  EXPECT_THROW(JSK("1.1#99999999999999999999").getFullPage(), zyn::ValueError);
  EXPECT_THROW(getFullImposeKey("S9223372036854775807F0F"), zyn::ValueError);
}

TEST(JSKTexts, Versions) {
  EXPECT_EQ(addVersionsToMessage({"2"}), "(V2)");
  EXPECT_EQ(JSK("1.1;V2").getFullEdition(), "(V2)");
  // Versions are sorted as numbers and repeats are dropped, so 10 comes after 2. "02" and "2"
  // count as one version in the next check.
  EXPECT_EQ(addVersionsToMessage({"2", "1", "2", "10"}), "(V1,2,10)");
  EXPECT_EQ(addVersionsToMessage({"02", "2"}), "(V2)");
  PartsInfo info;
  // "All Versions" appears when the distinct versions asked for are as many as those known. The
  // list holds "a" and "b" while 1 and 2 are asked for, so the count decides here. With three
  // known, two are listed by number.
  info.versions = Value(List{Value("a"), Value("b")});
  EXPECT_EQ(addVersionsToMessage({"1", "2", "2"}, info), "(All Versions)");
  info.versions = Value(Dict{{Value(1), Value("x")}, {Value(2), Value("y")}});
  EXPECT_EQ(addVersionsToMessage({"2", "1"}, info), "(All Versions)");
  info.versions = Value(List{Value(1), Value(2), Value(3)});
  EXPECT_EQ(addVersionsToMessage({"1", "2"}, info), "(V1,2)");
  EXPECT_EQ(addVersionsToMessage({"1", "2"}, info, 1), "(V1,2)");
  EXPECT_THROW(addVersionsToMessage({}), zyn::ValueError);
  EXPECT_THROW(addVersionsToMessage({"two"}), zyn::ValueError);
  // Joins the numbers as given, without sorting them or folding neighbours into a range; the
  // sorting seen above is not done here.
  EXPECT_EQ(constructRanges({"1", "3", "2"}), "1,3,2");
  EXPECT_EQ(constructRanges({}), "");
}

TEST(JSKTexts, SignatureKeys) {
  EXPECT_EQ(parseSignatureFlatKey("S12F3B"), (SignatureKey{12, 3, 'B'}));
  EXPECT_EQ(parseSignatureFlatKey("S0F0F"), (SignatureKey{0, 0, 'F'}));
  EXPECT_EQ(parseSignatureFlatKey("S1F2Bxyz"), (SignatureKey{1, 2, 'B'}));  // from the start
  // Unlike a tail, text before the signature is refused, and so are a sign, a side other than F or
  // B and a number too large for the counter.
  for (const char* bad : {"", "F1S2B", "S1F2X", "xS1F2B", "S1F", "S-1F0F",
                          "S99999999999999999999F0F"})
    EXPECT_THROW(parseSignatureFlatKey(bad), zyn::ValueError) << bad;
}

// ---- resource-mapping data ---------------------------------------------------------------

Value D(std::initializer_list<Dict::Entry> e) { return Value(Dict(e)); }
Value L(std::initializer_list<Value> e) { return Value(List(e)); }

// In this layout operations map to work-unit keys, those to named lists, and the lists to resource
// ids. The ids index RIOMap directly, and linked resources have a map of their own.
Dict FirstVersion() {
  return Dict{
      {"OperationWUNMap", D({{"op1", D({{"1.1$0#0", D({{"Input", L({"js1"})}})}})}})},
      {"LinkedResourceMappings", D({{"js1", D({{"lnk", "x"}})}})},
      {"RIOMap", D({{"js1", D({{"OriginalFilename", "A.pdf"}})}, {"js2", D({{"n", 2}})}})},
      {"LinkedResourceRIOMap", D({{"L1", D({{"kind", "linked"}})}})},
  };
}

// Here a resource id takes one step more: JS2SSMap gives an entry whose "RL" value is the key into
// SS2RioMap. So "js1" leads to "ss1", and from there to B.pdf.
Dict SecondVersion() {
  return Dict{
      {"OperationWUNMap", D({})},
      {"LinkedResourceMappings", D({{"ss1", D({{"lnk", "y"}})}})},
      {"JS2SSMap", D({{"js1", D({{"RL", "ss1"}})}, {"js2", D({{"RL", "ss2"}})}})},
      {"SS2RioMap", D({{"ss1", D({{"OriginalFilename", "B.pdf"}})}, {"ss2", D({{"x", 1}})}})},
  };
}

// Passed to the adapter to reduce a found entry to its file name; "-" marks an entry that has
// none.
Value FileName(const Value& rio) { return rio.asDict().get("OriginalFilename", "-"); }

TEST(RioDataAdapter, FirstVersion) {
  const auto a = GetRioDataAdapter(FirstVersion(), FileName);
  EXPECT_EQ(a->str(), "<RIOAdapterV1 ['js1', 'js2']>");
  EXPECT_EQ(a->getOperationWUNMap(), FirstVersion().at("OperationWUNMap"));
  EXPECT_EQ(a->getRIOKeyForJSResourceID("js1"), Value("js1"));
  // The id is its own key in this version and comes back unchecked, even when no entry exists for
  // it.
  EXPECT_EQ(a->getRIOKeyForJSResourceID("nope"), Value("nope"));
  EXPECT_THROW(a->getLinkedRIOKeyForJSResourceID("js1"), zyn::UsageError);
  EXPECT_EQ(a->getRIOMap(), FirstVersion().at("RIOMap"));
  EXPECT_EQ(a->getLinkedRIOMap(), FirstVersion().at("LinkedResourceRIOMap"));
  EXPECT_EQ(a->getRIOForJSResourceID("js1"), D({{"OriginalFilename", "A.pdf"}}));
  EXPECT_TRUE(a->getRIOForJSResourceID("nope").isNone());
  EXPECT_EQ(a->getRIOForJSResourceID2("js1"), Value("A.pdf"));
  EXPECT_EQ(a->getRIOForJSResourceID2("js2"), Value("-"));
  // An unknown id gives an empty Dict while an entry without a name gives "-", so callers can tell
  // the two apart.
  EXPECT_EQ(a->getRIOForJSResourceID2("nope"), D({}));
  EXPECT_EQ(a->getLinkedResourceMap("js1", "dflt"), D({{"lnk", "x"}}));
  EXPECT_EQ(a->getLinkedResourceMap("js2", "dflt"), Value("dflt"));
  EXPECT_EQ(a->getLinkedRIO("L1"), D({{"kind", "linked"}}));
  EXPECT_THROW(a->getLinkedRIO("L9"), zyn::KeyError);
  // The function is optional when the adapter is made, but this lookup cannot do without it.
  EXPECT_THROW(GetRioDataAdapter(FirstVersion())->getRIOForJSResourceID2("js1"),
               zyn::UsageError);
}

TEST(RioDataAdapter, SecondVersion) {
  const auto a = GetRioDataAdapter(SecondVersion(), FileName);
  EXPECT_EQ(a->str(), "<RIOAdapterV2 ['ss1', 'ss2']>");
  EXPECT_EQ(a->getRIOKeyForJSResourceID("js1"), Value("ss1"));
  EXPECT_TRUE(a->getRIOKeyForJSResourceID("nope").isNone());
  EXPECT_EQ(a->getLinkedRIOKeyForJSResourceID("js2"), Value("ss2"));
  EXPECT_TRUE(a->getLinkedRIOKeyForJSResourceID("nope").isNone());
  EXPECT_EQ(a->getRIOMap(), SecondVersion().at("SS2RioMap"));
  // One map serves plain and linked entries in this version, where the first one keeps two.
  EXPECT_EQ(a->getLinkedRIOMap(), SecondVersion().at("SS2RioMap"));
  EXPECT_EQ(a->getRIOForJSResourceID("js1"), D({{"OriginalFilename", "B.pdf"}}));
  EXPECT_TRUE(a->getRIOForJSResourceID("nope").isNone());
  EXPECT_EQ(a->getRIOForJSResourceID2("js1"), Value("B.pdf"));
  EXPECT_EQ(a->getRIOForJSResourceID2("nope"), D({}));
  // The id is translated first: "js1" becomes "ss1", which has a linked map. "js2" translates to
  // "ss2", which has none, and "nope" does not translate at all; both give the default.
  EXPECT_EQ(a->getLinkedResourceMap("js1", 0), D({{"lnk", "y"}}));
  EXPECT_EQ(a->getLinkedResourceMap("js2", 0), Value(0));
  EXPECT_EQ(a->getLinkedResourceMap("nope", 0), Value(0));
  EXPECT_EQ(a->getLinkedRIO("ss2"), D({{"x", 1}}));
  // getLinkedRIO expects the translated key, so a raw resource id is not found.
  EXPECT_THROW(a->getLinkedRIO("js1"), zyn::KeyError);
  // Data that lacks its maps, or holds something else in their place.
  EXPECT_THROW(GetRioDataAdapter(Dict{})->getRIOKeyForJSResourceID("js1"), zyn::KeyError);
  EXPECT_THROW(GetRioDataAdapter(Dict{{"JS2SSMap", L({})}})->getRIOKeyForJSResourceID("js1"),
               zyn::TypeError);
  EXPECT_THROW(GetRioDataAdapter(Dict{{"JS2SSMap", D({{"js1", "ss1"}})}})
                   ->getRIOKeyForJSResourceID("js1"),
               zyn::TypeError);
}

// Two (id1, id2) pairs, 9.5 and 10.2 (text order would put 10 first), and two documents of
// 10.2 whose file names sort differently with and without case.
Dict WunFixture() {
  const Value none = D({{"Input", L({})}, {"Output", L({})}});
  return Dict{
      {"OperationWUNMap",
       D({{"op_a", D({{"Input", none},
                      {"10.2$0#0", D({{"Input", L({"r1"})}, {"Output", L({"o1"})}})},
                      {"10.2$0#1", D({{"Input", L({"r9"})}})},
                      {"10.2$1#0", D({{"Input", L({"r2"})}})},
                      {"10.2%S0F0F", none}})},
          {"op_b", D({{"Output", none}, {"9.5%S0F0B:C", none}, {"10.2~3", D({})}})}})},
      {"RIOMap", D({{"r1", D({{"OriginalFilename", "Beta.pdf"}})},
                    {"r2", D({{"OriginalFilename", "alpha.pdf"}})},
                    {"r9", D({{"OriginalFilename", "aaa.pdf"}})}})},
  };
}

TEST(NormWunMap, NumbersPairsAndDocumentsByName) {
  // Keys without a document get id1 1 and as id2 the rank of their id pair from 1, so 9.5 becomes
  // 1.1 and 10.2 becomes 1.2. Keys with a document get the rank of its name from 0, written both
  // as id2 and as document number: alpha.pdf is 0 and Beta.pdf is 1. With case counted, Beta would
  // come first. Had r9 been consulted, its name aaa.pdf would have put that document in front.
  const std::map<std::string, std::string> expected = {
      {"Input", "Input"},
      {"Output", "Output"},
      {"10.2$0#0", "1.1$1#0"},  // Beta.pdf, second without case
      {"10.2$0#1", "1.1$1#1"},  // the same document; r9 is not consulted
      {"10.2$1#0", "1.0$0#0"},  // alpha.pdf
      {"10.2%S0F0F", "1.2%S0F0F"},
      {"9.5%S0F0B:C", "1.1%S0F0B:C"},
      {"10.2~3", "1.2~3"},
  };
  EXPECT_EQ(NormWunMap(WunFixture()), expected);
  EXPECT_EQ(NormWunMap(*GetRioDataAdapter(WunFixture())), expected);

  // The same in the second version of the data.
  Dict v2 = WunFixture();
  v2.erase("RIOMap");
  // r9 is left without an entry on purpose; the map still comes out the same because that resource
  // is not needed.
  v2.set("JS2SSMap", D({{"r1", D({{"RL", "s1"}})}, {"r2", D({{"RL", "s2"}})}}));
  v2.set("SS2RioMap", D({{"s1", D({{"OriginalFilename", "Beta.pdf"}})},
                         {"s2", D({{"OriginalFilename", "alpha.pdf"}})}}));
  EXPECT_EQ(NormWunMap(v2), expected);
}

// Keys of every shape built from `numbers`, documents whose names agree without case, keys met
// again in another operation: the map is the one the rules give with the key order's own
// comparison of (id1, id2).
void ExpectTheRulesOnVariedKeys(const std::vector<std::string>& numbers) {
  std::uint32_t x = 12345;
  auto next = [&](std::uint32_t n) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x % n;
  };
  // One tail carries "$" and "#" inside a separation, where they must not turn the key into one
  // with a document.
  const std::vector<std::string> tails = {"", "%S0F0F", "%S12F1B", "~3", "~S1F0B", "#B", "#04", ":C",
                                          ":a$b#c", ";V2", "%S0F0F~S1F1F;V1#2:Cyan"};
  const std::vector<std::string> docTails = {"", "#0", "#B", ";V3", ";V1#2", ":K", "#3:x$y"};
  // Names that agree without case tie, and ties are settled by which document was named first.
  const std::vector<std::string> names = {"b.pdf", "B.PDF", "a.pdf", "C.pdf", "\xC3\x89t\xC3\xA9.pdf", "\xC3\xA9T\xC3\xA9.pdf"};
  Dict rio;
  for (std::size_t i = 0; i < names.size(); ++i) rio.set(Value("r" + std::to_string(i)), D({{"OriginalFilename", names[i]}}));
  // Kept as vectors because order matters: the first key of a document that has an input supplies
  // its name.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, Value>>>> operations(3);
  std::vector<std::string> all;
  for (std::size_t o = 0; o < operations.size(); ++o) {
    auto& [op, wuns] = operations[o];
    op = "op" + std::to_string(o);
    std::unordered_set<std::string> seen;
    std::vector<std::string> unnamed;  // document keys whose keys had no input so far
    std::unordered_set<std::string> named;
    for (int i = 0; i < 400; ++i) {
      std::string key = numbers[next(numbers.size())] + "." + numbers[next(numbers.size())];
      Value lists = D({});
      if (next(3) == 0) {
        // Document numbers come from just the first four entries, so that documents recur under
        // several keys.
        const std::string doc = numbers[next(4)];
        const char* tilde[] = {"", "~2", "~S1F0B"};
        key += (next(2) ? "%S1F0F" : "") + std::string(tilde[next(3)]) + "$" + doc +
               docTails[next(docTails.size())];
        // A repeated key has to be skipped before the bookkeeping below. Otherwise its document
        // could be marked as named by an input that is then thrown away.
        if (seen.count(key)) continue;
        // Some documents' first keys have no input; a later key gives the name.
        const std::string docKey = JSK(key).getDocumentKey().str();
        if (next(4)) {
          lists = D({{"Input", L({Value("r" + std::to_string(next(names.size())))})}});
          named.insert(docKey);
        } else if (!named.count(docKey)) {
          unnamed.push_back(docKey);
        }
      } else {
        key += tails[next(tails.size())];
      }
      if (!seen.insert(key).second) continue;
      wuns.emplace_back(key, lists);
      all.push_back(key);
    }
    // Gives a name to documents whose keys all lacked an input, since NormWunMap refuses such
    // data. The insert into named passes over documents that got a name later and those listed
    // twice, and page 9 is used because no tail above produces it.
    for (const std::string& doc : unnamed)
      if (named.insert(doc).second && seen.insert(doc + "#9").second) {
        wuns.emplace_back(doc + "#9", D({{"Input", L({Value("r" + std::to_string(next(names.size())))})}}));
        all.push_back(doc + "#9");
      }
  }
  Dict ops;
  for (const auto& [op, wuns] : operations) {
    Dict m;
    for (const auto& [k, v] : wuns) m.set(Value(k), v);
    ops.set(Value(op), Value(std::move(m)));
  }
  const Dict data{{"OperationWUNMap", Value(std::move(ops))}, {"RIOMap", Value(std::move(rio))}};

  // The rules, key by key, with the pairs ordered by the keys' own comparison.
  std::vector<JSK> pairs;
  std::vector<std::string> docs;
  std::map<std::string, std::string> docName;
  for (const auto& [op, wuns] : operations)
    for (const auto& [text, lists] : wuns) {
      const JSK k(text);
      // Reduced to the two ids, so that Compare has no other field on which it could throw.
      pairs.push_back(JSK(JSKFields{k.id1(), k.id2(), no, no, no, no, no, no, no}));
      if (!k.document()) continue;
      const std::string doc = k.getDocumentKey().str();
      const Value* in = lists.asDict().find(Value("Input"));
      // Skips a document that already has a name and a key without input, so the first input met,
      // in operation order, decides.
      if (docName.count(doc) || !in) continue;
      docName[doc] = data.at(Value("RIOMap")).asDict().at(in->items().front()).asDict().at(Value("OriginalFilename")).str();
      docs.push_back(doc);
    }
  std::stable_sort(pairs.begin(), pairs.end());
  // Merges pairs by number and not by equality, since "7.0" and "007.00" are different keys but
  // one pair. The stable sort before it has put such pairs side by side.
  pairs.erase(std::unique(pairs.begin(), pairs.end(), [](const JSK& a, const JSK& b) { return JSK::Compare(a, b) == 0; }),
              pairs.end());
  std::stable_sort(docs.begin(), docs.end(), [&](const std::string& a, const std::string& b) {
    return zyn::LowerText(docName[a]) < zyn::LowerText(docName[b]);
  });
  std::map<std::string, std::string> expected;
  bool unnamed = false;
  for (const std::string& text : all) {
    const JSK k(text);
    JSKFields f = k.fields();
    f.id1 = "1";
    if (k.document()) {
      const auto at = std::find(docs.begin(), docs.end(), k.getDocumentKey().str());
      unnamed |= at == docs.end();
      // Both fields get the position from 0, whereas the id pairs below are numbered from 1.
      f.document = f.id2 = std::to_string(at - docs.begin());
    } else {
      const auto at = std::find_if(pairs.begin(), pairs.end(),
                                   [&](const JSK& p) { return JSK::Compare(p, JSK(JSKFields{k.id1(), k.id2(), no, no, no, no, no, no, no})) == 0; });
      f.id2 = std::to_string(at - pairs.begin() + 1);
    }
    expected[text] = JSK(f).str();
  }
  // Checked before the comparison, because an unnamed document would have been given a position
  // past the end of the list and the mismatch would look like a fault in NormWunMap.
  ASSERT_FALSE(unnamed) << "every document of the fixture has a name somewhere";
  ASSERT_GT(docs.size(), 3u);
  EXPECT_EQ(NormWunMap(data), expected);
}

// The first set includes 2^64 and two 24-digit numbers that differ in the last digit alone, which
// rounding or wrapping would merge. In the second, the largest value fits an unsigned 64-bit
// number but not a signed one.
TEST(NormWunMap, AsTheKeyOrderGivesOnVariedKeys) {
  // Numbers with leading zeros and beyond 64 bits.
  ExpectTheRulesOnVariedKeys({"0", "00", "7", "007", "10", "9", "123456789012345678901234",
                              "123456789012345678901235", "18446744073709551616"});
  // Every number of 19 significant digits or fewer, the largest among them.
  ExpectTheRulesOnVariedKeys({"0", "00", "7", "007", "10", "9", "9999999999999999999",
                              "0009999999999999999998", "1000000000000000000"});
}

TEST(NormWunMap, RefusesDocumentsWithoutNameAndBadKeys) {
  Dict data = WunFixture();
  // r2 is the one input of document 10.2$1 and has lost its file name, so the refusal has to name
  // that document. r9 is gone as well, but nothing asks for it.
  data.set("RIOMap", D({{"r1", D({{"OriginalFilename", "Beta.pdf"}})}, {"r2", D({})}}));
  try {
    NormWunMap(data);
    FAIL();
  } catch (const zyn::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("10.2$1"), std::string::npos) << e.what();
  }
  data = WunFixture();
  data.at("OperationWUNMap").asDict().at("op_b").asDict().set("10.x", D({}));
  EXPECT_THROW(NormWunMap(data), zyn::ValueError);
  // Without parsed keys only the fixed two remain.
  const Dict bare{{"OperationWUNMap", D({{"op", D({{"Input", D({})}})}})}, {"RIOMap", D({})}};
  // The two fixed keys appear only when the data holds them: "Output" is absent here and so is
  // missing from the result.
  EXPECT_EQ(NormWunMap(bare), (std::map<std::string, std::string>{{"Input", "Input"}}));
}

}  // namespace
