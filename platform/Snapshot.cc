/*
 * Turns a host's state into plain text and compares two such texts line by line. HostSnapshot
 * gathers lines section by section, using one helper that flattens the registry export and one
 * that walks the drives, and writes them under headings. DiffSnapshots recognises those headings
 * again and compares how often each line occurs in its section. Both functions share kSections, so
 * the headings written and the headings looked for stay the same strings.
 */
#include "platform/Snapshot.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/HostControl.h"
#include "platform/Text.h"
#include "platform/WinError.h"

namespace fs = std::filesystem;

namespace zyn::platform {

namespace {

// HostSnapshot picks its headings by index, so moving an entry here means changing the index
// there. DiffSnapshots takes the order of its output from this list.
constexpr const char* kSections[] = {"[registry]", "[files]", "[services]", "[shares]", "[processes]", "[tasks]"};

// The export of a root, one line per key and per value (continuation lines joined).
void RegistryLines(Registry& reg, RegRoot root, std::vector<std::string>& out) {
  std::string text = reg.exportReg(root, {}, false);
  std::string joined;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A long value ends its line with a backslash and goes on, indented, in the next. Dropping the
    // break and the blanks turns "01,\" and "  02" into "01,02", so one value stays one line.
    if (text.compare(i, 3, "\\\r\n") == 0) {
      i += 2;
      while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      continue;
    }
    joined += text[i];
  }
  std::istringstream in(joined);
  std::string line, key;
  bool header = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (header) {
      header = false;
      continue;
    }
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      key = line.substr(1, line.size() - 2);
      out.push_back(key);
    } else {
      // The key is repeated before each value, so that a differing line still tells where it
      // belongs when it is read alone.
      out.push_back(key + " " + line);
    }
  }
}

void FileLines(Host& host, std::vector<std::string>& out) {
  for (const auto& share : host.shares()) {
    // Lets through drive shares such as "C$"; "ADMIN$" fails the length test.
    if (!share.special || share.name.size() != 2 || share.name[1] != '$') continue;
    fs::path root = host.drivePath(share.name[0], {});
    std::vector<std::string> lines;
    std::error_code ec;
    // An error while walking ends the loop through ec and is thrown after it, so a partly read
    // drive gives no snapshot.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::string win = share.name.substr(0, 1) + ":";
      for (const auto& part : it->path().lexically_relative(root)) win += "\\" + part.string();
      std::error_code sec;
      // Links are listed, never followed: their targets may lie outside the host.
      if (it->is_symlink(sec))
        lines.push_back(win + " (link)");
      else if (it->is_directory(sec))
        lines.push_back(win + "\\");
      else
        lines.push_back(win + " (" + std::to_string(it->file_size(sec)) + " bytes)");
    }
    if (ec) throw WinError(kErrorAccessDenied, "files of " + share.name + ": " + ec.message());
    // Directory order is unspecified; sorting gives the same text for the same files.
    std::sort(lines.begin(), lines.end());
    out.insert(out.end(), lines.begin(), lines.end());
  }
}

}  // namespace

std::string HostSnapshot(Host& host) {
  std::string out;
  auto section = [&](const char* name, const std::vector<std::string>& lines) {
    out += std::string(name) + "\n";
    for (const auto& l : lines) out += l + "\n";
  };
  std::vector<std::string> lines;
  for (RegRoot root : {RegRoot::LocalMachine, RegRoot::CurrentUser, RegRoot::Users})
    RegistryLines(*host.registry(), root, lines);
  section(kSections[0], lines);
  lines.clear();
  FileLines(host, lines);
  section(kSections[1], lines);
  lines.clear();
  HostControl& control = host.control();
  for (const auto& s : control.services()) {
    // A state without a text comes back as null, and its number is written instead.
    const char* state = ServiceStateWmiText(s.state);
    lines.push_back(s.name + " " + (state ? state : std::to_string(s.state)));
  }
  section(kSections[2], lines);
  lines.clear();
  for (const auto& s : host.shares()) lines.push_back(s.name + " " + s.path);
  section(kSections[3], lines);
  lines.clear();
  for (const auto& p : control.processTable()) lines.push_back(std::to_string(p.pid) + " " + p.imagePath);
  section(kSections[4], lines);
  section(kSections[5], control.tasks());
  return out;
}

std::string DiffSnapshots(const std::string& before, const std::string& after) {
  // Section name to its lines with their counts (a line may occur more than once).
  using Sections = std::map<std::string, std::map<std::string, int>>;
  auto read = [](const std::string& text, std::vector<std::pair<std::string, std::string>>& order) {
    Sections s;
    std::istringstream in(text);
    std::string line, current;
    while (std::getline(in, line)) {
      if (line.size() > 1 && line.front() == '[' && line.back() == ']' &&
          std::find(std::begin(kSections), std::end(kSections), line) != std::end(kSections)) {
        current = line;
        continue;
      }
      // A line enters the order list at its first occurrence only; repeats just raise its count.
      if (s[current][line]++ == 0) order.emplace_back(current, line);
    }
    return s;
  };
  std::vector<std::pair<std::string, std::string>> orderBefore, orderAfter;
  Sections b = read(before, orderBefore), a = read(after, orderAfter);
  std::string out;
  // The empty heading stands for lines found before the first section; they are printed without a
  // heading.
  std::vector<std::string> headings{""};
  headings.insert(headings.end(), std::begin(kSections), std::end(kSections));
  for (const auto& h : headings) {
    std::string lines;
    // Prints the surplus only: a line held twice before and once after gives one "- " line. A line
    // that merely moved within its section gives nothing.
    for (const auto& [sec, line] : orderBefore)
      if (sec == h)
        for (int n = a[sec][line]; n < b[sec][line]; ++n) lines += "- " + line + "\n";
    for (const auto& [sec, line] : orderAfter)
      if (sec == h)
        for (int n = b[sec][line]; n < a[sec][line]; ++n) lines += "+ " + line + "\n";
    if (!lines.empty()) out += (h.empty() ? "" : h + "\n") + lines;
  }
  return out;
}

}  // namespace zyn::platform
