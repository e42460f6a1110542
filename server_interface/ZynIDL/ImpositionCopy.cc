#include "server_interface/ZynIDL/ImpositionCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include "platform/WinError.h"
#include "support/core/Logger.h"
#include "support/core/TextUtil.h"

namespace ZynIDL::PRImport {

using zyn::platform::Root;
using zyn::platform::UniqueFd;

namespace {

constexpr int kMaxLinkHops = 40;

std::string Shown(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : "\\") + p;
  return s;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : "/") + p;
  return s;
}

Root Dup(const Root& root) {
  UniqueFd fd(::dup(root.fd()));
  if (fd.get() < 0) zyn::platform::ThrowSystemError(errno, "folder");
  return Root(std::move(fd));
}

std::optional<struct stat> StatAt(const Root& folder, const std::string& name, int& err) {
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return st;
  err = errno;
  return std::nullopt;
}

// The entry of the folder named so without regard to case (the server's folders are
// Windows folders), else the name as it is.
std::string ExistingName(const Root& folder, const std::string& name) {
  int err = 0;
  if (StatAt(folder, name, err)) return name;
  const std::string lower = zyn::LowerAscii(name);
  try {
    for (const std::string& entry : folder.list())
      if (zyn::LowerAscii(entry) == lower) return entry;
  } catch (const zyn::platform::WinError&) {
  }
  return name;
}

// The files below a source folder as WalkFiles lists them (files before sub-folders, each
// sorted; "._" names, links and other entries passed over), as parts relative to it. Every
// folder is entered from the one above, so a folder swapped meanwhile leads nowhere else.
void CollectBelow(const Root& folder, std::vector<std::string>& prefix, std::vector<std::vector<std::string>>& out) {
  std::vector<std::string> files, dirs;
  for (const std::string& name : folder.list()) {
    if (zyn::StartsWith(name, "._")) continue;
    int err = 0;
    const std::optional<struct stat> st = StatAt(folder, name, err);
    if (!st) continue;
    if (S_ISDIR(st->st_mode)) dirs.push_back(name);
    else if (S_ISREG(st->st_mode)) files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  std::sort(dirs.begin(), dirs.end());
  for (const std::string& f : files) {
    out.push_back(prefix);
    out.back().push_back(f);
  }
  for (const std::string& d : dirs) {
    Root sub;
    try {
      sub = folder.sub(d);
    } catch (const zyn::platform::WinError&) {
      continue;  // no longer a folder of this tree
    }
    prefix.push_back(d);
    CollectBelow(sub, prefix, out);
    prefix.pop_back();
  }
}

// The way through the server folder: each folder entered from the one above through the
// held descriptor, a link followed only by reading it and walking its target again from the
// server folder, while it stays below.
class TargetWalk {
 public:
  enum class Status { ok, missing, leaves, fileInWay, failed };

  explicit TargetWalk(const Root& target) : target_(target) {
    char buf[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(target.fd());
    const ssize_t n = ::readlink(self.c_str(), buf, sizeof buf);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buf && buf[0] == '/') path_.assign(buf, static_cast<std::size_t>(n));
  }

  // Enters the folders parts name, made where missing.
  Status enter(const std::vector<std::string>& parts) {
    cur_ = Dup(target_);
    at_.clear();
    hops_ = 0;
    std::deque<Part> todo;
    for (const std::string& p : parts) todo.push_back({p, false});
    return run(todo, true);
  }

  // Whether the link name in the folder entered leads below the server folder (to an
  // entry that may not exist yet).
  bool linkStaysBelow(const std::string& name) {
    std::deque<Part> todo;
    if (!follow(name, todo)) return false;
    if (todo.empty()) return true;
    const std::string last = todo.back().name;
    todo.pop_back();
    const Status s = run(todo, false);
    if (s == Status::missing || s == Status::fileInWay) return true;
    if (s != Status::ok) return false;
    if (last == "..") return !at_.empty();
    int err = 0;
    const std::optional<struct stat> st = StatAt(cur_, last, err);
    return !(st && S_ISLNK(st->st_mode)) || linkStaysBelow(last);
  }

  const Root& folder() const { return cur_; }
  const std::string& failure() const { return failure_; }

 private:
  struct Part {
    std::string name;
    bool fromLink;  // a part of a link's target: matched exactly, never made
  };

  Status run(std::deque<Part>& todo, bool create) {
    while (!todo.empty()) {
      const Part part = todo.front();
      todo.pop_front();
      if (part.name == "..") {
        if (at_.empty()) return Status::leaves;
        at_.pop_back();
        if (!reopen()) return Status::failed;
        continue;
      }
      const std::string name = part.fromLink ? part.name : ExistingName(cur_, part.name);
      int err = 0;
      const std::optional<struct stat> st = StatAt(cur_, name, err);
      if (!st) {
        if (err != ENOENT) return fail(std::strerror(err));
        if (part.fromLink) return Status::leaves;  // a link to nothing is no folder
        if (!create) return Status::missing;
        if (::mkdirat(cur_.fd(), name.c_str(), 0755) != 0 && errno != EEXIST) return fail(std::strerror(errno));
      } else if (S_ISLNK(st->st_mode)) {
        if (!follow(name, todo)) return Status::leaves;
        continue;
      } else if (!S_ISDIR(st->st_mode)) {
        return Status::fileInWay;
      }
      try {
        cur_ = cur_.sub(name);
      } catch (const zyn::platform::WinError& e) {
        return fail(e.what());  // changed since it was looked at: a link, a mount
      }
      at_.push_back(name);
    }
    return Status::ok;
  }

  // Puts the parts of the link's target in front of todo; false when it leaves.
  bool follow(const std::string& name, std::deque<Part>& todo) {
    if (++hops_ > kMaxLinkHops) return false;
    char buf[4096];
    const ssize_t n = ::readlinkat(cur_.fd(), name.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return false;
    std::string text(buf, static_cast<std::size_t>(n));
    if (text[0] == '/') {
      if (path_.empty() || (text != path_ && text.compare(0, path_.size() + 1, path_ + "/") != 0)) return false;
      text.erase(0, path_.size());
      at_.clear();
      if (!reopen()) return false;
    }
    std::vector<Part> parts;
    for (std::size_t start = 0, end; start <= text.size(); start = end + 1) {
      end = text.find('/', start);
      if (end == std::string::npos) end = text.size();
      const std::string p = text.substr(start, end - start);
      if (!p.empty() && p != ".") parts.push_back({p, true});
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
    return true;
  }

  bool reopen() {
    try {
      cur_ = at_.empty() ? Dup(target_) : target_.sub(Joined(at_));
      return true;
    } catch (const zyn::platform::WinError& e) {
      failure_ = e.what();
      return false;
    }
  }

  Status fail(std::string why) {
    failure_ = std::move(why);
    return Status::failed;
  }

  const Root& target_;
  std::string path_;  // where the server folder lies, for links that name it absolutely
  Root cur_;
  std::vector<std::string> at_;  // the folders from the server folder to cur_
  int hops_ = 0;
  std::string failure_;
};

}  // namespace

std::optional<std::vector<std::string>> SafeRelativeParts(const std::vector<std::string>& parts) {
  if (parts.empty()) return std::nullopt;
  for (const std::string& p : parts) {
    if (p.empty() || p == "." || p == "..") return std::nullopt;
    for (unsigned char c : p)
      if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return std::nullopt;
  }
  return parts;
}

ImpositionCounts CopyImpositionTree(const Root& source, const Root& target, zyn::Logger& logger) {
  ImpositionCounts counts;
  std::vector<std::vector<std::string>> files;
  std::vector<std::string> prefix;
  CollectBelow(source, prefix, files);
  TargetWalk walk(target);
  for (const std::vector<std::string>& raw : files) {
    ++counts.found;
    const std::optional<std::vector<std::string>> parts = SafeRelativeParts(raw);
    if (!parts) {
      logger.error("Refusing \"" + Shown(raw) + "\": its path leaves the target folder");
      continue;
    }
    const std::string rel = Shown(*parts);
    const std::vector<std::string> folders(parts->begin(), parts->end() - 1);
    std::string refused;
    switch (walk.enter(folders)) {
      case TargetWalk::Status::ok:
      case TargetWalk::Status::missing: break;
      case TargetWalk::Status::leaves: refused = "a link leaves the target folder"; break;
      case TargetWalk::Status::fileInWay: refused = "a file stands where a folder is needed"; break;
      case TargetWalk::Status::failed: refused = walk.failure(); break;
    }
    std::string name;
    if (refused.empty()) {
      name = ExistingName(walk.folder(), parts->back());
      int err = 0;
      const std::optional<struct stat> st = StatAt(walk.folder(), name, err);
      if (st && S_ISLNK(st->st_mode) && !walk.linkStaysBelow(name)) {
        refused = "a link leaves the target folder";
      } else if (st) {
        logger.info("Skipping \"" + rel + "\"");
        continue;
      } else if (err != ENOENT) {
        refused = std::strerror(err);
      }
    }
    if (!refused.empty()) {
      logger.error("Refusing \"" + rel + "\": " + refused);
      continue;
    }
    logger.info("Copying  \"" + rel + "\"");
    try {
      // Created exclusively: whatever appeared at the name meanwhile is not written through.
      walk.folder().copyFrom(source, Joined(raw), name);
      ++counts.imported;
    } catch (const std::exception& e) {
      logger.error("Copying \"" + rel + "\" failed: " + e.what());
    }
  }
  return counts;
}

ImpositionCounts CopyImpositionTree(const std::string& source, const std::string& target, zyn::Logger& logger) {
  const Root to = Root::Open(target);
  return CopyImpositionTree(Root::Open(source), to, logger);
}

}  // namespace ZynIDL::PRImport
