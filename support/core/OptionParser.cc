/*
 * Turns command-line words into handler calls and a Result, and lays out the usage and help texts
 * from the same option table. Options must be added before parse, which walks the words once from
 * left to right, finds long names through resolveLong and short letters through findShort, and
 * calls an option's apply as soon as its value is known. Handlers that ran before a faulty word or
 * a help request are not undone, so the caller must look at run in the Result.
 */
#include "support/core/OptionParser.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace zyn {

namespace {

// Help layout: option names from column 2, help from column 24; longer names get a line
// of their own.
constexpr std::size_t kNamesWidth = 20;
constexpr std::size_t kHelpColumn = 24;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

OptionParser::OptionParser(std::string usage, std::string version)
    : usage_(std::move(usage)), version_(std::move(version)) {}

void OptionParser::add(std::string shortName, std::string longName, Kind kind, std::string help,
                       std::function<void(const std::string&)> apply, std::string metavar) {
  // "--category" gives "CATEGORY". Without a metavar, a value option needs a long name with some
  // character besides dashes, or substr throws.
  if (metavar.empty() && kind != Kind::Flag) metavar = Upper(longName.substr(longName.find_first_not_of('-')));
  options_.push_back({std::move(shortName), std::move(longName), std::move(help), std::move(metavar), kind,
                      std::move(apply)});
}

std::string OptionParser::usage(const std::string& program) const {
  std::string u = usage_;
  // The search resumes behind the inserted name, so a program name that itself contains "%prog"
  // cannot loop forever.
  for (std::size_t at = u.find("%prog"); at != std::string::npos; at = u.find("%prog", at + program.size()))
    u.replace(at, 5, program);
  return u + "\n";
}

std::string OptionParser::help(const std::string& program) const {
  std::string h = usage(program) + "\nOptions:\n";
  auto line = [&h](std::string names, const std::string& help) {
    // Up to 20 characters fit beside the help: "-h, --help" (10) is padded to 22, which with the
    // two leading blanks reaches column 24.
    if (names.size() > kNamesWidth) {
      h += "  " + names + "\n" + std::string(kHelpColumn, ' ') + help + "\n";
    } else {
      names.resize(kHelpColumn - 2, ' ');
      h += "  " + names + help + "\n";
    }
  };
  if (!version_.empty()) line("--version", "show program's version number and exit");
  line("-h, --help", "show this help message and exit");
  for (const Option& o : options_) {
    const bool value = o.kind != Kind::Flag;
    std::string names;
    // A value option reads "-c CATEGORY, --category=CATEGORY"; at 32 characters it gets its own
    // line.
    if (!o.shortName.empty()) names = o.shortName + (value ? " " + o.metavar : "") + ", ";
    names += o.longName;
    if (value) names += "=" + o.metavar;
    line(names, o.help);
  }
  return h;
}

const OptionParser::Option* OptionParser::findShort(char c) const {
  // The size test skips options without a short name; of two with the same letter, the first added
  // wins.
  for (const Option& o : options_)
    if (o.shortName.size() == 2 && o.shortName[1] == c) return &o;
  return nullptr;
}

std::string OptionParser::resolveLong(const std::string& name, const Option*& option,
                                      std::string& ambiguous) const {
  // The standard options take part in the prefix match as the others do.
  std::vector<std::pair<std::string, const Option*>> names = {{"--help", nullptr}};
  if (!version_.empty()) names.emplace_back("--version", nullptr);
  for (const Option& o : options_) names.emplace_back(o.longName, &o);
  std::vector<std::pair<std::string, const Option*>> hits;
  for (const auto& n : names) {
    // An exact name wins at once, so "--log" stays usable beside "--logfile".
    if (n.first == name) {
      option = n.second;
      return n.first;
    }
    if (n.first.compare(0, name.size(), name) == 0) hits.push_back(n);
  }
  if (hits.size() > 1) {
    // Sorted, so the message does not depend on the order of add calls.
    std::sort(hits.begin(), hits.end());
    for (const auto& h : hits) ambiguous += (ambiguous.empty() ? "" : ", ") + h.first;
    return {};
  }
  if (hits.empty()) return {};
  option = hits[0].second;
  return hits[0].first;
}

OptionParser::Result OptionParser::parse(const std::string& program, const std::vector<std::string>& argv) const {
  Result r;
  auto fail = [&](const std::string& why) {
    r.run = false;
    r.exitCode = 2;
    r.err = usage(program) + "\n" + program + ": error: " + why + "\n";
    return r;
  };
  // Leaves run false, so the caller ends with code 0 after printing.
  auto print = [&](std::string text) {
    r.exitCode = 0;
    r.out = std::move(text);
    return r;
  };
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "--") {
      r.args.insert(r.args.end(), argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
      break;
    }
    // A lone "-" and an empty word count as positional.
    if (a.size() < 2 || a[0] != '-') {
      r.args.push_back(a);
      continue;
    }
    if (a[1] == '-') {
      // Only the first '=' splits: "--name=a=b" gives the value "a=b".
      const std::size_t eq = a.find('=');
      std::string name = a.substr(0, eq);
      std::string ambiguous;
      const Option* o = nullptr;
      const std::string full = resolveLong(name, o, ambiguous);
      // Must precede the null test on o below, since ambiguous and standard names leave o null
      // too.
      if (!ambiguous.empty()) return fail("ambiguous option: " + name + " (" + ambiguous + "?)");
      if (full == "--help" || full == "--version") {
        if (eq != std::string::npos) return fail(full + " option does not take a value");
        return print(full == "--help" ? help(program) : program + " " + version_ + "\n");
      }
      if (!o) return fail("no such option: " + name);
      std::string value;
      if (o->kind != Kind::Flag) {
        if (eq != std::string::npos) value = a.substr(eq + 1);
        else if (i + 1 < argv.size()) value = argv[++i];
        else return fail(o->longName + " option requires an argument");
      } else if (eq != std::string::npos) {
        return fail(o->longName + " option does not take a value");
      }
      o->apply(value);
      continue;
    }
    // A cluster of short options; a value option takes the rest of the word or the next one.
    for (std::size_t k = 1; k < a.size(); ++k) {
      // Tested before the table, so an added "-h" is never reached.
      if (a[k] == 'h') return print(help(program));
      const Option* o = findShort(a[k]);
      if (!o) return fail("no such option: -" + std::string(1, a[k]));
      if (o->kind == Kind::Flag) {
        o->apply({});
        continue;
      }
      std::string value;
      // With flag l and value option c, "-lcfoo" applies l, then c with "foo".
      if (k + 1 < a.size()) value = a.substr(k + 1);
      else if (i + 1 < argv.size()) value = argv[++i];
      else return fail(o->shortName + " option requires an argument");
      o->apply(value);
      break;
    }
  }
  r.run = true;
  return r;
}

}  // namespace zyn
