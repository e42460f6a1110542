/*
 * Loads a text file into UTF-8 lines, edits them by exact text or regular expression, and writes
 * them back if something changed. Reading runs from raw bytes through Decode to SplitLines, and
 * SaveAs goes the other way through Encode. A search sets the current range, begin_ to end_, and
 * the insert and replace methods work on that range, so a search has to succeed first. MatchFile
 * adds matching line by line with callbacks that may edit the line just matched. The free
 * functions at the end fill templates and search sets of depot files.
 */
#include "support/text/TextFileUtil.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "support/core/Value.h"

namespace zyn::TextFileUtil {

namespace {

bool IsLatin1(const std::string& enc) {
  return enc == "latin-1" || enc == "latin1" || enc == "iso-8859-1";
}

std::string CanonicalEncoding(const std::optional<std::string>& encoding) {
  // No encoding means UTF-8. Names are compared exactly, so "UTF-8" in capitals is refused as
  // unknown.
  if (!encoding || *encoding == "utf-8" || *encoding == "utf8") return "utf-8";
  if (IsLatin1(*encoding)) return "latin-1";
  throw ValueError("unknown encoding: " + *encoding);
}

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t Utf8Seq(const std::string& s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The top bits of the first byte give the length: 110 two, 1110 three, 11110 four. For 0xE2 the
  // shift by four gives 14, so three bytes. A continuation byte, 10xxxxxx, fits none of these and
  // gives 0.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the text is invalid. This test also keeps s[i + k] below
  // inside the string.
  if (n == 0 || i + n > s.size()) return 0;
  if (n > 1 && b < 0xC2) return 0;  // overlong two-byte form
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// Raw bytes into UTF-8 text.
std::string Decode(const std::string& raw, const std::string& enc, bool ignore,
                   const std::string& name) {
  std::string out;
  out.reserve(raw.size());
  // Each Latin-1 byte is a code point, so nothing can fail here. From 0x80 up it takes two bytes:
  // 0xE9 becomes 0xC3 0xA9.
  if (enc == "latin-1") {
    for (unsigned char c : raw) {
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t n = Utf8Seq(raw, i);
    if (n == 0) {
      // When ignoring errors one byte is dropped and decoding tries again at the next, so the
      // valid text after a broken sequence is kept. Otherwise the error names the offset in the
      // bytes passed in.
      if (!ignore)
        throw ValueError(name + ": cannot decode byte at offset " + std::to_string(i) + " as utf-8");
      ++i;
      continue;
    }
    out.append(raw, i, n);
    i += n;
  }
  return out;
}

std::string Encode(const std::string& text, const std::string& enc) {
  if (enc != "latin-1") return text;
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += text[i++];
    } else if ((b >> 5) == 6 && i + 1 < text.size() && b <= 0xC3) {
      // Only the lead bytes 0xC2 and 0xC3 stand for code points up to 0xFF, the last that Latin-1
      // has. 0xC3 0xA9 gives 3 shifted by 6, or 0x29, which is 0xE9. A character above that throws
      // and is not replaced.
      out += static_cast<char>(((b & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
      i += 2;
    } else {
      throw ValueError("text cannot be written as latin-1");
    }
  }
  return out;
}

// Text-mode lines: CR LF becomes LF; a last line without LF gets one.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Only a CR directly before an LF is dropped; a lone CR stays in its line.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    cur += c;
    if (c == '\n') {
      lines.push_back(std::move(cur));
      // A moved-from string has no defined content, so it is cleared before the next line is
      // gathered.
      cur.clear();
    }
  }
  // Gives each line its final LF, which FindLine and the replace methods count on: "a\r\nb"
  // becomes "a\n" and "b\n". Empty text gives no lines at all.
  if (!cur.empty()) lines.push_back(cur + "\n");
  return lines;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OSError(path + ": cannot open file for reading");
  std::ostringstream ss;
  // For an empty file this sets the fail bit on ss, not on in, so the check below looks at the
  // input stream and an empty file reads as an empty string.
  ss << in.rdbuf();
  if (in.bad()) throw OSError(path + ": read failed");
  return ss.str();
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // A directory or a device counts as not there, so Search lists it as missing and does not try to
  // read it.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Strip(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// A line longer than the engine takes is refused before it is matched (index from 0).
void CheckRegexLine(const std::string& line, std::size_t index, const std::string& file) {
  // The length includes the line feed, and a line of exactly the limit still passes. Call this
  // before each regex match on file text; the message counts lines from 1 and leaves out the file
  // name when there is none.
  if (line.size() <= kMaxRegexLineLength) return;
  throw ValueError((file.empty() ? "" : file + ": ") + "line " + std::to_string(index + 1) + " is " +
                   std::to_string(line.size()) + " bytes long, above the " +
                   std::to_string(kMaxRegexLineLength) + " a regular-expression match takes");
}

bool MatchAtStart(const std::string& line, std::smatch& m, const std::regex& re) {
  // The match has to begin at the first character but need not reach the end of the line. The
  // result points into line, which must therefore live as long as m is used.
  return std::regex_search(line, m, re, std::regex_constants::match_continuous);
}

}  // namespace

std::string LocalDepotClient::GetLocalFile(const std::string& depotPath) {
  std::string rel = depotPath;
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  // A depot path never climbs out of the depot.
  for (std::size_t p = 0; p <= rel.size();) {
    // Goes through the path one part at a time, since only a part that is exactly ".." is refused;
    // "a..b" is an ordinary name. At the last part q is the length, so p passes it and the loop
    // ends.
    auto q = rel.find('/', p);
    if (q == std::string::npos) q = rel.size();
    if (rel.compare(p, q - p, "..") == 0 && q - p == 2)
      throw ValueError("depot path leaves the depot: " + depotPath);
    p = q + 1;
  }
  return root_ + "/" + rel;
}

// ---- TextFile ----

TextFile::TextFile(const std::string& file, DepotClient* client,
                   std::optional<std::string> encoding, std::optional<std::string> errors,
                   bool checkBOM)
    : encoding_(CanonicalEncoding(encoding)) {
  // A leading slash means a depot path only when a client is given. Without one the same path is
  // taken as a local file, which Search relies on.
  if (!file.empty() && file.front() == '/' && client) {
    depotPath_ = file;
    localFile_ = client->GetLocalFile(file);
  } else {
    localFile_ = file;
  }
  bool ignore = errors && *errors == "ignore";
  if (errors && *errors != "ignore" && *errors != "strict")
    throw ValueError("unknown error handling: " + *errors);
  std::string raw = ReadAll(localFile_);
  if (checkBOM) {
    auto nl = raw.find('\n');
    std::string first = raw.substr(0, nl);
    if (Strip(first) == kUTF8BOM) {
      hasBOM_ = true;
      encoding_ = "utf-8";
      raw.erase(0, nl == std::string::npos ? raw.size() : nl + 1);
    }
  }
  lines_ = SplitLines(Decode(raw, encoding_, ignore, localFile_));
}

// Takes what is left in the stream, strictly decoded. There is no file to go back to, so Save on
// such an object only returns the text.
TextFile::TextFile(std::istream& stream) : fromStream_(true) {
  std::ostringstream ss;
  ss << stream.rdbuf();
  lines_ = SplitLines(Decode(ss.str(), encoding_, false, "stream"));
}

std::string TextFile::text() const {
  std::string t;
  for (const auto& l : lines_) t += l;
  return t;
}

std::string TextFile::Save(Logger* logger) {
  if (fromStream_) return text();
  // An unchanged file is not touched on disk. The counter is not set back after writing, so
  // another Save writes again.
  if (changes_ == 0) return text();
  if (logger)
    logger->debug("TextFile.Save " + depotPath_ + " " + std::to_string(changes_) + " changes");
  SaveAs(localFile_);
  return text();
}

void TextFile::SaveAs(const std::string& fileName) const {
  std::string out;
  if (hasBOM_) out = std::string(kUTF8BOM) + "\r\n";
  // Encoding comes before the file is opened: text that does not fit Latin-1 throws here, while
  // the old content is still in place. Opening with trunc would already have emptied it.
  out += Encode(text(), encoding_);
  std::ofstream f(fileName, std::ios::binary | std::ios::trunc);
  if (!f) throw OSError(fileName + ": cannot open file for writing");
  f << out;
  // Pushes the buffer out so that a failed write, such as on a full disk, shows in the stream
  // state now and not unseen in the destructor.
  f.flush();
  if (!f) throw OSError(fileName + ": write failed");
}

const std::string& TextFile::operator[](std::size_t i) const {
  if (i >= lines_.size()) throw IndexError("line index out of range: " + std::to_string(i));
  return lines_[i];
}

// The new line must bring its own line feed; nothing here adds or checks it.
void TextFile::set(std::size_t i, std::string line) {
  if (i >= lines_.size()) throw IndexError("line index out of range: " + std::to_string(i));
  lines_[i] = std::move(line);
  ++changes_;
}

// The current range is not moved along with the lines, so search again before using a method that
// works on it.
void TextFile::erase(std::size_t i) {
  if (i >= lines_.size()) throw IndexError("line index out of range: " + std::to_string(i));
  lines_.erase(lines_.begin() + static_cast<long>(i));
  ++changes_;
}

void TextFile::requireRange() const {
  // Minus one in either end means that there is no range. The end is inclusive, so it must be
  // below the line count.
  if (begin_ < 0 || end_ < 0 || static_cast<std::size_t>(end_) >= lines_.size() || begin_ > end_)
    throw UsageError("no current line range: a search must succeed first");
}

long TextFile::FindLine(const std::string& line, bool assertFind, std::size_t startAt) {
  // Lines are compared whole with their line feed, so text without one could never be found and is
  // refused at once.
  if (line.empty() || line.back() != '\n') throw UsageError("FindLine: the line must end with a line feed");
  for (std::size_t i = startAt; i < lines_.size(); ++i) {
    if (lines_[i] == line) {
      begin_ = end_ = static_cast<long>(i);
      return begin_;
    }
  }
  // A miss also drops the range of an earlier search. Without assertFind the result is then 0, the
  // same as for a hit on the first line, so it is the range that tells them apart.
  begin_ = end_ = -1;
  if (assertFind) {
    Print("Cannot Find Line " + line.substr(0, line.size() - 1));
    throw UsageError("Cannot Find Line");
  }
  return 0;
}

void TextFile::InsertFileBefore(TextFile& other, const std::optional<std::string>& lineToFind) {
  InsertLinesBefore(other.lines_, lineToFind);
}

void TextFile::InsertLinesBefore(const std::vector<std::string>& lines,
                                 const std::optional<std::string>& lineToFind) {
  if (lineToFind) FindLine(*lineToFind, true);
  requireRange();
  // The range keeps its numbers and so now begins at the first inserted line. With a, b, c and the
  // range on b, inserting x gives a, x, b, c and the range is on x; a second insert would go above
  // x.
  lines_.insert(lines_.begin() + begin_, lines.begin(), lines.end());
  ++changes_;
}

void TextFile::InsertLinesAfter(const std::vector<std::string>& lines,
                                const std::optional<std::string>& lineToFind) {
  if (lineToFind) FindLine(*lineToFind, true);
  requireRange();
  // The range stays on the lines found, so a second insert lands directly below them, above what
  // the first one put there.
  lines_.insert(lines_.begin() + end_ + 1, lines.begin(), lines.end());
  ++changes_;
}

void TextFile::ReplaceLines(const std::vector<std::string>& lines) {
  requireRange();
  lines_.erase(lines_.begin() + begin_, lines_.begin() + end_ + 1);
  lines_.insert(lines_.begin() + begin_, lines.begin(), lines.end());
  if (lines.empty())
    begin_ = end_ = -1;  // nothing left to point at
  else
    end_ = begin_ + static_cast<long>(lines.size()) - 1;
  ++changes_;
}

void TextFile::ReplaceLine(const std::string& line) {
  requireRange();
  // Only the first line of the range is replaced, and the caller supplies the line feed.
  lines_[static_cast<std::size_t>(begin_)] = line;
  ++changes_;
}

void TextFile::RemoveLines(std::size_t start, std::size_t end) {
  if (start > end || end > lines_.size()) throw IndexError("RemoveLines: range outside the file");
  lines_.erase(lines_.begin() + static_cast<long>(start), lines_.begin() + static_cast<long>(end));
  ++changes_;
}

const std::string& TextFile::line() const {
  requireRange();
  return lines_[static_cast<std::size_t>(begin_)];
}

// ---- MatchFile ----

const std::smatch& MatchFile::match() const {
  // Set only while MatchLines is at work, so match() is for use inside its callbacks.
  if (!match_) throw UsageError("no current match");
  return *match_;
}

std::vector<std::size_t> MatchFile::MatchLines(const std::regex& pattern,
                                               const MatchCallback& callback, bool repeat,
                                               std::size_t startAt, bool stopAtFirstMatch,
                                               long stopAt) {
  // Takes one index for each match, so a line matched three times under repeat is listed three
  // times.
  std::vector<std::size_t> found;
  std::size_t stop = stopAt < 0 ? lines_.size() : std::min<std::size_t>(stopAt, lines_.size());
  // The line count is read anew each time because a callback may remove lines.
  for (std::size_t i = startAt; i < stop && i < lines_.size(); ++i) {
    begin_ = end_ = static_cast<long>(i);
    bool again = true;
    bool matched = false;
    while (again && i < lines_.size()) {
      again = false;
      // The match points into a copy, so a callback may edit the line it matched.
      matchedLine_ = lines_[i];
      CheckRegexLine(matchedLine_, i, localFile());
      std::smatch m;
      if (!MatchAtStart(matchedLine_, m, pattern)) break;
      match_ = m;
      matched = true;
      found.push_back(i);
      // The callback's answer replaces the repeat argument from here on. Repeating matches the
      // same line again as it now stands, so the callback must at some point change it until the
      // pattern fails; repeat without a callback would never end on a matching line.
      if (callback) repeat = callback(*this);
      again = repeat;
    }
    if (stopAtFirstMatch && matched) break;
    stop = std::min(stop, lines_.size());
  }
  match_.reset();
  return found;
}

std::vector<std::pair<std::size_t, std::vector<std::string>>> MatchFile::GetMatchGroups(
    const std::string& pattern, std::size_t startAt, bool stopAtFirstMatch) {
  std::vector<std::pair<std::size_t, std::vector<std::string>>> out;
  MatchLines(
      std::regex(pattern),
      [&out](MatchFile& f) {
        std::vector<std::string> groups;
        for (std::size_t g = 1; g < f.match().size(); ++g) groups.push_back(f.match()[g].str());
        out.emplace_back(static_cast<std::size_t>(f.begin()), std::move(groups));
        // False means no second try: the line is not changed here, so it would match for ever.
        return false;
      },
      false, startAt, stopAtFirstMatch);
  return out;
}

std::vector<std::pair<std::size_t, std::string>> MatchFile::GetAllMatchGroups(
    const std::string& pattern) {
  // Unlike GetMatchGroups this finds matches anywhere in a line and returns their whole text, not
  // the groups. The pattern a. on "xabac" gives ab and ac, both with the same line index.
  std::regex re(pattern);
  std::vector<std::pair<std::size_t, std::string>> out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    CheckRegexLine(lines_[i], i, localFile());
    for (auto it = std::sregex_iterator(lines_[i].begin(), lines_[i].end(), re);
         it != std::sregex_iterator(); ++it)
      out.emplace_back(i, it->str());
  }
  return out;
}

bool MatchFile::ReplaceKeys(const std::vector<std::string>& keys, const std::string& templ,
                            Values& values, bool repeat) {
  const auto& m = match();
  // Key k takes group k + 1, as group 0 is the whole match. A group that is absent or took no part
  // gives an empty string, so the template still finds its key. Other entries in values stay and
  // can serve as constants.
  for (std::size_t k = 0; k < keys.size(); ++k)
    values[keys[k]] = k + 1 < m.size() && m[k + 1].matched ? m[k + 1].str() : std::string();
  // The filled template becomes the entire line, so it must end in a line feed itself. The match
  // stays valid, since it points into the copy that MatchLines made.
  ReplaceLine(FillTemplate(templ, values));
  return repeat;
}

std::vector<std::size_t> MatchFile::SimpleReplace(const std::regex& pattern,
                                                  const std::string& toText, bool repeat) {
  return MatchLines(
      pattern,
      [&toText, repeat](MatchFile& f) {
        const auto& m = f.match();
        // The size counts the whole match too, so two groups make three.
        if (m.size() < 3) throw UsageError("SimpleReplace: the pattern needs two groups");
        std::string after = m[2].str();
        if (!after.empty() && after.back() == '\n') after.pop_back();
        // The line is rebuilt from the two groups alone, and text outside them is lost: (a)x(b) on
        // "axbc" leaves a, the new text and b. The groups must cover all that is to stay.
        f.ReplaceLine(m[1].str() + toText + after + "\n");
        return repeat;
      },
      repeat);
}

std::vector<std::size_t> MatchFile::SimpleReplace(const std::string& fromText,
                                                  const std::string& toText, bool repeat) {
  // Replacing a by ba would leave an a each time. An empty fromText is found in every text, so
  // together with repeat it is refused here as well.
  if (repeat && toText.find(fromText) != std::string::npos)
    throw UsageError("SimpleReplace: the replacement holds the text it replaces, so repeating would not end");
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    begin_ = end_ = static_cast<long>(i);
    do {
      const std::string& line = lines_[i];
      // An occurrence may take the line feed, but starts before it.
      const std::size_t contentEnd = !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
      // Works from the right: replacing ab by x in "ab ab" gives "ab x", and with repeat then "x
      // x", and the index is listed twice.
      const std::size_t at = line.rfind(fromText, contentEnd);
      if (at == std::string::npos) break;
      found.push_back(i);
      std::string after = line.substr(at + fromText.size());
      // The line feed is taken off here and added once below, so the line ends in exactly one even
      // when fromText included it.
      if (!after.empty() && after.back() == '\n') after.pop_back();
      ReplaceLine(line.substr(0, at) + toText + after + "\n");
    } while (repeat);
  }
  return found;
}

// ---- helpers ----

std::string EscapeSimpleRE(const std::string& text) {
  static const std::string special = R"(\^$.|?*+()[]{}-/)";
  std::string out;
  for (char c : text) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// Matching is tied to the start of the line, so the leading wildcard is what lets the text stand
// anywhere in it.
std::string EscapeRE(const std::string& text) { return ".*" + EscapeSimpleRE(text) + ".*"; }

std::string FillTemplate(const std::string& templ, const Values& values) {
  std::string out;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    // A doubled percent sign gives one, %(name)s gives the value, and any other percent sign is
    // copied as it is. With a set to 5, "%(a)s%%" becomes "5%". Inserted values are not scanned
    // for placeholders.
    if (templ[i] == '%' && i + 1 < templ.size() && templ[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (templ.compare(i, 2, "%(") == 0) {
      auto close = templ.find(")s", i + 2);
      if (close == std::string::npos) throw ValueError("unfinished placeholder in template");
      auto it = values.find(templ.substr(i + 2, close - i - 2));
      if (it == values.end())
        throw KeyError("template names a missing value: " + templ.substr(i + 2, close - i - 2));
      out += it->second;
      // Leaves i on the closing s, and the loop's own step then moves past it.
      i = close + 1;
    } else {
      out += templ[i];
    }
  }
  return out;
}

void EditStep::apply(MatchFile& file) {
  // Each line is rewritten until the pattern no longer matches, so the filled template must not
  // match its own pattern. The values belong to the step and carry over from one line to the next.
  file.MatchLines(pattern, [this](MatchFile& f) { return f.ReplaceKeys(keys, templ, values, true); },
                  true);
}

EditStep MK(std::string pattern, std::vector<std::string> keys, std::string templ,
            Values values) {
  return EditStep{std::move(pattern), std::move(keys), std::move(templ), std::move(values)};
}

namespace {

PatternSearch Search(DepotClient& client, const std::vector<std::string>& files,
                     const std::string& pattern, const MatchCheck& matchCheck, bool ignore) {
  // Compiled before the first file is touched, so a malformed pattern throws at once.
  std::regex re(pattern);
  PatternSearch out;
  for (const auto& depotPath : files) {
    std::string local = client.GetLocalFile(depotPath);
    if (!FileExists(local)) {
      out.missing.push_back(local);
      continue;
    }
    std::vector<PatternMatch> matches;
    try {
      // The null client keeps the path, which is already local, from being mapped a second time if
      // it starts with a slash.
      MatchFile f(local, nullptr, std::nullopt,
                  ignore ? std::optional<std::string>("ignore") : std::nullopt);
      for (std::size_t i = 0; i < f.size(); ++i) {
        CheckRegexLine(f[i], i, local);
        std::smatch m;
        if (MatchAtStart(f[i], m, re) && (!matchCheck || matchCheck(m)))
          matches.push_back({i + 1, Strip(f[i])});
      }
    } catch (...) {
      // Names the file being read, then passes the same error on; the search ends there and its
      // results so far are lost.
      Print(local);
      throw;
    }
    if (!matches.empty()) out.results.emplace_back(local, std::move(matches));
  }
  return out;
}

}  // namespace

PatternSearch FindPatternInFiles(DepotClient& client, const std::vector<std::string>& files,
                                 const std::string& pattern, const MatchCheck& matchCheck) {
  // Reads strictly: a byte that is not UTF-8 ends the search with an error, while
  // LogPatternInFiles drops such bytes and goes on.
  return Search(client, files, pattern, matchCheck, false);
}

std::vector<std::string> LogPatternInFiles(DepotClient& client,
                                           const std::vector<std::string>& files,
                                           const std::string& pattern, Logger& logger,
                                           const MatchCheck& matchCheck) {
  logger.info("Parsing for Pattern \"" + pattern + "\"");
  PatternSearch found = Search(client, files, pattern, matchCheck, true);
  for (const auto& m : found.missing) logger.warning("Missing file " + m);
  std::vector<std::string> withMatches;
  std::size_t count = 0;
  for (const auto& [path, matches] : found.results) {
    logger.info("\t" + path);
    for (const auto& m : matches)
      logger.info("\t\tLine " + std::to_string(m.lineNumber) + ": " + Value(m.line).repr());
    count += matches.size();
    withMatches.push_back(path);
  }
  // The total includes missing files: 3 hits in two of five listed files read as 3 and 2/5, even
  // if one of the five was not there. The paths returned are local ones, not the depot paths
  // passed in.
  logger.info(std::to_string(count) + " Occurences in " + std::to_string(withMatches.size()) +
              "/" + std::to_string(files.size()) + " files");
  return withMatches;
}

}  // namespace zyn::TextFileUtil
