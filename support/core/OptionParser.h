// A command-line parser of the programs' classic form: short options (-c VALUE, -cVALUE,
// clustered flags -lq), long options (--name VALUE, --name=VALUE, a unique prefix of the
// name), the standard -h/--help and --version options, words that are not options kept
// apart. Help and usage texts are laid out as the standard library of the originals does.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zyn {

class OptionParser {
 public:
  enum class Kind { Flag, Value, Append };  // Append: a value option that may repeat

  // usage: "usage: %prog [options]" (%prog becomes the program's name); version: the
  // text after the program's name that --version prints (empty: no version option).
  OptionParser(std::string usage, std::string version);

  // shortName "-c" or "", longName "--category". metavar: the placeholder of the value in
  // the help (empty: the long name upper-cased). apply receives the value ("" for a flag).
  void add(std::string shortName, std::string longName, Kind kind, std::string help,
           std::function<void(const std::string&)> apply, std::string metavar = {});

  // What the command line asks for: run with the positional words, or end with exitCode
  // after out (help, version) or err (usage and the fault) were printed.
  struct Result {
    bool run = false;
    int exitCode = 0;
    std::string out, err;
    std::vector<std::string> args;
  };
  Result parse(const std::string& program, const std::vector<std::string>& argv) const;

  std::string usage(const std::string& program) const;  // with its line end
  std::string help(const std::string& program) const;

 private:
  struct Option {
    std::string shortName, longName, help, metavar;
    Kind kind;
    std::function<void(const std::string&)> apply;
  };
  const Option* findShort(char c) const;
  // The long name meant: the exact name, else the one name the prefix begins (help and
  // version included, `option` then null); empty when none or several (`ambiguous` lists them).
  std::string resolveLong(const std::string& name, const Option*& option, std::string& ambiguous) const;

  std::string usage_, version_;
  std::vector<Option> options_;
};

}  // namespace zyn
