// Rendering of messages: plural choice, placeholders, parameter kinds, sub-messages,
// length units in both measurement systems.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/TNKString.h"
#include "trmsg_records.h"
#include "xml/TranslatedMessage.h"

namespace {

using trmsg::MeasureScope;
using trmsg::Record;

// One row of the table: a label, a function that writes the record, and the text it must render
// to.
struct RenderCase {
  const char* what;
  std::function<void(Record&)> build;
  std::u16string expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of RenderCase. It makes a failing row show its label instead of a dump of its bytes.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.what; }

class Renders : public testing::TestWithParam<RenderCase> {};

TEST_P(Renders, OnAMetricMachine) {
  // The scope must outlive the rendering below, since rows with a length placeholder depend on the
  // measurement system.
  MeasureScope metric(false);
  Record r;
  GetParam().build(r);
  EXPECT_EQ(TrMsgSubstituteString(r.Data()), GetParam().expected);
}

// A plural is split at its first bar: a first parameter equal to 1 picks the left part, any other
// count here the whole rest, so "a|b|c" with 2 gives "b|c". Placeholders are replaced only if the
// message has parameters. "%^x^%" therefore stays as it is with none, while an unknown name
// vanishes once there is one. An opening without a proper "^%" stays as plain text.
const RenderCase kRenderCases[] = {
    {"string record keeps placeholders",
     [](Record& r) { r.String(12, u"Keep %^x^% as is"); }, u"Keep %^x^% as is"},
    {"plural count 1", [](Record& r) { r.Plural(u"One file|%^n^% files", 1).ParamSigned("n", 1); },
     u"One file"},
    {"plural count 3", [](Record& r) { r.Plural(u"One file|%^n^% files", 1).ParamSigned("n", 3); },
     u"3 files"},
    {"plural count 0", [](Record& r) { r.Plural(u"One file|%^n^% files", 1).ParamSigned("n", 0); },
     u"0 files"},
    {"plural with two bars, count 2",
     [](Record& r) { r.Plural(u"a|b|c", 1).ParamSigned("n", 2); }, u"b|c"},
    {"plural with two bars, count 1",
     [](Record& r) { r.Plural(u"a|b|c", 1).ParamSigned("n", 1); }, u"a"},
    {"plural count unsigned 1",
     [](Record& r) { r.Plural(u"one|many", 1).ParamUnsigned("n", 1); }, u"one"},
    {"plural count unsigned all ones reads as -1",
     [](Record& r) { r.Plural(u"one|many", 1).ParamUnsigned("n", 0xFFFFFFFFu); }, u"many"},
    {"plural count taken from the first parameter only",
     [](Record& r) { r.Plural(u"one|many", 2).ParamSigned("a", 5).ParamSigned("n", 1); },
     u"many"},
    {"empty plural text renders empty", [](Record& r) { r.Plural(u"", 0); }, u""},
    {"length placeholder",
     [](Record& r) { r.Message(u"Free: %^x:mm^%", 1).ParamDouble("x", 10.0).SubMessages(0); },
     u"Free: 10 mm"},
    {"double integral", [](Record& r) { r.Message(u"%^x^%", 1).ParamDouble("x", 10.0).SubMessages(0); },
     u"10"},
    {"double one decimal",
     [](Record& r) { r.Message(u"%^x^%", 1).ParamDouble("x", 2.5).SubMessages(0); }, u"2.5"},
    {"double rounded to two decimals",
     [](Record& r) { r.Message(u"%^x^%", 1).ParamDouble("x", 1.256).SubMessages(0); }, u"1.26"},
    {"negative integer",
     [](Record& r) { r.Message(u"[%^i^%]", 1).ParamSigned("i", -1234567).SubMessages(0); },
     u"[-1234567]"},
    {"largest unsigned",
     [](Record& r) { r.Message(u"%^u^%", 1).ParamUnsigned("u", 4294967295u).SubMessages(0); },
     u"4294967295"},
    {"unknown name disappears",
     [](Record& r) { r.Message(u"%^y^% left", 1).ParamSigned("z", 1).SubMessages(0); }, u" left"},
    {"lone percent stays",
     [](Record& r) { r.Message(u"100% done", 1).ParamSigned("z", 1).SubMessages(0); },
     u"100% done"},
    {"opening without a closing caret stays",
     [](Record& r) { r.Message(u"%^a%b^%", 1).ParamSigned("a", 1).SubMessages(0); }, u"%^a%b^%"},
    {"percent caret percent stays",
     [](Record& r) { r.Message(u"x%^%y", 1).ParamSigned("", 1).SubMessages(0); }, u"x%^%y"},
    {"opening at the end stays",
     [](Record& r) { r.Message(u"50%^", 1).ParamSigned("a", 1).SubMessages(0); }, u"50%^"},
    {"empty name reaches an unnamed parameter",
     [](Record& r) { r.Message(u"<%^^%>", 1).ParamSigned("", 7).SubMessages(0); }, u"<7>"},
    {"adjacent placeholders",
     [](Record& r) {
       // The percent sign that closes the first placeholder is used up, so the next one opens the
       // second placeholder.
       r.Message(u"%^a^%%^b^%", 2).ParamSigned("a", 1).ParamSigned("b", 2).SubMessages(0);
     },
     u"12"},
    {"first parameter of a name wins",
     [](Record& r) {
       // Duplicate names are allowed in a record, and the lookup takes the earliest match.
       r.Message(u"%^a^%", 2).ParamSigned("a", 1).ParamSigned("a", 2).SubMessages(0);
     },
     u"1"},
    {"name ends at the first colon",
     [](Record& r) { r.Message(u"[%^n:x^%]", 1).ParamSigned("n:x", 5).SubMessages(0); }, u"[]"},
    {"no parameters keeps placeholders",
     [](Record& r) { r.Message(u"%^x^% and 100%", 0).SubMessages(0); }, u"%^x^% and 100%"},
    {"string parameter",
     [](Record& r) { r.Message(u"Press %^s^%.", 1).ParamString("s", 17, u"Cancel").SubMessages(0); },
     u"Press Cancel."},
    {"string parameter ignores a format",
     [](Record& r) { r.Message(u"%^s:mm#2^%", 1).ParamString("s", 0, u"abc").SubMessages(0); },
     u"abc"},
    {"inserted text is not scanned again",
     [](Record& r) {
       // Parameter a exists and would give 1, so the unchanged "%^a^%" shows that scanning goes on
       // after the inserted text, not inside it.
       r.Message(u"%^s^%", 2).ParamString("s", 0, u"%^a^%").ParamSigned("a", 1).SubMessages(0);
     },
     u"%^a^%"},
    {"nested message with its own parameters and sub-messages",
     [](Record& r) {
       // The mm format has no effect on a message parameter. The nested record must follow at
       // once, because ParamMessage has written only the name.
       r.Message(u"Error: %^m:mm^%!", 1).ParamMessage("m");
       // The name k is looked up in the nested message's own parameters, and " waiting" is
       // appended to the nested text before that goes into the outer one, ahead of the "!".
       r.Message(u"%^k^% jobs", 1).ParamSigned("k", 4).SubMessages(1).String(0, u" waiting");
       r.SubMessages(0);
     },
     u"Error: 4 jobs waiting!"},
    {"nested plural message",
     [](Record& r) {
       r.Message(u"(%^m^%)", 1).ParamMessage("m");
       // A plural record carries no sub-message count, so the zero written next belongs to the
       // outer message.
       r.Plural(u"one page|%^p^% pages", 1).ParamUnsigned("p", 2);
       r.SubMessages(0);
     },
     u"(2 pages)"},
    {"sub-messages appended without separator",
     [](Record& r) {
       // Sub-messages are rendered in record order, each with its own parameters: "Head", then
       // "A1", then "B".
       r.Message(u"Head", 0).SubMessages(2);
       r.Message(u"A%^n^%", 1).ParamSigned("n", 1).SubMessages(0);
       r.String(3, u"B");
     },
     u"HeadA1B"},
    {"empty text still renders its sub-messages",
     [](Record& r) { r.Message(u"", 0).SubMessages(1).String(0, u"only"); }, u"only"},
    {"text outside ASCII passes",
     [](Record& r) { r.Message(u"Größe: %^x^% €", 1).ParamSigned("x", 3).SubMessages(0); },
     u"Größe: 3 €"},
};

INSTANTIATE_TEST_SUITE_P(Table, Renders, testing::ValuesIn(kRenderCases));

// Length conversion: value, format, the text on a metric and on a U.S. machine.
struct LengthCase {
  // The length in the source unit, which is the first known unit in the format.
  double value;
  // The part of the placeholder after the colon: unit names separated by semicolons, each with an
  // optional "#" and number of decimals. A leading underscore leaves the unit out of the result.
  const char* format;
  std::u16string metric;
  std::u16string us;
};

// The first known unit says what the value is measured in. The result uses the first listed unit
// that belongs to the user's system, which may be the source itself, or else mm or inches. For
// example, 72 with "pt;mm#2;in#3" is one inch, so it gives 25.4 mm or 1 inch, and 100 with "in;m"
// is 2.54 m, shown as 2.5 m.
TEST(TranslatedMessageLength, ConvertsByTheUsersMeasurementSystem) {
  const std::vector<LengthCase> cases = {
      {10, "mm", u"10 mm", u"0.39 \""},
      {10, "_mm", u"10", u"0.39"},
      {72, "pt;mm#2;in#3", u"25.4 mm", u"1 \""},
      {100, "in;m", u"2.5 m", u"100 \""},
      // A source of neither system goes to the default unit of the user's system.
      {72, "pt", u"25.4 mm", u"1 \""},
      {1, "in;none", u"72", u"1 \""},
      {1000, "micron;mm#3", u"1000 micron", u"0.04 \""},
      {1000, "mils;micron;mm#3", u"25400 micron", u"1000 mils"},
      {2, "ft;cm", u"61 cm", u"2 feet"},
      {25.4, "mm;ft", u"25.4 mm", u"0.1 feet"},
      {1, "mm;mils", u"1 mm", u"39 mils"},
      // Names outside the table are neither source nor target.
      {10, "xx;mm", u"10 mm", u"0.39 \""},
      // Precision: its own, else the unit's; an unreadable one counts as none.
      {1.234, "mm#2", u"1.23 mm", u"0.05 \""},
      {1.234, "mm#x", u"1.2 mm", u"0.05 \""},
      {1.5, "mm#0", u"2 mm", u"0.06 \""},
      {1, "mm#100", u"1 mm", u"0.04 \""},
      // No known unit at all: the plain number.
      {7.25, "furlong", u"7.25", u"7.25"},
      {7.25, "_", u"7.25", u"7.25"},
  };
  for (bool us : {false, true}) {
    // A new scope for each pass switches the system and restores the previous one before the next
    // pass begins.
    MeasureScope scope(us);
    for (const LengthCase& c : cases) {
      Record r;
      // The format is widened character by character, which is correct only for ASCII. A row with
      // "in;m" becomes the text "%^v:in;m^%".
      r.Message(u"%^v:" + std::u16string(c.format, c.format + strlen(c.format)) + u"^%", 1)
          .ParamDouble("v", c.value)
          .SubMessages(0);
      EXPECT_EQ(TrMsgSubstituteString(r.Data()), us ? c.us : c.metric)
          << c.value << " " << c.format << (us ? " on U.S." : " on metric");
    }
  }
}

TEST(TranslatedMessageLength, IntegerKindsConvertToo) {
  MeasureScope metric(false);
  Record r;
  // -72 points are -1 inch, so -25.4 mm. For b, 2 inches become 50.8 mm, and the underscore stands
  // before the source unit yet hides the unit of the result.
  r.Message(u"%^a:pt^%, %^b:_in;mm^%", 2).ParamSigned("a", -72).ParamUnsigned("b", 2).SubMessages(0);
  EXPECT_EQ(TrMsgSubstituteString(r.Data()), u"-25.4 mm, 50.8");
}

TEST(TranslatedMessageLength, UnitsUseTheFirstKnownNameExactly) {
  MeasureScope metric(false);
  // "MM" and "mm " are not units; the match is exact.
  Record r;
  // Only "in" is recognised, so 1 is read as an inch and converted to the metric default. Had "MM"
  // been accepted as millimetres, the result would be "1 mm".
  r.Message(u"%^v:MM;mm ;in^%", 1).ParamDouble("v", 1).SubMessages(0);
  EXPECT_EQ(TrMsgSubstituteString(r.Data()), u"25.4 mm");
}

// Translator and observer: the library passes neither, but the renderer honours both.
class FakeTranslator : public TranslatedString::Translator {
 public:
  // The renderer asks for unit names here as well as for message texts. The word "inch" replaces
  // the default quote mark, and other ids come back wrapped with their default text, which shows
  // in the result which texts passed through.
  TNK::WString Text(int32_t id, const TNK::WString& defaultText) const override {
    if (id == 17661) return u"inch";
    return u"<" + TNK::String::FromInt(id) + u":" + defaultText + u">";
  }
  // This contradicts the metric scope set in the test, so a result in inches proves that the
  // translator's answer goes before the machine's setting.
  bool UsesUSMeasure() const override { return true; }
  // The classic locale is returned whatever name is asked for, which keeps number formatting the
  // same on every machine.
  const TNK::Locale& LocaleFor(const std::string&) const override {
    return TNK::LocaleSnapshot::Classic();
  }
};

class Recorder : public TranslatedMessage::Observer {
 public:
  // Each call is kept as "name=text" in the order of arrival, with the text as it was inserted,
  // unit included.
  void Replaced(const std::string& name, const TNK::WString& text) override {
    seen.push_back(name + "=" + TNK::String::ToACP(text));
  }
  std::vector<std::string> seen;
};

TEST(TranslatedMessageTranslator, SuppliesTextsUnitsAndMeasure) {
  MeasureScope metric(false);
  Record r;
  // The count is 2 and the id 9. The text names a third parameter that the record does not have,
  // to show what happens to it when an observer is present.
  r.Message(u"%^w:mm^% %^s^% %^missing^%", 2, 9)
      .ParamDouble("w", 25.4)
      .ParamString("s", 0, u"plain")
      .SubMessages(0);
  TranslatedMessage message;
  message.fromData(r.Data());
  FakeTranslator translator;
  Recorder recorder;
  // Id 9 is translated; its text keeps the placeholders, which are then replaced.
  EXPECT_EQ(message.substitute(&translator, &recorder), u"<9:1 inch plain >");
  // The missing parameter leaves nothing in the text and is not reported. The string s has id 0
  // and comes out as "plain" without the translator's brackets, so id 0 is not looked up.
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"w=1 inch", "s=plain"}));
  // Without a translator the defaults and the machine's system hold.
  EXPECT_EQ(message.substitute(), u"25.4 mm plain ");
}

}  // namespace
