// The programs' command-line parser: option kinds, clusters, prefixes, standard options.
#include <gmock/gmock.h>

#include "support/core/OptionParser.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;

// The callbacks that Parser installs write into this through a captured reference, so a Parsed
// must outlive the parser built on it.
struct Parsed {
  bool flag = false;
  std::string value;
  std::vector<std::string> list;
};

OptionParser Parser(Parsed& p) {
  OptionParser op("usage: %prog [options] (%prog)", "2.0");
  op.add("-f", "--flag", OptionParser::Kind::Flag, "a flag", [&p](const std::string&) { p.flag = true; });
  op.add("-v", "--value", OptionParser::Kind::Value, " a value", [&p](const std::string& v) { p.value = v; });
  op.add("", "--list", OptionParser::Kind::Append, "items", [&p](const std::string& v) { p.list.push_back(v); },
         "ITEM");
  // Shares the prefix --fl with --flag, which the ambiguity case in Refusals depends on. Its
  // callback does nothing, as no test looks for its effect.
  op.add("", "--flat", OptionParser::Kind::Flag, "another flag", [](const std::string&) {});
  return op;
}

TEST(OptionParser, ValuesInEveryForm) {
  Parsed p;
  // -fvone sets the flag and hands the rest of the word, "one", to -v; the later -v replaces that
  // with "-f". --li is enough for --list because no other long option starts that way. A lone "-"
  // is kept as an argument.
  auto r = Parser(p).parse("prog", {"-fvone", "--list", "a", "--list=b", "--li", "c", "-v", "-f", "x", "-", "y"});
  ASSERT_TRUE(r.run) << r.err;
  EXPECT_TRUE(p.flag);
  EXPECT_EQ(p.value, "-f");  // a value option takes the next word whatever it looks like
  EXPECT_THAT(p.list, ElementsAre("a", "b", "c"));
  EXPECT_THAT(r.args, ElementsAre("x", "-", "y"));
  Parsed q;
  r = Parser(q).parse("prog", {"--value=", "--value", ""});
  EXPECT_TRUE(r.run);
  EXPECT_EQ(q.value, "");
}

TEST(OptionParser, UsageHelpAndVersion) {
  Parsed p;
  OptionParser op = Parser(p);
  EXPECT_EQ(op.usage("prog"), "usage: prog [options] (prog)\n");
  // "-v VALUE, --value=VALUE" is too wide for the option column, so its description moves to a
  // line of its own. The extra blank there comes from the leading space in " a value".
  EXPECT_EQ(op.help("prog"),
            "usage: prog [options] (prog)\n"
            "\n"
            "Options:\n"
            "  --version             show program's version number and exit\n"
            "  -h, --help            show this help message and exit\n"
            "  -f, --flag            a flag\n"
            "  -v VALUE, --value=VALUE\n"
            "                         a value\n"
            "  --list=ITEM           items\n"
            "  --flat                another flag\n");
  // --vers fits --version alone. The text goes to out, and run is false although nothing went
  // wrong.
  auto r = op.parse("prog", {"--vers"});
  EXPECT_FALSE(r.run);
  EXPECT_EQ(r.out, "prog 2.0\n");
  OptionParser noVersion("usage: %prog", "");
  r = noVersion.parse("prog", {"--version"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "usage: prog\n\nprog: error: no such option: --version\n");
  EXPECT_THAT(noVersion.help("prog"), ::testing::Not(::testing::HasSubstr("--version")));
}

TEST(OptionParser, Refusals) {
  // In --=x the name ends at "=", which leaves "--", a prefix of all six long options; the message
  // lists them alphabetically. For -fz the message names the letter that failed, not the whole
  // cluster.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--fl"}, "ambiguous option: --fl (--flag, --flat?)"},
      {{"--x"}, "no such option: --x"},
      {{"-fz"}, "no such option: -z"},
      {{"--value"}, "--value option requires an argument"},
      {{"-fv"}, "-v option requires an argument"},
      {{"--flag=1"}, "--flag option does not take a value"},
      {{"--=x"}, "ambiguous option: -- (--flag, --flat, --help, --list, --value, --version?)"},
  };
  for (const auto& [argv, error] : cases) {
    Parsed p;
    auto r = Parser(p).parse("prog", argv);
    EXPECT_FALSE(r.run) << error;
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "usage: prog [options] (prog)\n\nprog: error: " + error + "\n");
  }
}

}  // namespace
}  // namespace zyn
