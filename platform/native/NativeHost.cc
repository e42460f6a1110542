/*
 * Presents the running Linux machine as a host and as an installation with that single host. The
 * NativeHost constructor fixes the name, the user and the in-memory registry; the other methods
 * answer from the process environment, PATH, a child process or the system resolver.
 * NativeInstallation ties them together: it picks the overlay registry file, builds the host and
 * wraps it. Drive and share paths always throw, as there is nothing to map them to.
 */
#include "platform/native/NativeHost.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Text.h"
#include "platform/WinError.h"

extern char** environ;

namespace fs = std::filesystem;

namespace zyn::platform {

NativeHost::NativeHost(const fs::path& overlayReg) {
  // The last byte stays zero, because gethostname need not terminate a name that it cuts off.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) buf[0] = 0;
  name_ = buf;
  // Only the first label is kept: "web1.example.org" becomes "web1".
  if (auto dot = name_.find('.'); dot != std::string::npos) name_.resize(dot);
  if (name_.empty()) name_ = "localhost";
  std::string user = "unknown";
  if (const passwd* pw = getpwuid(geteuid())) user = pw->pw_name;
  user_ = UpperAscii(name_) + "\\" + user;
  registry_ = Registry::Create(os64(), process64());
  // An overlay that was named but cannot be opened is an error, not an empty registry.
  if (!overlayReg.empty()) {
    std::ifstream in(overlayReg, std::ios::binary);
    if (!in) throw WinError(kErrorFileNotFound, overlayReg.string());
    std::ostringstream s;
    s << in.rdbuf();
    registry_->load(s.str());
  }
}

std::vector<std::pair<std::string, std::string>> NativeHost::environment() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e && *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos && eq > 0) out.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
  }
  // Adds a default only if no variable has that name in any letter case, so the values of the
  // process win.
  auto add = [&](const std::string& k, const std::string& v) {
    for (const auto& p : out)
      if (EqualsNoCase(p.first, k)) return;
    out.emplace_back(k, v);
  };
  std::string home = "/root";
  for (const auto& p : out)
    if (p.first == "HOME") home = p.second;
  std::error_code ec;
  std::string tmp = fs::temp_directory_path(ec).string();
  if (ec) tmp = "/tmp";
  add("COMPUTERNAME", UpperAscii(name_));
  add("USERPROFILE", home);
  add("TEMP", tmp);
  add("APPDATA", home + "/.config");
  add("LOCALAPPDATA", home + "/.local/share");
  add("PROGRAMDATA", "/var/lib");
  add("PROGRAMFILES", "/opt");
  return out;
}

fs::path NativeHost::drivePath(char drive, const std::vector<std::string>&) const {
  throw WinError(kErrorPathNotFound, std::string(1, drive) + ": (this machine has no drive letters)");
}

fs::path NativeHost::sharePath(std::string_view share, const std::vector<std::string>&) const {
  throw WinError(kErrorBadNetName, std::string(share));
}

std::optional<std::string> NativeHost::shellFolder(ShellFolder f) const {
  switch (f) {
    case ShellFolder::System: return env("WINDIR");
    case ShellFolder::Desktop: {
      auto u = env("USERPROFILE");
      if (!u) return std::nullopt;
      return *u + "/Desktop";
    }
    default: return Host::shellFolder(f);
  }
}

std::string NativeHost::hostnameOutput() const {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  char arg0[] = "hostname";
  char* argv[] = {arg0, nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "hostname", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent has to drop its write end before it reads; otherwise read would never see the end
  // of the output and the loop would hang.
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[256];
    ssize_t n;
    // A read interrupted by a signal is repeated; 0 (end of output) or another error ends the
    // loop.
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (rc != 0) return {};
  int status = 0;
  // The child is reaped before its output is judged, so that no zombie is left behind whatever the
  // result.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  const auto b = out.find_first_not_of("\r\n");
  if (b == std::string::npos) return {};
  return out.substr(b, out.find_last_not_of("\r\n") - b + 1);
}

std::optional<std::string> NativeHost::findProgram(std::string_view name) const {
  // A slash would lead out of the PATH folders, and a NUL would cut the name short in access().
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "";
  // For "/bin:/usr/bin" (13 characters) the entries start at 0 and 5; then a becomes 14 and the
  // loop ends.
  for (std::size_t a = 0; a <= dirs.size();) {
    std::size_t e = dirs.find(':', a);
    if (e == std::string::npos) e = dirs.size();
    const std::string dir = dirs.substr(a, e - a);
    // An empty entry, which a shell takes as the current folder, is skipped.
    if (!dir.empty()) {
      const fs::path candidate = fs::path(dir) / std::string(name);
      std::error_code ec;
      // A folder of that name is no program, even though it may be "executed" (searched).
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    a = e + 1;
  }
  return std::nullopt;
}

// ---- this machine alone ----

MachineInstallation::MachineInstallation(std::shared_ptr<NativeHost> host)
    : Installation({{host->name(), host->address(), host}}, 0) {}

std::string MachineInstallation::fullyQualifiedName(std::string_view name) const {
  std::string n(name);
  // c_str() would end at the NUL and another name would be resolved.
  if (n.find('\0') != std::string::npos) return n;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  if (getaddrinfo(n.c_str(), nullptr, &hints, &res) != 0) return n;
  std::string out = res && res->ai_canonname ? res->ai_canonname : n;
  freeaddrinfo(res);
  return out;
}

std::vector<std::string> MachineInstallation::lookupIPv4(const std::string& name) const {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res); rc != 0)
    throw WinError(kWsaHostNotFound, name + " (" + gai_strerror(rc) + ")");
  std::vector<std::string> out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    char buf[INET_ADDRSTRLEN] = {};
    // The hints ask for AF_INET only, which makes this cast valid.
    const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
    if (!inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) continue;
    // Duplicates are dropped by search instead of sorting, so the resolver's order is kept.
    if (std::find(out.begin(), out.end(), buf) == out.end()) out.emplace_back(buf);
  }
  freeaddrinfo(res);
  return out;
}

std::shared_ptr<Installation> NativeInstallation(const fs::path& overlayReg) {
  // An explicit path wins: the variable is read only without one, and an empty variable counts as
  // unset.
  const char* env = overlayReg.empty() ? std::getenv("ZYN_NATIVE_REGISTRY") : nullptr;
  return std::make_shared<MachineInstallation>(std::make_shared<NativeHost>(env && *env ? fs::path(env) : overlayReg));
}

}  // namespace zyn::platform
