/*
 * Checks that values dumped to text, loaded back, cached in files and held in the helper
 * containers behave to the byte. The dump tests pair a value with its exact text, and most also
 * load that text, so writer and loader have to agree. The file cache tests drive one dictionary
 * through changes and read the file between steps to see when it is written. Those tests share an
 * output directory but use different file names. The range and dictionary tests compare the
 * printed form after a sequence of calls, so the order of calls within a test matters.
 */
#include "support/core/DictUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/core/Logger.h"

namespace zyn {
namespace {

// The names passed in differ from test to test, so no test reads a file that another one wrote.
// Files stay behind after a run, which is why tests that must start without one remove it first.
std::string OutPath(const std::string& name) {
  return std::string(ZYN_TEST_OUTPUT_DIR) + "/dictutil_" + name;
}

// Binary mode keeps line ends as they are on disk. A file that can't be opened reads as an empty
// text, so tests for absence check the stream state instead of calling this.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const std::string& path, const std::string& data) {
  // The temporary stream closes at the end of the statement, so the data is on disk before the
  // caller opens the file again.
  std::ofstream(path, std::ios::binary) << data;
}

// The keys are listed out of sorted order, so the expected dump shows the sorting. The value mixes
// a nested list, a nested dict, a tuple and a text with a backslash, which take different layouts.
Value ExampleDict() {
  Dict reg{{"Registration_Info_Country", "BE"}};
  return Value(Dict{{"Last_State", "Registered"},
                    {"Download_Location", "D:\\Downloads"},
                    {"Download_Items", Value(List{"a", 2})},
                    {"Registration_Info", Value(reg)},
                    {"T", Value::tuple({1})}});
}

TEST(DumpWriter, ExampleByteForByte) {
  // A list or dict under a key opens on its own line at the key's indentation, while the tuple
  // stays behind its key. The backslash in the download path selects the raw form.
  const std::string expected =
      "#Py3\n"
      "\n"
      "{\n"
      "\t'Download_Items':\n"
      "\t[\n"
      "\t\t'a',\n"
      "\t\t2,\n"
      "\t],\n"
      "\t'Download_Location': r'D:\\Downloads',\n"
      "\t'Last_State': 'Registered',\n"
      "\t'Registration_Info':\n"
      "\t{\n"
      "\t\t'Registration_Info_Country': 'BE',\n"
      "\t},\n"
      "\t'T': (1,),\n"
      "}";
  EXPECT_EQ(dumpToString(ExampleDict()), expected);
  EXPECT_EQ(dumpToBytes(ExampleDict()).data, expected);
  // The loaded dict has its keys in sorted order and ExampleDict does not, so this holds only if
  // equality ignores key order.
  EXPECT_EQ(loadFromString(expected), ExampleDict());
}

TEST(DumpWriter, LayoutOfEmptyNestedAndScalarValues) {
  // A list or dict at the top puts an empty line after the mark; a scalar or a tuple follows it
  // directly. The byte string is built with an explicit length because its first byte is NUL,
  // which would otherwise end it.
  const struct {
    Value v;
    const char* text;
  } cases[] = {
      {Value(Dict{}), "#Py3\n\n{\n}"},
      {Value(List{}), "#Py3\n\n[\n]"},
      {Value("x"), "#Py3\n'x'"},
      {Value(2.5), "#Py3\n2.5"},
      {Value::tuple({}), "#Py3\n()"},
      // A list inside a list starts with an empty line; a dict inside a tuple at the margin.
      {Value(List{Value(List{1}), Value::tuple({Value(Dict{{"k", true}}), 1e-05})}),
       "#Py3\n\n[\n\n\t[\n\t\t1,\n\t],\n\t(\n{\n\t'k': True,\n}, 1e-05),\n]"},
      {Value(Dict{{"d", Value(DateTime{2020, 1, 2, 3, 4, 0, 0})},
                  {"b", Value(Bytes(std::string("\x00z\t", 3)))},
                  {"n", Value()},
                  {"i", -7},
                  {"f", 50.0}}),
       "#Py3\n\n{\n\t'b': b'\\x00z\\t',\n\t'd': datetime.datetime(2020, 1, 2, 3, 4),\n"
       "\t'f': 50.0,\n\t'i': -7,\n\t'n': None,\n}"},
      // Keys sort in code-point order and are never raw.
      {Value(Dict{{"b", 1}, {"a\\b", 2}, {"B", 3}}),
       "#Py3\n\n{\n\t'B': 3,\n\t'a\\\\b': 2,\n\t'b': 1,\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dumpToString(c.v), c.text);
    EXPECT_EQ(loadFromString(c.text), c.v) << c.text;
  }
}

TEST(DumpWriter, FormatsAndOptions) {
  Value v(Dict{{"p", "C:\\temp"}, {"l", Value(List{1})}});
  // With the second argument false, the path is written quoted with doubled backslashes instead of
  // raw.
  EXPECT_EQ(dumpToString(v, false), "#Py3\n\n{\n\t'l':\n\t[\n\t\t1,\n\t],\n\t'p': 'C:\\\\temp',\n}");
  // The third argument leaves out the mark line, but the empty line before the top-level dict
  // remains.
  EXPECT_EQ(dumpToString(v, true, true), "\n{\n\t'l':\n\t[\n\t\t1,\n\t],\n\t'p': r'C:\\temp',\n}");
  std::string out;
  // Format 0 writes one line with no raw texts and keeps insertion order, so 'p' comes before 'l'.
  dump(v, out, 0);
  EXPECT_EQ(out, "#Py3\n{'p': 'C:\\\\temp', 'l': [1]}");
  // Sorting needs keys that can be compared, and a text and an integer can't be.
  EXPECT_THROW(dumpToString(Value(Dict{{"a", 1}, {2, 1}})), TypeError);
  // NaN and infinity have no literal that the loader could read back, so the writer refuses them
  // even inside a container.
  EXPECT_THROW(dumpToString(Value(List{std::nan("")})), ValueError);
  EXPECT_THROW(dumpToString(Value(Dict{{"x", HUGE_VAL}})), ValueError);
}

TEST(DumpWriter, RawOrQuotedStringRule) {
  // One character over the limit for the raw form. The case with 254 letters after the backslash
  // has 255 characters and is still raw.
  const std::string longText = "\\" + std::string(255, 'a');  // 256 characters
  const struct {
    std::string text;
    // Raw form needs a backslash in the text, fewer than 256 characters, and content that survives
    // without escapes. A trailing backslash rules it out because it would escape the closing
    // quote. A single quote in the text switches the delimiter to double quotes, in raw form too.
    std::string literal;
  } cases[] = {
      {"C:\\temp", "r'C:\\temp'"},
      {"plain", "'plain'"},
      {std::string(254, 'a') + "\\", "'" + std::string(254, 'a') + "\\\\'"},
      {longText, "'\\\\" + std::string(255, 'a') + "'"},
      {"\\" + std::string(254, 'a'), "r'\\" + std::string(254, 'a') + "'"},
      {"a\\b\nc", "'a\\\\b\\nc'"},
      {"ends\\", "'ends\\\\'"},
      {"it's", "\"it's\""},
      {"it's C:\\x", "r\"it's C:\\x\""},
      {"caf\xc3\xa9\\x", "r'caf\xc3\xa9\\x'"},
      // These would not read back from the raw form: quoted instead.
      {"a\\b\tc", "'a\\\\b\\tc'"},
      {"a\\b\rc", "'a\\\\b\\rc'"},
      {"both ' and \" \\", "'both \\' and \" \\\\'"},
      {"ctl\\\x01", "'ctl\\\\\\x01'"},
  };
  StringDumpFormatter f;
  for (const auto& c : cases) {
    EXPECT_EQ(f.formatString(c.text), c.literal) << c.text;
    EXPECT_EQ(loadFromString("#Py3\n" + c.literal), Value(c.text)) << c.literal;
  }
}

TEST(DumpLoader, LiteralSubset) {
  const struct {
    const char* text;
    Value v;
  } cases[] = {
      {"#Py3\n{'a': 1, 'b': [1, 2,], }", Value(Dict{{"a", 1}, {"b", Value(List{1, 2})}})},
      {"  # comment\n [ ] ", Value(List{})},
      {"(1, 2,)", Value::tuple({1, 2})},
      {"(1,)", Value::tuple({1})},
      {"()", Value::tuple({})},
      {"u'x\\u00e9\\U0001F600\\101\\x41\\n'", Value("x\xc3\xa9\xf0\x9f\x98\x80" "AA\n")},
      {"'a\\qb\\\nc'", Value("a\\qbc")},
      {"[\"dq'\"]", Value(List{"dq'"})},
      {"r'a\\'b'", Value("a\\'b")},
      {"b'\\x00\\xff\\u1234'", Value(Bytes(std::string("\x00\xff\\u1234", 8)))},
      {"Rb'\\n'", Value(Bytes("\\n"))},
      {"br'\\n'", Value(Bytes("\\n"))},
      {"[-5, +3, 1.5, -.5, 1e3, 2E-2, 1.]", Value(List{-5, 3, 1.5, -0.5, 1000.0, 0.02, 1.0})},
      {"[True, False, None]", Value(List{true, false, Value()})},
      {"datetime.datetime(2010, 5, 3)", Value(DateTime{2010, 5, 3, 0, 0, 0, 0})},
      {"datetime.datetime(2010, 5, 3, 9, 0, 1, 2,)", Value(DateTime{2010, 5, 3, 9, 0, 1, 2})},
      {"{(1, 'a'): 'tuple key', 2.5: 'r', None: 0}",
       Value(Dict{{Value::tuple({1, "a"}), "tuple key"}, {2.5, "r"}, {Value(), 0}})},
  };
  for (const auto& c : cases) EXPECT_EQ(loadFromString(c.text), c.v) << c.text;
}

TEST(DumpLoader, LoadErrorsNameThePositionAndRunNothing) {
  // Besides calls and operators, this covers keys that hold a list (directly or within a tuple), a
  // parenthesised value without a comma, a lone surrogate, non-ASCII characters in a byte string,
  // an integer beyond 64 bits and text left over after a complete value.
  const char* bad[] = {
      "__import__('os').system('echo hi')",
      "os.system('x')",
      "{'a': open('f')}",
      "datetime.datetime.now()",
      "datetime.datetime(2010, 1)",
      "datetime.datetime(2010, 13, 1)",
      "[1, 2",
      "{'a' 1}",
      "{[1]: 2}",
      "{(1, [2]): 3}",
      "(1)",
      "'unterminated",
      "'line\nend'",
      "'\\x4'",
      "'\\ud800'",
      "b'\xc3\xa9'",
      "99999999999999999999",
      "1 2",
      "1abc",
      "[1] + [2]",
      "",
  };
  for (const char* text : bad) EXPECT_THROW(loadFromString(text), LoadError) << text;
  try {
    // Lines and columns count from 1, the mark line is included, and a tab is one column: tab,
    // 'a', colon and space fill columns 1 to 6, so foo starts at 7.
    loadFromString("#Py3\n{\n\t'a': foo,\n}");
    FAIL();
  } catch (const LoadError& e) {
    EXPECT_STREQ(e.what(), "load error at line 3, column 7: 'foo' is not a literal");
  }
  // The brackets balance, so depth alone is the reason to refuse this text. It has to end in an
  // exception, not in exhausted stack.
  EXPECT_THROW(loadFromString(std::string(1000, '[') + std::string(1000, ']')), LoadError);
}

// The message of the LoadError that text gives, or "" when it loads.
std::string LoadErrorOf(const std::string& text) {
  // Other exception types pass through, so a test fails if the loader throws something else.
  try {
    loadFromString(text);
  } catch (const LoadError& e) {
    return e.what();
  }
  return "";
}

bool EndsWithText(const std::string& s, const std::string& tail) {
  // The size test has to come first, since the unsigned subtraction would wrap for a text shorter
  // than the tail. Callers compare the end because the message begins with a position that depends
  // on the input.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(DumpLoader, DateTimeCallsCountAsNesting) {
  const std::string call = "datetime.datetime(2010, 5, 3)";
  // The call is one level: inside limit - 1 lists it loads, inside limit lists it does not.
  const int inner = kMaxLoadNesting - 1;
  Value v = loadFromString(std::string(inner, '[') + call + std::string(inner, ']'));
  for (int i = 0; i < inner; ++i) {
    ASSERT_TRUE(v.isList());
    // The item gets a value of its own before v is replaced, so the assignment doesn't depend on
    // something v holds.
    Value next = v.items().at(0);
    v = next;
  }
  EXPECT_EQ(v, Value(DateTime{2010, 5, 3, 0, 0, 0, 0}));
  const int over = kMaxLoadNesting;
  EXPECT_TRUE(EndsWithText(LoadErrorOf(std::string(over, '[') + call + std::string(over, ']')),
                       ": nesting too deep"));
  // Calls nested in calls are refused by depth before their type is looked at.
  std::string calls;
  // These calls are not closed either, so the expected message also shows that the depth check
  // fires before the loader reaches the end of the text.
  for (int i = 0; i < kMaxLoadNesting + 1; ++i) calls += "datetime.datetime(";
  EXPECT_TRUE(EndsWithText(LoadErrorOf(calls), ": nesting too deep"));
}

TEST(FileBasedDictTest, DeeplyNestedDateTimeCallsAreALoadError) {
  // 20,000 nested calls (360 KB) once exhausted the stack.
  std::string text = "{'a': ";
  for (int i = 0; i < 20000; ++i) text += "datetime.datetime(";
  text += std::string(20000, ')') + "}";
  const std::string path = OutPath("cache_deep.txt");
  WriteText(path, text);
  try {
    FileBasedDict d(path);
    FAIL() << "loaded";
  } catch (const LoadError& e) {
    EXPECT_TRUE(EndsWithText(e.what(), ": nesting too deep")) << e.what();
  }
}

TEST(DumpLoader, OlderDumpFixUps) {
  // Leading zeros of old date-times, "ur'" texts, the empty-tuple form of current dumps.
  EXPECT_EQ(loadFromString("{'d': datetime.datetime(2010, 05, 03, 09, 00)}"),
            Value(Dict{{"d", Value(DateTime{2010, 5, 3, 9, 0, 0, 0})}}));
  // The prefix is recognised after a space and after a tab, and the text stays raw: the
  // backslashes come through unchanged.
  EXPECT_EQ(loadFromString("{\n\t'p': ur'C:\\x',\n\t'q':\tur'D:\\y', 'r': ur'E:\\z'}"),
            Value(Dict{{"p", "C:\\x"}, {"q", "D:\\y"}, {"r", "E:\\z"}}));
  EXPECT_EQ(loadFromString("#Py3\n[(,),]"), Value(List{Value::tuple({})}));
  // A current dump gets no older-dump fix-ups: the zero-padded field stays as written.
  EXPECT_EQ(loadFromString("#Py3\n[', 05']"), Value(List{", 05"}));
  // Without the mark, the fix-up works on the text before it is parsed, so it reaches into quoted
  // strings too: ', 05' loads as ', 5'.
  EXPECT_EQ(loadFromString("[', 05', datetime.datetime(2001, 1, 1)]"),
            Value(List{", 5", Value(DateTime{2001, 1, 1})}));
  // A whole dump stored as a quoted byte string.
  EXPECT_EQ(loadFromString("\"{'a': 'caf\\xc3\\xa9'}\""), Value(Dict{{"a", "caf\xc3\xa9"}}));
  // Called directly, the conversion also strips white space around the whole text.
  EXPECT_EQ(Py2ToPy3String("  {'a': ur'x'}\n"), "{'a': r'x'}");
}

TEST(DumpLoader, BytesEntryHandlesMarkAndByteLiterals) {
  const std::string text = dumpToString(ExampleDict());
  EXPECT_EQ(loadFromBytes("\xEF\xBB\xBF" + text), ExampleDict());
  // The byte order mark is removed only on the bytes route; in a string it is an unexpected
  // character.
  EXPECT_THROW(loadFromString("\xEF\xBB\xBF" + text), LoadError);
  EXPECT_EQ(loadFromBytes(text), ExampleDict());
  // Dense in \x escapes: the data is one byte string.
  EXPECT_EQ(loadFromBytes("\"\\x01\\x02\\xff\""), Value(Bytes("\x01\x02\xff")));
  // Sparse: an older dump stored as a quoted byte string.
  EXPECT_EQ(loadFromBytes("\"[1, 'a\\x41']\""), Value(List{1, "aA"}));
  // The lone byte is not valid UTF-8, so decoding fails before there is any text to parse.
  EXPECT_THROW(loadFromBytes("'\xff'"), ValueError);
}

TEST(DumpFiles, RoundTripThroughFileAndStream) {
  const std::string path = OutPath("prefs.txt");
  dumpToFile(path, ExampleDict());
  EXPECT_EQ(ReadText(path), dumpToString(ExampleDict()));
  EXPECT_EQ(loadFromFile(path), ExampleDict());
  std::istringstream in("#Py3\n[1]");
  EXPECT_EQ(load(in), Value(List{1}));
  // A plain load needs the file to exist, whereas FileBasedDict starts empty when it is missing.
  EXPECT_THROW(loadFromFile(OutPath("missing.txt")), OSError);
}

TEST(FileBasedDictTest, QuotaFlushesAfterEveryThirdChangeAndOnRelease) {
  const std::string path = OutPath("cache3.txt");
  // The constructor loads an existing file, so one left from an earlier run would change the
  // contents.
  std::remove(path.c_str());
  {
    FileBasedDict d(path, 3);
    d.set("a", 1);
    d.set("b", 2);
    // The stream fails to open, which shows that two changes have written nothing yet.
    EXPECT_FALSE(std::ifstream(path).good());
    d.set("a", 1);  // equal value: still a change
    EXPECT_EQ(ReadText(path), "#Py3\n\n{\n\t'a': 1,\n\t'b': 2,\n}");
    d.set("c", 3);
    d.erase("b");
    // A failed erase is not counted. Setting "c" and erasing "b" make two changes, so the file
    // still shows the earlier state until "d" brings the third.
    EXPECT_THROW(d.erase("b"), KeyError);
    EXPECT_EQ(ReadText(path), "#Py3\n\n{\n\t'a': 1,\n\t'b': 2,\n}");
    d.set("d", 4);
    EXPECT_EQ(ReadText(path), "#Py3\n\n{\n\t'a': 1,\n\t'c': 3,\n\t'd': 4,\n}");
    // One pending change, below the quota, which the end of the scope has to write.
    d.set("e", 5);
  }
  EXPECT_EQ(ReadText(path), "#Py3\n\n{\n\t'a': 1,\n\t'c': 3,\n\t'd': 4,\n\t'e': 5,\n}");
  FileBasedDict again(path);
  EXPECT_EQ(again.size(), 4u);
  EXPECT_EQ(again["e"], Value(5));
  EXPECT_THROW(again["zz"], KeyError);
}

TEST(FileBasedDictTest, QuotaZeroWritesOnlyOnFlushClearAndRelease) {
  const std::string path = OutPath("cache0.txt");
  std::remove(path.c_str());
  {
    FileBasedDict d(path, 0);
    for (int i = 0; i < 250; ++i) d.set(std::to_string(i), i);
    d.update(Dict{{"x", 1}});
    EXPECT_FALSE(std::ifstream(path).good());
    d.flush();
    // The 250 numbered keys plus "x" from the update.
    EXPECT_EQ(loadFromFile(path).asDict().size(), 251u);
    // Unlike set and update here, clear writes at once even with quota 0.
    d.clear();
    EXPECT_EQ(ReadText(path), "#Py3\n\n{\n}");
    d.set("k", "v");
  }
  EXPECT_EQ(ReadText(path), "#Py3\n\n{\n\t'k': 'v',\n}");
}

TEST(FileBasedDictTest, UpdateGetAndSetdefaultCount) {
  const std::string path = OutPath("cache_update.txt");
  std::remove(path.c_str());
  FileBasedDict d(path, 2);
  d.update(Dict{{"a", 1}, {"b", 2}});  // 2 changes: not above the quota
  EXPECT_FALSE(std::ifstream(path).good());
  // The key exists, so its value 1 is returned and 9 ignored, yet the call still counts as a
  // change and doesn't flush by itself.
  EXPECT_EQ(d.setdefault("a", 9), Value(1));
  EXPECT_EQ(d.changeCount(), 3);
  // Even an empty update checks the count. Update flushes when the count is above the quota, while
  // set flushes on reaching it.
  d.update(Dict{});
  EXPECT_EQ(d.changeCount(), 0);  // 3 > 2: flushed
  int calls = 0;
  auto proc = [&](const List& args) {
    ++calls;
    return Value(Value(args).repr());
  };
  // Without explicit arguments the callback receives a list holding the key. The repeated Get
  // finds the stored result and neither calls it nor counts a change.
  EXPECT_EQ(d.Get("k", proc), Value("['k']"));
  EXPECT_EQ(d.Get("k", proc), Value("['k']"));
  // Explicit arguments replace the key in the list, so "m" doesn't appear in the result.
  EXPECT_EQ(d.Get("m", proc, List{1, 2}), Value("[1, 2]"));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(d.changeCount(), 0);  // the second Get's set reached the quota
}

TEST(FileBasedDictTest, BadFilesFailConstructionAndStayUntouched) {
  const std::string path = OutPath("cache_bad.txt");
  WriteText(path, "#Py3\n[1, 2]");
  // The text is a valid literal, but its top level is a list and not a dict.
  EXPECT_THROW(FileBasedDict d(path), LoadError);
  WriteText(path, "{'a': exec('x')}");
  EXPECT_THROW(FileBasedDict d(path), LoadError);
  // A constructor that throws leaves no object to destroy, so no flush on release can overwrite
  // the file.
  EXPECT_EQ(ReadText(path), "{'a': exec('x')}");
  WriteText(path, "");
  FileBasedDict empty(path);
  EXPECT_EQ(empty.size(), 0u);
}

TEST(FileBasedDictTest, LogNotices) {
  const std::string path = OutPath("cache_log.txt");
  WriteText(path, "#Py3\n{'a': 1, 'b': 2}");
  auto out = std::make_shared<MemoryTextStream>();
  SetStdOut(out);
  {
    FileBasedDict d(path, 100, true);
    // One change stays far below the quota of 100, so the single flush notice comes from the
    // release. The scope therefore has to end before the output is restored.
    d.set("c", 3);
  }
  RestoreStdIO();
  const std::string text = out->text();
  const std::string first = "Filled Cache from " + path + " with 2 entries (";
  EXPECT_EQ(text.substr(0, first.size()), first);
  // The elapsed time varies from run to run, so the text is compared up to the opening bracket and
  // again from the unit onwards.
  const auto end = text.find(" s)\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(text.substr(end), " s)\nFlush Cache to " + path + " with 3 entries\n");
}

TEST(IntegerXRangeTest, ParsingAppendingAndText) {
  IntegerXRange r("1~3, 5");
  EXPECT_EQ(r.runs(), (std::vector<IntegerXRange::Run>{{1, 3}, {5, 5}}));
  IntegerXRange a("1~3");
  a.append(4);
  EXPECT_EQ(a.join(), "1~4");
  // Appending the end of the last run again changes nothing.
  a.append(4);
  EXPECT_EQ(a.join(), "1~4");
  IntegerXRange b("1~3");
  // Only the last run's end is considered: 2 lies inside 1~3 but is neither its end nor the number
  // after it, so it starts a new run. The range 2 to 8 then begins at that run's end and extends
  // it, 9 to 12 continues directly after 8, and 20 leaves a gap.
  b.append(2);
  EXPECT_EQ(b.join(), "1~3,2");
  b.appendRange(2, 8);
  EXPECT_EQ(b.join(), "1~3,2~8");
  b.appendRange(9, 12);
  b.appendRange(20, 21);
  EXPECT_EQ(b.join(), "1~3,2~12,20~21");
  EXPECT_EQ(b.repr(), "XRange<1~3,2~12,20~21>");
  EXPECT_EQ(IntegerXRange::RunRepr({7, 7}), "<7>");
  EXPECT_EQ(IntegerXRange(Value(Bytes(" -2 ~ 4 ,9"))).join(), "-2~4,9");
  EXPECT_TRUE(IntegerXRange(Value()).runs().empty());
  EXPECT_THROW(IntegerXRange("1,x"), ValueError);
  EXPECT_THROW(IntegerXRange("1~"), ValueError);
  EXPECT_THROW(IntegerXRange(Value(5)), TypeError);
}

TEST(IntegerXRangeTest, SelfTestPrintsThreeEqualLines) {
  auto out = std::make_shared<MemoryTextStream>();
  SetStdOut(out);
  TestXRange();
  RestoreStdIO();
  // 55 stays behind 100 because runs keep the order in which they were added.
  EXPECT_EQ(out->text(), "1~3,5,10~15,100,55\n1~3,5,10~15,100,55\n1~3,5,10~15,100,55\n");
}

TEST(DefaultDictTest, CreatesOnReadUntilLocked) {
  DefaultIntegerDict counts(CreateInteger);
  counts["a"] += 2;
  // The bare read is enough to create the entry with 0.
  counts["b"];
  counts["a"] += 1;
  EXPECT_EQ(counts.repr(), "{'a': 3, 'b': 0}");
  counts.lock();
  EXPECT_THROW(counts["c"], KeyError);
  EXPECT_EQ(counts["a"], 3);
  counts.set("c", 1);  // writing still works
  EXPECT_EQ(counts.size(), 3u);
  // This container is dumped on one line, not in the indented layout a Dict gets.
  EXPECT_EQ(dumpToString(counts), "#Py3\n{'a': 3, 'b': 0, 'c': 1}");

  DefaultDict<DefaultArrayDict> nested(CreateDefaultArrayDict);
  // Both levels are created on the way, and the element has to be reached by reference for the
  // push to stay in the container.
  nested["x"]["y"].push_back(1);
  EXPECT_EQ(nested.repr(), "{'x': {'y': [1]}}");
  DefaultIntegerXRangeDict ranges(CreateIntegerXRange);
  ranges[1].append(5);
  EXPECT_EQ(ranges.repr(), "{1: XRange<5>}");
  DefaultDictDict dd(CreateDict);
  dd["k"].set("z", 1);
  EXPECT_TRUE(dd.erase("k"));
  EXPECT_EQ(dd.repr(), "{}");
}

TEST(CaselessDictionaryTest, LatestSpellingWins) {
  CaselessDictionary d;
  d.set("Key", 1);
  // The entry is replaced under the folded key, and keys() reports the spelling of this last
  // write.
  d.set("KEY", 2);
  d.set("\xc3\x89t\xc3\xa9", 3);  // non-ASCII letters fold too
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"KEY", "\xc3\x89t\xc3\xa9"}));
  EXPECT_EQ(d.lowerKeys(), (std::vector<std::string>{"key", "\xc3\xa9t\xc3\xa9"}));
  EXPECT_EQ(d["key"], Value(2));
  EXPECT_EQ(d.get("\xc3\xa9T\xc3\x89"), Value(3));
  EXPECT_EQ(d.get("none", "dflt"), Value("dflt"));
  EXPECT_THROW(d["none"], KeyError);
  d.erase("kEy");
  EXPECT_FALSE(d.contains("key"));
  EXPECT_THROW(d.erase("key"), KeyError);

  // Pairs are applied in order, so the second overwrites both the value and the spelling of the
  // first.
  CaselessDictionary fromList(Value(List{Value::tuple({"A", 1}), Value::tuple({"a", 2})}));
  EXPECT_EQ(fromList.items(), (std::vector<std::pair<std::string, Value>>{{"a", Value(2)}}));
  CaselessDictionary fromDict(Value(Dict{{"X", 1}}));
  EXPECT_TRUE(fromDict.contains("x"));
  // A value that is neither a dict nor a list of pairs gives an empty dictionary instead of an
  // error.
  EXPECT_EQ(CaselessDictionary(Value(42)).size(), 0u);
}

// "(,)" is read as the empty tuple where it stands as a value; inside a text it is text, so
// a dump of a text holding it reads back unchanged.
TEST(DumpLoader, EmptyTupleFormOnlyAsAValue) {
  // The form is replaced between the two texts but not within them, so the scan has to follow both
  // kinds of quotes.
  EXPECT_EQ(loadFromString("#Py3\n['(,),', (,), \"x(,),\"]"),
            Value(List{"(,),", Value::tuple({}), "x(,),"}));
  EXPECT_EQ(loadFromString("#Py3\n(,)"), Value::tuple({}));
  const Value texts(Dict{{"a", "(,),"}, {"b", List{"f(,),g", Value::tuple({})}}});
  EXPECT_EQ(loadFromString(dumpToString(texts)), texts);
  // A fuzz finding: a text between NULs with "(,)," in it.
  std::ifstream in(std::string(ZYN_SOURCE_DIR) + "/support/tests/core/findings/text-holding-empty-tuple-form.dump",
                   std::ios::binary);
  ASSERT_TRUE(in);
  // The parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Value found = loadFromBytes(data);
  ASSERT_TRUE(found.isText());
  EXPECT_NE(found.asText().find("atate(,),time"), std::string::npos);
  EXPECT_EQ(loadFromString(dumpToString(found)), found);
}

}  // namespace
}  // namespace zyn
