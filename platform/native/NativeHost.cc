#include "platform/native/NativeHost.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/Text.h"
#include "platform/WinError.h"

extern char** environ;

namespace fs = std::filesystem;

namespace zyn::platform {

NativeHost::NativeHost(const fs::path& overlayReg) {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) buf[0] = 0;
  name_ = buf;
  if (auto dot = name_.find('.'); dot != std::string::npos) name_.resize(dot);
  if (name_.empty()) name_ = "localhost";
  std::string user = "unknown";
  if (const passwd* pw = getpwuid(geteuid())) user = pw->pw_name;
  user_ = UpperAscii(name_) + "\\" + user;
  registry_ = Registry::Create(os64(), process64());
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

std::shared_ptr<Installation> NativeInstallation(const fs::path& overlayReg) {
  const char* env = overlayReg.empty() ? std::getenv("ZYN_NATIVE_REGISTRY") : nullptr;
  auto host = std::make_shared<NativeHost>(env && *env ? fs::path(env) : overlayReg);
  std::vector<Installation::Entry> entries{{host->name(), host->address(), host}};
  return std::make_shared<Installation>(std::move(entries), 0);
}

}  // namespace zyn::platform
