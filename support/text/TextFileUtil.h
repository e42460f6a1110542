// Line editing of text files and regular-expression search over them, for the depot
// tooling. Lines keep their final LF; a search sets the current range [begin, end] that
// the editing operations work on.
//
// Patterns are ECMAScript regular expressions matched at the start of a line (a prefix
// match, like an anchored search). The standard engine recurses once per character it
// matches, so a line longer than kMaxRegexLineLength is refused (ValueError) rather than
// matched; plain-text operations take lines of any length.
#pragma once

#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/core/Logger.h"

namespace zyn::TextFileUtil {

// Maps depot paths ("/..." ) to their local copies. The depot itself lies outside the system.
class DepotClient {
 public:
  virtual ~DepotClient() = default;
  virtual std::string GetLocalFile(const std::string& depotPath) = 0;
};

// Stand-in depot: a depot path is the same path below a local root folder.
class LocalDepotClient : public DepotClient {
 public:
  explicit LocalDepotClient(std::string root) : root_(std::move(root)) {}
  std::string GetLocalFile(const std::string& depotPath) override;

 private:
  std::string root_;
};

// Bytes of a line, its line feed included, that a regular-expression match takes. A starred
// group with alternatives costs the engine about 1 KB of stack a character, so this keeps
// such a match within a quarter of an 8 MiB stack.
inline constexpr std::size_t kMaxRegexLineLength = 2048;

// The UTF-8 byte-order mark, the one mark recognised on a line of its own.
inline constexpr std::string_view kUTF8BOM = "\xEF\xBB\xBF";

class TextFile {
 public:
  // file: a depot path (starts with "/", mapped through client, which must then be given)
  // or a local path. encoding: "utf-8" (the default) or "latin-1"; errors: "strict" (the
  // default) or "ignore" (undecodable bytes dropped). Fails with OSError when the file
  // cannot be read, ValueError when it does not decode.
  TextFile(const std::string& file, DepotClient* client = nullptr,
           std::optional<std::string> encoding = std::nullopt,
           std::optional<std::string> errors = std::nullopt, bool checkBOM = false);
  // The text of an open stream; Save then gives the joined text instead of writing.
  explicit TextFile(std::istream& stream);
  virtual ~TextFile() = default;

  // Unchanged file: nothing. Otherwise logs "TextFile.Save <depot path> <n> changes" at
  // debug level (when a logger is given) and writes the file. Gives the joined text.
  std::string Save(Logger* logger = nullptr);
  // Writes the lines as UTF-8 (after the remembered mark and CR LF, if any), LF kept.
  void SaveAs(const std::string& fileName) const;
  int Changed() const { return changes_; }

  std::size_t size() const { return lines_.size(); }
  const std::string& operator[](std::size_t i) const;  // IndexError outside
  void set(std::size_t i, std::string line);             // one change
  void erase(std::size_t i);                             // one change
  const std::vector<std::string>& lines() const { return lines_; }
  std::string text() const;

  // line must end with LF (else UsageError). Index of the first identical line at or after
  // startAt, which becomes the current range; none: UsageError when assertFind, else the
  // range becomes -1 and 0 is returned.
  long FindLine(const std::string& line, bool assertFind = false, std::size_t startAt = 0);
  void InsertFileBefore(TextFile& other, const std::optional<std::string>& lineToFind = {});
  void InsertLinesBefore(const std::vector<std::string>& lines,
                         const std::optional<std::string>& lineToFind = {});
  void InsertLinesAfter(const std::vector<std::string>& lines,
                        const std::optional<std::string>& lineToFind = {});
  void ReplaceLines(const std::vector<std::string>& lines);  // begin..end inclusive
  void ReplaceLine(const std::string& line);                  // the line at begin
  void RemoveLines(std::size_t start, std::size_t end);        // [start, end)
  const std::string& line() const;                             // the line at begin

  long begin() const { return begin_; }
  long end() const { return end_; }
  const std::string& localFile() const { return localFile_; }
  const std::string& depotPath() const { return depotPath_; }
  const std::string& encoding() const { return encoding_; }
  bool hasBOM() const { return hasBOM_; }

 protected:
  void requireRange() const;
  std::vector<std::string> lines_;
  int changes_ = 0;
  long begin_ = -1;
  long end_ = -1;

 private:
  std::string localFile_;
  std::string depotPath_;
  std::string encoding_ = "utf-8";
  bool fromStream_ = false;
  bool hasBOM_ = false;
};

class MatchFile;
// Called on a match; its answer replaces repeat (true: test the same line again).
using MatchCallback = std::function<bool(MatchFile&)>;

// Named values for ReplaceKeys templates ("%(name)s").
using Values = std::map<std::string, std::string>;

class MatchFile : public TextFile {
 public:
  using TextFile::TextFile;

  // Matches pattern at the start of each line in [startAt, stopAt) (stopAt -1: to the
  // end); on a match records the index and calls callback. Gives the recorded indices.
  std::vector<std::size_t> MatchLines(const std::regex& pattern,
                                      const MatchCallback& callback = {}, bool repeat = false,
                                      std::size_t startAt = 0, bool stopAtFirstMatch = false,
                                      long stopAt = -1);
  std::vector<std::size_t> MatchLines(const std::string& pattern,
                                      const MatchCallback& callback = {}, bool repeat = false,
                                      std::size_t startAt = 0, bool stopAtFirstMatch = false,
                                      long stopAt = -1) {
    return MatchLines(std::regex(pattern), callback, repeat, startAt, stopAtFirstMatch, stopAt);
  }
  // (line index, groups) per matching line; unmatched groups are "".
  std::vector<std::pair<std::size_t, std::vector<std::string>>> GetMatchGroups(
      const std::string& pattern, std::size_t startAt = 0, bool stopAtFirstMatch = false);
  // (line index, matched text) for every non-overlapping match anywhere in every line.
  std::vector<std::pair<std::size_t, std::string>> GetAllMatchGroups(const std::string& pattern);

  // Within a callback: stores the current match's groups into values under keys (in
  // order), replaces the line at begin by template filled from values, gives repeat.
  bool ReplaceKeys(const std::vector<std::string>& keys, const std::string& templ,
                   Values& values, bool repeat = false);
  // Replaces the last occurrence of fromText in each line holding it by toText (a plain
  // search; the line feed of a line can be part of fromText, and a replaced line ends with
  // one). repeat: the line is searched again after each replacement; UsageError when toText
  // holds fromText, as that would never end.
  std::vector<std::size_t> SimpleReplace(const std::string& fromText, const std::string& toText,
                                         bool repeat = false);
  // A pattern with two groups (before, after): each matching line becomes
  // before + toText + after + LF.
  std::vector<std::size_t> SimpleReplace(const std::regex& pattern, const std::string& toText,
                                         bool repeat = false);

  // The last line match (valid inside a callback).
  const std::smatch& match() const;

 private:
  std::optional<std::smatch> match_;
  std::string matchedLine_;  // the text match_ points into
};

using P4MatchFile = MatchFile;

// Every regular-expression special character escaped; EscapeRE wraps it in ".*" ... ".*".
std::string EscapeSimpleRE(const std::string& text);
std::string EscapeRE(const std::string& text);
// "%(name)s" placeholders filled from values ("" for a missing name); "%%" is "%".
std::string FillTemplate(const std::string& templ, const Values& values);

// A prepared edit step for batch use: the lines matching pattern get ReplaceKeys.
struct EditStep {
  std::string pattern;
  std::vector<std::string> keys;
  std::string templ;
  Values values;
  void apply(MatchFile& file);
};
EditStep MK(std::string pattern, std::vector<std::string> keys, std::string templ,
            Values values);

struct PatternMatch {
  std::size_t lineNumber;  // 1-based
  std::string line;        // stripped of white space
};
using MatchCheck = std::function<bool(const std::smatch&)>;
struct PatternSearch {
  std::vector<std::pair<std::string, std::vector<PatternMatch>>> results;  // local path
  std::vector<std::string> missing;                                          // local paths
};

// Reads each existing local copy of the depot files and collects the lines matching
// pattern at their start (and accepted by matchCheck).
PatternSearch FindPatternInFiles(DepotClient& client, const std::vector<std::string>& files,
                                 const std::string& pattern, const MatchCheck& matchCheck = {});
// The same, logged (undecodable bytes ignored); gives the local paths with matches.
std::vector<std::string> LogPatternInFiles(DepotClient& client,
                                           const std::vector<std::string>& files,
                                           const std::string& pattern, Logger& logger,
                                           const MatchCheck& matchCheck = {});

}  // namespace zyn::TextFileUtil
