#include "server_interface/ZynIDL/ImpositionCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "server_interface/ZynIDL/PRArchive.h"
#include "support/core/Logger.h"
#include "support/core/TextUtil.h"

namespace fs = std::filesystem;

namespace ZynIDL::PRImport {

namespace {

std::string Shown(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : "\\") + p;
  return s;
}

bool Below(const fs::path& path, const fs::path& root) {
  const std::string p = path.string(), r = root.string();
  return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

// Whether an existing link leads below root, also when its target does not exist (yet).
bool LinkStaysBelow(fs::path link, const fs::path& root) {
  std::error_code ec;
  for (int hops = 0; fs::is_symlink(fs::symlink_status(link, ec)); ++hops) {
    if (hops == 40) return false;
    const fs::path to = fs::read_symlink(link, ec);
    if (ec) return false;
    link = to.is_absolute() ? to : link.parent_path() / to;
  }
  const fs::path resolved = fs::weakly_canonical(link, ec);
  return !ec && Below(resolved.lexically_normal(), root);
}

// The entry of the folder named so without regard to case (the server's folders are
// Windows folders), else the name as it is.
std::string ExistingName(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder / name, ec))) return name;
  const std::string lower = zyn::LowerAscii(name);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (zyn::LowerAscii(entry) == lower) return entry;
  }
  return name;
}

// Opens and writes through descriptors that refuse links, so a link put in place after the
// checks is not followed.
bool CopyFile(const fs::path& from, const fs::path& to, std::string& why) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    why = std::strerror(errno);
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    why = std::strerror(errno);
    ::close(in);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (!ok) why = std::strerror(errno);
  ::close(in);
  if (::close(out) != 0 && ok) {
    why = std::strerror(errno);
    ok = false;
  }
  if (!ok) ::unlink(to.c_str());
  return ok;
}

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

ImpositionCounts CopyImpositionTree(const std::string& source, const std::string& target, zyn::Logger& logger) {
  ImpositionCounts counts;
  std::error_code ec;
  const fs::path root = fs::canonical(target, ec);
  const fs::path from = fs::path(source).lexically_normal();
  for (const std::string& file : WalkFiles(source)) {
    ++counts.found;
    std::vector<std::string> raw;
    for (const fs::path& p : fs::path(file).lexically_normal().lexically_relative(from)) raw.push_back(p.string());
    const std::optional<std::vector<std::string>> parts = SafeRelativeParts(raw);
    if (!parts || ec) {
      logger.error("Refusing \"" + Shown(raw) + "\": its path leaves the target folder");
      continue;
    }
    // The folders on the way: each must be a folder below root, made when missing.
    fs::path at = root;
    std::string refused;
    for (size_t i = 0; i + 1 < parts->size() && refused.empty(); ++i) {
      at /= ExistingName(at, (*parts)[i]);
      std::error_code e;
      const fs::file_status st = fs::symlink_status(at, e);
      if (fs::is_symlink(st)) {
        if (!LinkStaysBelow(at, root) || !fs::is_directory(at, e)) refused = "a link leaves the target folder";
      } else if (!fs::exists(st)) {
        if (!fs::create_directory(at, e) && e) refused = e.message();
      } else if (!fs::is_directory(st)) {
        refused = "a file stands where a folder is needed";
      }
    }
    const fs::path dest = refused.empty() ? at / ExistingName(at, parts->back()) : at;
    const std::string rel = Shown(*parts);
    std::error_code e;
    const fs::file_status st = fs::symlink_status(dest, e);
    if (refused.empty() && fs::is_symlink(st) && !LinkStaysBelow(dest, root)) refused = "a link leaves the target folder";
    if (!refused.empty()) {
      logger.error("Refusing \"" + rel + "\": " + refused);
      continue;
    }
    if (fs::exists(st) || fs::is_symlink(st)) {
      logger.info("Skipping \"" + rel + "\"");
      continue;
    }
    logger.info("Copying  \"" + rel + "\"");
    std::string why;
    if (CopyFile(file, dest, why)) ++counts.imported;
    else logger.error("Copying \"" + rel + "\" failed: " + why);
  }
  return counts;
}

}  // namespace ZynIDL::PRImport
