/*
 * Turns diagnostic rows into text, tab-separated or XML reports and puts them in place of the
 * target file. DiagResultSet::save fetches the rows to export once and hands them to one save
 * function chosen by format. The text forms sort the rows with SortedMOIC, while the tab-separated
 * and XML forms keep the order they are given. Failures of the text report end in the log; those
 * of the tab-separated and XML reports reach the caller. xmlReport and xmlFieldText also serve the
 * server dump, which reads their spelling back when it loads.
 */
#include "zyndiag/lib/report/reportWriters.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "support/archive/ZynZIP.h"
#include "support/host/FileUtil.h"
#include "support/core/TextUtil.h"
#include "support/host/ZynPyExeRunTime.h"
#include "zyndiag/lib/report/Excel.h"
#include "zyndiag/lib/roles/HWBoxConfig.h"
#include "support/diag/diagUtils.h"

namespace zyn::diag {

namespace {

constexpr std::string_view kCRLF = "\r\n";

std::string TextOf(const Value& v) { return v.isText() ? v.asText() : v.str(); }

// Counts characters instead of bytes by skipping UTF-8 continuation bytes (bit pattern 10xxxxxx):
// "é" is two bytes, C3 A9, and counts as one. With byte counts, underlines would come out too long
// and the padding of RowLine too short.
std::size_t CodePoints(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Machine, Object, Instance, Counter, stable.
std::vector<DiagRow> SortedMOIC(std::vector<DiagRow> rows) {
  static constexpr int kKeys[] = {idxMachine, idxObject, idxInstance, idxCounter};
  // The first key that differs decides; rows equal in all four keep their incoming order. The
  // vector is the function's own, so the caller's order stays as it was.
  std::stable_sort(rows.begin(), rows.end(), [](const DiagRow& a, const DiagRow& b) {
    for (int k : kKeys) {
      auto c = Value::totalCompare((*a)[k], (*b)[k]);
      if (c != 0) return c < 0;
    }
    return false;
  });
  return rows;
}

// The star counts only as the whole pattern: "CPU*" matches nothing but the literal text "CPU*".
bool Matches(const std::string& pattern, const Value& v) { return pattern == "*" || pattern == TextOf(v); }

// The underline is three dashes longer than the title, so "Memory" gets 9. The leading line end
// yields the blank line above the heading; the one after the dashes is left to txtReport.
std::string HeadingText(const std::string& title) {
  return std::string(kCRLF) + title + std::string(kCRLF) + std::string(CodePoints(title) + 3, '-');
}

// Labels are padded to 40 characters before the tab so that the values line up: "Size (db1):" has
// 11 and gets 29 blanks. A longer label is not cut, and its value simply follows the tab.
std::string RowLine(const DiagResult& r) {
  std::string s = TextOf(r.counter());
  std::string instance = TextOf(r.instance());
  if (!instance.empty()) s += " (" + instance + ")";
  s += ":";
  std::size_t n = CodePoints(s);
  if (n < 40) s.append(40 - n, ' ');
  return s + "\t" + r.value().str();
}

std::string ChecksBlock(const std::vector<DiagRow>& rows) {
  std::string out = std::string(kCRLF) + "ERROR Diagnostics" + std::string(kCRLF) + std::string(17, '-') +
                    std::string(kCRLF);
  int failed = 0, total = 0;
  for (const auto& r : SortedMOIC(rows)) {
    // Rows whose check result is not a boolean carry no check and stay out of the totals. The
    // number in front of a problem is the running count of failures, so 10 checks with 3 failures
    // are listed as (1) to (3) and summed up as "10 (7 Succeeded; 3 Failed)".
    if (!r->checkResult().isBool()) continue;
    ++total;
    if (r->checkResult().asBool()) continue;
    ++failed;
    const Value& level = (*r)[idxCheckLevel];
    out += "(" + std::to_string(failed) + ") " +
           composeCounter(r->machine(), r->object(), r->instance(), r->counter()) + std::string(kCRLF);
    out += "Problem: " + TextOf((*r)[idxCheckDescription]) + std::string(kCRLF);
    out += "Solution: " + TextOf((*r)[idxCheckSolution]) + std::string(kCRLF);
    out += "Level: " + std::to_string(getInt(level)) + std::string(kCRLF) + std::string(kCRLF);
  }
  out += "Total Checks: " + std::to_string(total) + " (" + std::to_string(total - failed) + " Succeeded; " +
         std::to_string(failed) + " Failed)" + std::string(kCRLF);
  return out;
}

// Accepts both slash styles and drive paths, whatever platform this runs on. A drive needs a
// separator behind the colon: "C:\t.txt" is absolute, while "C:t.txt" counts as relative and is
// joined to the resource folder by saveTxtFor.
bool IsAbsolutePath(const std::string& p) {
  if (p.empty()) return false;
  if (p[0] == '/' || p[0] == '\\') return true;
  return p.size() > 2 && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

// The template may be a Windows path of the host the program runs on.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(LocalPath(path), std::ios::binary);
  if (!in) throw OSError("cannot read " + path);
  std::ostringstream s;
  // For an empty file this sets the fail bit of s, not of the input, so the bad() test passes and
  // an empty string is returned.
  s << in.rdbuf();
  if (in.bad()) throw OSError("cannot read " + path);
  return s.str();
}

std::vector<std::string> ColumnNames() { return {sdDiagResultKeys.begin(), sdDiagResultKeys.end()}; }

// The texts stand in field order, and xmlReport pairs them with ColumnNames by position, so the
// fields of a row have to follow the order of sdDiagResultKeys.
std::vector<std::vector<std::string>> FieldTexts(const std::vector<DiagRow>& rows) {
  std::vector<std::vector<std::string>> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    std::vector<std::string> texts;
    for (const auto& f : r->fields()) texts.push_back(xmlFieldText(f));
    out.push_back(std::move(texts));
  }
  return out;
}

}  // namespace

// Reads the source one code point at a time and appends to a separate string, so the ampersand of
// an inserted entity is not escaped a second time.
std::string escapeXmlText(std::string_view text, bool cell) {
  std::string s;
  s.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const int n = Utf8Decode(text, i, cp);
    if (n == 0) {
      s += "\xEF\xBF\xBD";  // not UTF-8: the replacement character
      // Moving on by a single byte lets decoding resume at the next valid sequence, so a stray
      // byte costs no neighbouring character.
      ++i;
      continue;
    }
    switch (cp) {
      case '&': s += "&amp;"; break;
      case '<': s += "&lt;"; break;
      case '>': s += "&gt;"; break;
      case '"': s += cell ? "\"" : "&quot;"; break;
      case '\n': s += cell ? "&#10;" : "\n"; break;
      case '\r': s += cell ? "&#13;" : "\r"; break;
      case '\t': s += cell ? "&#9;" : "\t"; break;
      default:
        // XML 1.0 cannot carry these at all, not even as references: marked as the
        // library's text writer marks them.
        if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF) {
          // The longest mark is "[0xffff]", 8 characters and the terminator, which fits the
          // buffer. Byte 1 becomes "[0x1]".
          char marked[16];
          std::snprintf(marked, sizeof marked, "[0x%x]", static_cast<unsigned>(cp));
          s += marked;
        } else {
          s.append(text, i, static_cast<std::size_t>(n));
        }
    }
    i += static_cast<std::size_t>(n);
  }
  return s;
}

// Error texts may name the file by its local form, which means nothing to someone who gave a
// Windows path. If there is no local form or it equals path, the message is passed on as it is.
std::string hostCause(const std::exception& e, const std::string& path) {
  const std::string local = LocalPath(path).string();
  return local.empty() || local == path ? e.what() : ReplaceAll(e.what(), local, path);
}

std::string composeCounter(const Value& machine, const Value& object, const Value& instance, const Value& counter) {
  std::string s = "\\\\" + TextOf(machine) + "\\" + TextOf(object);
  std::string i = TextOf(instance);
  if (!i.empty()) s += "(" + i + ")";
  return s + "\\" + TextOf(counter);
}

// A line that starts with a backslash is a selector, other non-blank lines are headings.
// "\Server\CPU\*(avg)" gives category "Server", object "CPU", counter "*" and options "avg". The
// first part is a category, not a machine as in composeCounter.
std::vector<TemplateLine> parseTemplate(std::string_view text) {
  std::vector<TemplateLine> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    if (line.empty()) continue;
    TemplateLine t;
    if (line.front() != '\\') {
      t.heading = true;
      t.title = std::string(line);
      out.push_back(std::move(t));
      continue;
    }
    std::string_view parts = line;
    // The selector ends at the first parenthesis even if it is never closed; the options then stay
    // empty. Text behind the closing one is ignored.
    std::size_t open = line.find('(');
    if (open != std::string_view::npos) {
      parts = line.substr(0, open);
      std::size_t close = line.find(')', open);
      if (close != std::string_view::npos) t.options = std::string(line.substr(open + 1, close - open - 1));
    }
    std::vector<std::string> split;
    // Starts behind the leading backslash, which would otherwise produce an empty first part.
    std::size_t p = 1;
    while (true) {
      std::size_t b = parts.find('\\', p);
      split.emplace_back(parts.substr(p, b == std::string_view::npos ? std::string_view::npos : b - p));
      if (b == std::string_view::npos) break;
      p = b + 1;
    }
    // Selectors with more or fewer than three parts are dropped without a message.
    if (split.size() != 3) continue;
    t.category = split[0];
    t.object = split[1];
    t.counter = split[2];
    out.push_back(std::move(t));
  }
  return out;
}

std::string txtReport(const std::optional<std::string>& mainHost, bool checkonly,
                      const std::vector<TemplateLine>& lines, const std::vector<DiagRow>& rows) {
  if (checkonly) return ChecksBlock(rows);
  enum Kind { System, Section, Rows };
  std::vector<std::pair<Kind, std::string>> elements;
  std::vector<std::string> systems;
  // The main host leads the report and the other machines follow by name. It is listed even if no
  // row belongs to it; pruning then removes its heading.
  if (mainHost) systems.push_back(*mainHost);
  std::vector<std::string> others;
  for (const auto& r : rows) {
    std::string m = TextOf(r->machine());
    if (std::find(systems.begin(), systems.end(), m) == systems.end() &&
        std::find(others.begin(), others.end(), m) == others.end())
      others.push_back(m);
  }
  std::sort(others.begin(), others.end());
  systems.insert(systems.end(), others.begin(), others.end());

  for (const auto& system : systems) {
    elements.emplace_back(System, HeadingText("ZynDiag Results for " + system));
    std::vector<DiagRow> mine;
    for (const auto& r : rows)
      if (TextOf(r->machine()) == system) mine.push_back(r);
    mine = SortedMOIC(std::move(mine));
    for (const auto& t : lines) {
      if (t.heading) {
        elements.emplace_back(Section, HeadingText(t.title));
        continue;
      }
      // The template sets the order and the sorted rows fill in each selector. A row is printed
      // once for each selector it matches, so overlapping selectors repeat it.
      for (const auto& r : mine)
        if (Matches(t.category, r->category()) && Matches(t.object, r->object()) &&
            Matches(t.counter, r->counter()))
          elements.emplace_back(Rows, RowLine(*r));
    }
  }
  // Drops headings of one kind that have nothing beneath them. The end of the list counts like a
  // following system, so a heading in last place is empty too.
  auto prune = [&](Kind kind) {
    std::vector<std::pair<Kind, std::string>> kept;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      bool isLast = i + 1 == elements.size();
      Kind next = isLast ? System : elements[i + 1].first;
      bool empty = isLast || next == System || (kind == Section && next == Section);
      if (elements[i].first == kind && empty) continue;
      kept.push_back(std::move(elements[i]));
    }
    elements = std::move(kept);
  };
  // Sections go first, because a system that holds only empty sections becomes empty through this
  // pass. From A, S1, S2, row, B, S1 it leaves A, S2, row, B; the system pass then removes B.
  prune(Section);
  prune(System);
  // The list starts with a system heading here, as pruning removes one only when another system or
  // nothing follows. The report thus opens without it, while later systems keep theirs.
  if (!elements.empty()) elements.erase(elements.begin());

  std::string out;
  for (const auto& e : elements) out += e.second + std::string(kCRLF);
  return out + ChecksBlock(rows);
}

// One line per row, with neither headings nor a checks block. An empty template name leads here,
// and then checkonly and the main host have no effect.
std::string txtReportWithoutTemplate(const std::vector<DiagRow>& rows) {
  std::string out;
  for (const auto& r : SortedMOIC(rows))
    out += toAscii((*r)[idxCheckDescription]) + "\t" + toAscii(r->value()) + std::string(kCRLF);
  return out;
}

void saveTxtFor(const std::shared_ptr<Logger>& logger, const std::optional<std::string>& mainHost,
                const std::string& fileName, bool checkonly, const std::string& templateName,
                const std::vector<DiagRow>& rows) {
  try {
    std::string text;
    if (templateName.empty()) {
      text = txtReportWithoutTemplate(rows);
    } else {
      std::string path = IsAbsolutePath(templateName) ? templateName : PathJoin(GetExtractedPath(), templateName);
      // The template is read and laid out before the target is written, so a missing template
      // leaves the old report alone. It has to be readable for checkonly as well.
      text = txtReport(mainHost, checkonly, parseTemplate(ReadWholeFile(path)), rows);
    }
    WriteFileReplacing(fileName, text);
  } catch (const std::exception& e) {
    if (logger) logger->error("Failed to write output " + fileName + ": " + hostCause(e, fileName));
  }
}

void saveTxt(const std::shared_ptr<Logger>& logger, const HWBoxConfig* hwConfig, const std::string& fileName,
             bool checkonly, const std::string& templateName, const std::vector<DiagRow>& rows) {
  std::optional<std::string> mainHost;
  if (hwConfig) mainHost = hwConfig->getMain();
  saveTxtFor(logger, mainHost, fileName, checkonly, templateName, rows);
}

// Line breaks inside a field are removed, so each row stays on one line: "a", CR, LF, "b" becomes
// "ab".
std::string tsvReport(const std::vector<DiagRow>& rows) {
  std::string out;
  for (const auto& r : rows) {
    bool first = true;
    for (const auto& f : r->fields()) {
      if (!first) out += '\t';
      first = false;
      // A TAB inside a field would split it: it becomes a blank.
      for (char c : toAscii(f))
        if (c == '\t') out += ' ';
        else if (c != '\r' && c != '\n') out += c;
    }
    out += kCRLF;
  }
  return out;
}

void saveTsv(const std::shared_ptr<Logger>&, const HWBoxConfig*, const std::string& fileName, bool,
             const std::vector<DiagRow>& rows) {
  WriteFileReplacing(fileName, tsvReport(rows));
}

// "True" and "False" are the exact words WithCheckColumns turns back into booleans when a dump is
// loaded; another spelling would make it throw.
std::string xmlFieldText(const Value& v) {
  if (v.isDateTime()) {
    const DateTime& t = v.asDateTime();
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
  }
  if (v.isBool()) return v.asBool() ? "True" : "False";
  return TextOf(v);
}

// Column names go into the tags unescaped and must therefore be valid element names; only the
// field texts are escaped. Without rows the root is a single empty element.
std::string xmlReport(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows,
                      std::string_view declaration, std::string_view lineEnd) {
  std::string out(declaration);
  out += lineEnd;
  if (rows.empty()) {
    out += "<DiagResultSet/>";
    out += lineEnd;
    return out;
  }
  out += "<DiagResultSet>";
  out += lineEnd;
  for (const auto& row : rows) {
    out += "\t<DiagResult>";
    out += lineEnd;
    // Stops at the shorter of the two, so surplus fields or columns are left out.
    for (std::size_t i = 0; i < columns.size() && i < row.size(); ++i) {
      out += "\t\t<" + columns[i] + ">" + escapeXmlText(row[i], false) + "</" + columns[i] + ">";
      out += lineEnd;
    }
    out += "\t</DiagResult>";
    out += lineEnd;
  }
  out += "</DiagResultSet>";
  out += lineEnd;
  return out;
}

std::string xmlReport(const std::vector<DiagRow>& rows) {
  return xmlReport(ColumnNames(), FieldTexts(rows), "<?xml version=\"1.0\" ?>", kCRLF);
}

// Parent parts are dropped, not resolved: "C:\out\..\r.xml" becomes "out/r.xml".
std::string zipEntryName(const std::string& xmlPath) {
  std::string p = ReplaceAll(xmlPath, "\\", "/");
  if (p.size() >= 2 && p[1] == ':') p.erase(0, 2);
  std::string out;
  std::size_t pos = 0;
  while (pos <= p.size()) {
    std::size_t b = p.find('/', pos);
    std::string part = p.substr(pos, b == std::string::npos ? std::string::npos : b - pos);
    pos = b == std::string::npos ? p.size() + 1 : b + 1;
    // "." and ".." would let an extractor write outside its folder.
    if (part.empty() || part == "." || part == "..") continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

void saveXml(const std::shared_ptr<Logger>&, const HWBoxConfig*, const std::string& fileName, bool,
             const std::vector<DiagRow>& rows, bool compress) {
  std::string xml = xmlReport(rows);
  if (!compress) {
    WriteFileReplacing(fileName, xml);
    return;
  }
  // Swaps the last four characters, whatever they are, for the new extension: "r.zip" holds an
  // entry "r.xml".
  std::string xmlPath = fileName.size() >= 4 ? fileName.substr(0, fileName.size() - 4) + ".xml" : fileName + ".xml";
  // The archive writer renames its own output over the name the file holds.
  ReplacingFile file(fileName);
  ZipFile zip(file.tempName(), "w", ZIP_DEFLATED);
  zip.writestr(zipEntryName(xmlPath), xml, ZIP_DEFLATED);
  // Closing writes the archive's directory, so it has to come before commit puts the file in
  // place.
  zip.close();
  file.commit();
}

// The format is compared in lower case, so "XML" works too. "zip" is the XML report compressed. An
// unknown format writes nothing and is logged in the caller's spelling.
void DiagResultSet::save(const std::shared_ptr<Logger>& logger, const HWBoxConfig* hwConfig,
                         const std::string& fileName, const std::string& format, bool checkonly,
                         const std::string& templateName) const {
  std::string f = LowerAscii(format);
  std::vector<DiagRow> out = getRowsToExport();
  if (f == "tsv") saveTsv(logger, hwConfig, fileName, checkonly, out);
  else if (f == "xls") saveXls(logger, hwConfig, fileName, checkonly, out);
  else if (f == "xml") saveXml(logger, hwConfig, fileName, checkonly, out, false);
  else if (f == "zip") saveXml(logger, hwConfig, fileName, checkonly, out, true);
  else if (f == "txt") saveTxt(logger, hwConfig, fileName, checkonly, templateName, out);
  else if (logger) logger->error("Unsupported format " + format);
}

}  // namespace zyn::diag
