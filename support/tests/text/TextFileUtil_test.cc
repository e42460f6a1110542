/*
 * Tests line-based text files from reading and editing through regular-expression replacement and
 * templates to pattern searches over a depot directory. Input comes either from files written
 * below a directory of the test's own or from string streams, and results are checked as whole
 * text, line indexes or log output. Lines are held with a line feed at the end, so expected values
 * and search texts carry one too. A search leaves a current range that later edits work on, which
 * makes the order of calls within a test matter.
 */
#include "support/text/TextFileUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using zyn::BaseFileLogger;
using zyn::DEBUG;
using zyn::IndexError;
using zyn::KeyError;
using zyn::MemoryTextStream;
using zyn::OSError;
using zyn::UsageError;
using zyn::ValueError;
using namespace zyn::TextFileUtil;
using TextFile = zyn::TextFileUtil::TextFile;

namespace {

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(ZYN_TEST_OUTPUT_DIR) /
           ("text_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an earlier run left. Nothing is removed at the end, so the files of a failed
    // test can still be looked at.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Binary mode keeps the bytes as given, CRLF included. The temporary stream closes at the end of
  // its statement, so the file is complete before its path is returned.
  std::string write(const std::string& rel, const std::string& bytes) {
    fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(TextFileTest, ReadsLinesWithLineEndsAndCountsChanges) {
  // A CRLF is read as a plain line feed, and the last line gets one although the file has none.
  TextFile f(write("a.txt", "one\r\ntwo\nthree"));
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], "one\n");
  EXPECT_EQ(f[2], "three\n");
  EXPECT_EQ(f.Changed(), 0);
  f.set(1, "TWO\n");
  f.erase(0);
  // One set and one erase make two changes. Two lines are left, so index 5 below is out of range.
  EXPECT_EQ(f.Changed(), 2);
  EXPECT_THROW(f[5], IndexError);
}

TEST_F(TextFileTest, DepotPathGoesThroughTheClient) {
  write("depot/proj/v.txt", "x\n");
  LocalDepotClient client((dir_ / "depot").string());
  TextFile f("/proj/v.txt", &client);
  EXPECT_EQ(f.depotPath(), "/proj/v.txt");
  EXPECT_EQ(f[0], "x\n");
  // The path climbs out of the depot directory with its .. parts and is refused.
  EXPECT_THROW(client.GetLocalFile("/proj/../../etc/passwd"), ValueError);
}

TEST_F(TextFileTest, SaveWritesOnlyWhenChangedAndLogs) {
  std::string path = write("depot/s.txt", "a\nb\n");
  LocalDepotClient client((dir_ / "depot").string());
  auto mem = std::make_shared<MemoryTextStream>();
  BaseFileLogger log(mem);
  log.setlevel(DEBUG);
  TextFile f("/s.txt", &client);
  // Nothing has changed yet, so this Save logs nothing. After one edit the next Save logs a single
  // message with the change count.
  f.Save(&log);
  EXPECT_EQ(mem->text(), "");
  f.set(0, "A\n");
  f.Save(&log);
  EXPECT_EQ(mem->text(), "DEBUG: TextFile.Save /s.txt 1 changes\n");
  EXPECT_EQ(read(path), "A\nb\n");
}

TEST_F(TextFileTest, ByteOrderMarkOnItsOwnLineIsKeptApart) {
  std::string path = write("bom.txt", "\xEF\xBB\xBF\r\nfirst\n");
  // The mark decides the encoding, so utf-8 replaces the latin-1 asked for. The line that holds
  // the mark is not counted, and text starts at index 0 with the line after it.
  TextFile f(path, nullptr, std::string("latin-1"), std::nullopt, true);
  EXPECT_TRUE(f.hasBOM());
  EXPECT_EQ(f.encoding(), "utf-8");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], "first\n");
  // The mark line is written back with its original CRLF, which gives the same bytes as the input.
  f.SaveAs((dir_ / "out.txt").string());
  EXPECT_EQ(read((dir_ / "out.txt").string()), "\xEF\xBB\xBF\r\nfirst\n");

  // A mark in front of text is not a mark line.
  TextFile g(write("bom2.txt", "\xEF\xBB\xBFtext\n"), nullptr, std::nullopt, std::nullopt, true);
  EXPECT_FALSE(g.hasBOM());
  EXPECT_EQ(g[0], "\xEF\xBB\xBFtext\n");
}

TEST_F(TextFileTest, DecodingErrors) {
  // The byte FF cannot occur in UTF-8. Strict decoding throws, ignore drops the byte, and latin-1
  // reads it as U+00FF, which is held as the UTF-8 bytes C3 BF.
  std::string path = write("bad.txt", "ok\xFF\n");
  EXPECT_THROW(TextFile{path}, ValueError);
  TextFile ignored(path, nullptr, std::nullopt, std::string("ignore"));
  EXPECT_EQ(ignored[0], "ok\n");
  TextFile latin(path, nullptr, std::string("latin-1"));
  EXPECT_EQ(latin[0], "ok\xC3\xBF\n");
  EXPECT_THROW(TextFile{(dir_ / "missing.txt").string()}, OSError);
}

TEST_F(TextFileTest, FindLineAndEditsAtTheRange) {
  std::istringstream in("a\nb\nc\nb\n");
  TextFile f(in);
  // The third argument is the index to start from, so the b at index 1 is passed over.
  EXPECT_EQ(f.FindLine("b\n", false, 2), 3);
  // Moves the range back to index 1, where the insert that follows without a search text puts its
  // line.
  EXPECT_EQ(f.FindLine("b\n"), 1);
  f.InsertLinesBefore({"x\n"});
  EXPECT_EQ(f.text(), "a\nx\nb\nc\nb\n");
  f.InsertLinesAfter({"y\n", "z\n"}, std::string("c\n"));
  EXPECT_EQ(f.text(), "a\nx\nb\nc\ny\nz\nb\n");
  // The range is still on the c line that the insert above searched for, not on the lines it
  // added. RemoveLines then takes out indexes 0 and 1.
  f.ReplaceLine("C\n");
  f.RemoveLines(0, 2);
  EXPECT_EQ(f.text(), "b\nC\ny\nz\nb\n");
  // Changes are counted by call and not by line: two inserts, one replacement and one removal make
  // four, though several of them handled two lines.
  EXPECT_EQ(f.Changed(), 4);
  EXPECT_EQ(f.Save(), "b\nC\ny\nz\nb\n");  // a stream gives its text back

  EXPECT_THROW(f.FindLine("b"), UsageError);  // no line feed
  // A failed search returns 0, the same as a match in the first line. begin() tells them apart: it
  // is -1 after a failure, and edits then throw.
  EXPECT_EQ(f.FindLine("nope\n"), 0);
  EXPECT_EQ(f.begin(), -1);
  EXPECT_THROW(f.ReplaceLine("q\n"), UsageError);  // failed search
  EXPECT_THROW(f.InsertLinesBefore({"q\n"}, std::string("nope\n")), UsageError);
}

TEST_F(TextFileTest, InsertFileBeforeAndReplaceLines) {
  std::istringstream a("1\n2\n3\n"), b("x\ny\n");
  TextFile f(a), g(b);
  f.InsertFileBefore(g, std::string("2\n"));
  EXPECT_EQ(f.text(), "1\nx\ny\n2\n3\n");
  // The inserted lines moved this line from index 1 to 3, so it is searched for again before one
  // line is replaced by two.
  f.FindLine("2\n");
  f.ReplaceLines({"two\n", "deux\n"});
  EXPECT_EQ(f.text(), "1\nx\ny\ntwo\ndeux\n3\n");
}

TEST_F(TextFileTest, MatchLinesAnchorsAtLineStartAndRepeats) {
  std::istringstream in("key=1\n key=2\nkey=3\nother\n");
  MatchFile f(in);
  // The second line starts with a space and so does not match. The calls below start at index 1,
  // stop at the first match, and end before index 2.
  EXPECT_EQ(f.MatchLines("key="), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(f.MatchLines("key=", {}, false, 1), (std::vector<std::size_t>{2}));
  EXPECT_EQ(f.MatchLines("key=", {}, false, 0, true), (std::vector<std::size_t>{0}));
  EXPECT_EQ(f.MatchLines("key=", {}, false, 0, false, 2), (std::vector<std::size_t>{0}));

  // A callback that removes one "a" per call and asks to repeat sees the line three times.
  std::istringstream in2("aab\nb\n");
  MatchFile g(in2);
  int calls = 0;
  // The line goes from aab to ab to b. Each call returns true to have the same line tested again;
  // the third test fails, so there are two calls and index 0 is listed twice.
  auto found = g.MatchLines("a", [&calls](MatchFile& m) {
    ++calls;
    m.ReplaceLine(m.line().substr(1));
    return true;
  });
  EXPECT_EQ(found, (std::vector<std::size_t>{0, 0}));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(g.text(), "b\nb\n");
  EXPECT_THROW(g.match(), UsageError);  // cleared after the walk
}

TEST_F(TextFileTest, MatchGroups) {
  std::istringstream in("v 1.2\nx\nv 3\n");
  MatchFile f(in);
  auto groups = f.GetMatchGroups(R"(v (\d+)(\.\d+)?)");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].first, 0u);
  EXPECT_EQ(groups[0].second, (std::vector<std::string>{"1", ".2"}));
  // An optional group that took no part in the match gives an empty string, so each match has the
  // same number of groups.
  EXPECT_EQ(groups[1].second, (std::vector<std::string>{"3", ""}));
  auto all = f.GetAllMatchGroups(R"(\d)");
  std::vector<std::pair<std::size_t, std::string>> want{{0, "1"}, {0, "2"}, {2, "3"}};
  EXPECT_EQ(all, want);
}

TEST_F(TextFileTest, ReplaceKeysFillsTheTemplateFromGroups) {
  std::istringstream in("<Version major=\"1\" minor=\"2\"/>\nrest\n");
  MatchFile f(in);
  Values values{{"build", "77"}};
  // The two groups are stored in values under the given names, next to build, and the template is
  // filled from all three. The new line has build before its end and no longer fits the pattern,
  // so the walk moves on.
  f.MatchLines(R"re(<Version major="(\d+)" minor="(\d+)"/>)re", [&values](MatchFile& m) {
    return m.ReplaceKeys({"major", "minor"},
                         "<Version major=\"%(major)s\" minor=\"%(minor)s\" build=\"%(build)s\"/>\n",
                         values);
  });
  EXPECT_EQ(f[0], "<Version major=\"1\" minor=\"2\" build=\"77\"/>\n");
  EXPECT_EQ(values.at("major"), "1");

  auto step = MK("id: (\\w+)", {"id"}, "id: <%(id)s>\n", {});
  std::istringstream in2("id: abc\nid: <x>\n");
  MatchFile g(in2);
  // The result has < after the space, which \w+ does not match, so the step ends after one
  // replacement. The second line never matches for the same reason.
  step.apply(g);  // repeats only while the line still matches
  EXPECT_EQ(g.text(), "id: <abc>\nid: <x>\n");
  EXPECT_THROW(FillTemplate("%(none)s", {}), KeyError);
  EXPECT_EQ(FillTemplate("100%% %(a)s", {{"a", "b"}}), "100% b");
}

TEST_F(TextFileTest, SimpleReplaceChangesTheLastOccurrence) {
  std::istringstream in("a.b a.b\nnothing\nx a.b\n");
  MatchFile f(in);
  EXPECT_EQ(f.SimpleReplace("a.b", "Z"), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(f.text(), "a.b Z\nnothing\nx Z\n");
  std::istringstream in2("aXb\n");
  MatchFile g(in2);
  // The pattern form keeps its first and second group and puts the new text between them, here in
  // place of the X.
  g.SimpleReplace(std::regex("(a)X(b\n)"), "-");
  EXPECT_EQ(g.text(), "a-b\n");
}

TEST_F(TextFileTest, SimpleReplaceIsAPlainSearch) {
  struct Case {
    const char* name;
    std::string line, from, to;
    bool repeat;
    std::string expected;
  } cases[] = {
      {"special characters are plain", "a(b)*c a(b)*c\n", "(b)*", "-", false, "a(b)*c a-c\n"},
      {"a lone CR is text like any other", "X\rY X\n", "X", "Z", false, "X\rY Z\n"},
      {"after a lone CR", "a\rold b old\n", "old", "new", false, "a\rold b new\n"},
      {"the line feed can be part of the text", "abc\n", "c\n", "C", false, "abC\n"},
      {"empty text: before the line feed", "ab\n", "", "Z", false, "abZ\n"},
      {"repeating tests the whole line again", "aabb\n", "ab", "", true, "\n"},
      {"no occurrence", "plain\n", "x", "y", true, "plain\n"},
  };
  // In the repeating case aabb loses its inner ab, then the ab this leaves, and ends as a bare
  // line feed.
  for (const auto& c : cases) {
    std::istringstream in(c.line);
    MatchFile f(in);
    f.SimpleReplace(c.from, c.to, c.repeat);
    EXPECT_EQ(f.text(), c.expected) << c.name;
  }
  // Repeating a replacement that holds its own text would never end.
  std::istringstream in("a\n");
  MatchFile f(in);
  EXPECT_THROW(f.SimpleReplace("a", "aa", true), UsageError);
  EXPECT_THROW(f.SimpleReplace("", "x", true), UsageError);
  // The same replacement is allowed without repeating, since it is then made once.
  EXPECT_EQ(f.SimpleReplace("a", "aa"), std::vector<std::size_t>{0});
  EXPECT_EQ(f.text(), "aa\n");
}

TEST_F(TextFileTest, SimpleReplaceOnA40000ByteLine) {
  // The regular-expression engine recursed once per byte and ran out of stack.
  const std::string head(40000, 'x');
  std::istringstream in(head + "old tail\n");
  MatchFile f(in);
  EXPECT_EQ(f.SimpleReplace("old", "new"), std::vector<std::size_t>{0});
  EXPECT_EQ(f[0], head + "new tail\n");
}

TEST_F(TextFileTest, RegularExpressionsRefuseOverlongLines) {
  // The limit counts the line's bytes with its line feed.
  const std::string atLimit = std::string(kMaxRegexLineLength - 1, 'a') + "\n";
  const std::string over = std::string(kMaxRegexLineLength, 'a') + "\n";
  const std::string probe = std::string(40000, 'a') + "\n";
  {
    std::istringstream in("b\n" + atLimit);
    MatchFile f(in);
    EXPECT_EQ(f.MatchLines("(a*)\n"), std::vector<std::size_t>{1});
    EXPECT_EQ(f.GetAllMatchGroups("a+").size(), 1u);
  }
  using Run = std::function<void(MatchFile&)>;
  const std::pair<const char*, Run> runs[] = {
      {"MatchLines", [](MatchFile& f) { f.MatchLines("(a*)\n"); }},
      {"GetMatchGroups", [](MatchFile& f) { f.GetMatchGroups("(a*)"); }},
      {"GetAllMatchGroups", [](MatchFile& f) { f.GetAllMatchGroups("a+"); }},
      {"SimpleReplace by pattern", [](MatchFile& f) { f.SimpleReplace(std::regex("(a*)(\n)"), "-"); }},
  };
  for (const auto& line : {over, probe}) {
    for (const auto& [name, run] : runs) {
      std::istringstream in("b\n" + line);
      MatchFile f(in);
      try {
        run(f);
        ADD_FAILURE() << name << " took a line of " << line.size() << " bytes";
      } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("line 2 is " + std::to_string(line.size()) + " bytes long"),
                  std::string::npos)
            << name << ": " << e.what();
      }
      // A refused line leaves the text as it was, for the replacing call as well.
      EXPECT_EQ(f.text(), "b\n" + line) << name;
    }
  }

  // The first line matches and the second is too long. The search throws and does not return the
  // match it already passed.
  write("depot/long.txt", "// TODO short\n" + over);
  write("depot/ok.txt", "// TODO short\n" + atLimit);
  LocalDepotClient client((dir_ / "depot").string());
  EXPECT_EQ(FindPatternInFiles(client, {"/ok.txt"}, "// TODO").results.size(), 1u);
  try {
    FindPatternInFiles(client, {"/long.txt"}, "// TODO");
    ADD_FAILURE() << "searched an overlong line";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find((dir_ / "depot/long.txt").string() + ": line 2 is"), std::string::npos)
        << e.what();
  }
}

TEST(TextFileEscape, EscapesSpecialCharacters) {
  EXPECT_EQ(EscapeSimpleRE("a.b*(c)"), "a\\.b\\*\\(c\\)");
  EXPECT_EQ(EscapeRE("$1"), ".*\\$1.*");
  std::string odd = "[x]+{2}^|?\\";
  // The string is made of special characters, so it matches its own pattern only if each of them
  // was escaped.
  EXPECT_TRUE(std::regex_match(odd, std::regex(EscapeSimpleRE(odd))));
}

TEST_F(TextFileTest, PatternSearchAndItsLog) {
  write("depot/a.txt", "  // TODO: one\nok\n// TODO 'two'\n");
  write("depot/b.txt", "nothing here\n");
  write("depot/c.txt", "// TODO \xFF three\n");
  LocalDepotClient client((dir_ / "depot").string());
  std::vector<std::string> files{"/a.txt", "/b.txt", "/gone.txt", "/c.txt"};
  std::string a = (dir_ / "depot/a.txt").string();

  // Matching starts at the beginning of the line, so \s* is needed to reach the indented first
  // one. Line numbers count from 1, the reported text is trimmed, and a missing file is listed
  // without an error.
  auto found = FindPatternInFiles(client, {"/a.txt", "/b.txt", "/gone.txt"}, "\\s*// TODO");
  ASSERT_EQ(found.results.size(), 1u);
  EXPECT_EQ(found.results[0].first, a);
  ASSERT_EQ(found.results[0].second.size(), 2u);
  EXPECT_EQ(found.results[0].second[0].lineNumber, 1u);
  EXPECT_EQ(found.results[0].second[0].line, "// TODO: one");
  EXPECT_EQ(found.results[0].second[1].lineNumber, 3u);
  EXPECT_EQ(found.missing, std::vector<std::string>{(dir_ / "depot/gone.txt").string()});

  auto colonOnly = FindPatternInFiles(client, {"/a.txt"}, "\\s*// TODO(.)",
                                      [](const std::smatch& m) { return m[1] == ":"; });
  EXPECT_EQ(colonOnly.results.at(0).second.size(), 1u);
  EXPECT_THROW(FindPatternInFiles(client, {"/c.txt"}, "x"), ValueError);  // strict decoding

  auto mem = std::make_shared<MemoryTextStream>();
  BaseFileLogger log(mem);
  auto with = LogPatternInFiles(client, files, "// TODO", log);
  EXPECT_EQ(with, (std::vector<std::string>{a, (dir_ / "depot/c.txt").string()}));
  std::string want = "Parsing for Pattern \"// TODO\"\n"
                     "WARNING: Missing file " + (dir_ / "depot/gone.txt").string() + "\n"
                     "\t" + a + "\n"
                     "\t\tLine 3: \"// TODO 'two'\"\n"
                     "\t" + (dir_ / "depot/c.txt").string() + "\n"
                     "\t\tLine 1: '// TODO  three'\n"
                     "2 Occurences in 2/4 files\n";
  EXPECT_EQ(mem->text(), want);
}

}  // namespace
