/*
 * Finds the hosts of an installation by name, checks who may reach them, and maps Windows paths
 * onto their files. A name goes through entry(), and connect() turns the entry into a Host once
 * the calling thread's identity passes the checks. For a path, reach() first swaps a connected
 * drive letter for its remote path, and localPath, openEntry and openRoot act on the host, share
 * and parts it gives. connMu_ guards the connection list and is not recursive: code holding it
 * must not call connect() for shares, which locks it again. The end of the file keeps the
 * process's installation and each thread's identity.
 */
#include "platform/Host.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <openssl/evp.h>

#include "platform/Text.h"
#include "platform/WinError.h"

namespace zyn::platform {

// The first match in environment() order wins; a variable set to empty text gives an empty string,
// not nullopt.
std::optional<std::string> Host::env(std::string_view name) const {
  for (const auto& [k, v] : environment())
    if (EqualsNoCase(k, name)) return v;
  return std::nullopt;
}

std::optional<std::string> Host::shellFolder(ShellFolder f) const {
  switch (f) {
    case ShellFolder::Windows: return env("WINDIR");
    case ShellFolder::System: {
      // Built from WINDIR: "C:\Windows" gives "C:\Windows\System32". Without WINDIR there is no
      // answer, rather than a bare "\System32".
      auto w = env("WINDIR");
      if (!w) return std::nullopt;
      return *w + "\\System32";
    }
    case ShellFolder::Temp: return env("TEMP");
    case ShellFolder::AppData: return env("APPDATA");
    case ShellFolder::LocalAppData: return env("LOCALAPPDATA");
    case ShellFolder::ProgramData: return env("PROGRAMDATA");
    case ShellFolder::ProgramFiles: return env("PROGRAMFILES");
    case ShellFolder::ProgramFilesX86: return env("PROGRAMFILES(X86)");
    case ShellFolder::Desktop: {
      auto u = env("USERPROFILE");
      if (!u) return std::nullopt;
      return *u + "\\Desktop";
    }
  }
  return std::nullopt;
}

// ---- installation ----

Installation::Installation(std::vector<Entry> entries, std::size_t localIndex, std::string domain,
                           std::vector<Account> domainAccounts)
    : entries_(std::move(entries)), local_(localIndex), domain_(std::move(domain)),
      domainAccounts_(std::move(domainAccounts)) {
  // local() and connect() dereference this entry's host without a test, so it must exist from the
  // start. The index is checked first because entries_[local_] may not be read past the end.
  if (local_ >= entries_.size() || !entries_[local_].host)
    throw WinError(kErrorInvalidParameter, "installation without a local host");
}

// The result points into entries_, which does not change after construction, so callers may keep
// it and compare two results to learn whether two names mean one host.
const Installation::Entry* Installation::entry(std::string_view name) const {
  if (isLocalName(name)) return &entries_[local_];
  std::string n(name);
  if (!domain_.empty()) {
    std::string suffix = "." + domain_;
    // With the domain "lab", "HOSTA.lab" (9 characters, suffix 4) is cut to "HOSTA". The strict
    // comparison leaves a bare ".lab" uncut, so the name never becomes empty.
    if (n.size() > suffix.size() && EqualsNoCase(n.substr(n.size() - suffix.size()), suffix))
      n.resize(n.size() - suffix.size());
  }
  for (const auto& e : entries_)
    if (EqualsNoCase(e.name, n) || e.address == n) return &e;
  return nullptr;
}

// Looks only at the local entry and the domain, never through entry(), which calls this first and
// would otherwise recurse.
bool Installation::isLocalName(std::string_view name) const {
  const Entry& l = entries_[local_];
  if (name.empty() || name == "." || EqualsNoCase(name, "localhost") || name == "127.0.0.1") return true;
  if (EqualsNoCase(name, l.name) || name == l.address) return true;
  return !domain_.empty() && EqualsNoCase(name, l.name + "." + domain_);
}

std::optional<std::string> Installation::resolve(std::string_view name) const {
  // entry() takes this name for the local host and would give its listed address instead of
  // loopback.
  if (name == "localhost") return std::string("127.0.0.1");
  const Entry* e = entry(name);
  if (!e) return std::nullopt;
  return e->address;
}

std::vector<std::string> Installation::resolveIPv4(std::string_view name) const {
  const std::string n(name);
  if (n.find('\0') != std::string::npos) throw WinError(kWsaHostNotFound, "a host name with NUL");
  in_addr a{};
  if (inet_pton(AF_INET, n.c_str(), &a) == 1) return {n};
  return lookupIPv4(n);
}

std::string Installation::fullyQualifiedName(std::string_view name) const {
  // Aliases resolve too: "." or "localhost" comes back as the local host's listed name, with the
  // domain when there is one.
  const Entry* e = entry(name);
  if (!e || name.find('\0') != std::string_view::npos) return std::string(name);
  return domain_.empty() ? e->name : e->name + "." + domain_;
}

bool Installation::logon(std::string_view hostName, const Credentials& c) const {
  const Entry* e = entry(hostName);
  if (!e || !e->host) return false;
  std::string hash = PasswordHash(c.password);
  // Domain and user match in any case, the hash only exactly.
  auto matches = [&](const std::vector<Account>& accounts, std::string_view domain) {
    for (const auto& a : accounts)
      if (EqualsNoCase(a.domain, domain) && EqualsNoCase(a.user, c.user) && a.passwordSha256 == hash)
        return true;
    return false;
  };
  // "." stands for the host itself, so the search uses e->name, the domain its local accounts
  // carry. A domain equal to the host's name is settled here, without a look at the domain
  // accounts.
  if (EqualsNoCase(c.domain, e->name) || c.domain == ".") return matches(e->host->accounts(), e->name);
  return !domain_.empty() && EqualsNoCase(c.domain, domain_) && matches(domainAccounts_, domain_);
}

Host& Installation::connect(std::string_view name, Facility f) const {
  const Entry* e = entry(name);
  // The local host returns before any check, whatever identity the thread has.
  if (e == &entries_[local_]) return *e->host;
  if (!e || !e->host) throw WinError(kErrorBadNetPath, "\\\\" + std::string(name));
  // The connection's credentials were checked when it was added, so neither logon nor allows()
  // runs again. This holds for shares only; Registry and Wmi are still checked.
  if (f == Facility::Shares && connectedTo(e->name)) return *e->host;
  std::string account;
  if (const Credentials* c = Impersonation()) {
    // Impersonated credentials are first tested here, against the target's accounts. The process
    // user below has no password to test and only has to pass allows().
    if (!logon(e->name, *c)) throw WinError(kErrorLogonFailure, "\\\\" + e->name);
    account = c->account();
  } else {
    account = local().processUser();
  }
  if (!e->host->allows(f, account))
    throw WinError(kErrorAccessDenied, "\\\\" + e->name + " for " + account);
  return *e->host;
}

std::shared_ptr<WmiService> Installation::wmi(std::string_view name) const {
  try {
    return BindToThread(connect(name, Facility::Wmi).wmi());
  } catch (const WinError& e) {
    // Only the code for an unreachable host is translated; refused credentials and denied access
    // pass through unchanged.
    if (e.code() == kErrorBadNetPath) throw WinError(kRpcServerUnavailable, "\\\\" + std::string(name));
    throw;
  }
}

std::optional<std::string> Installation::trafficAddress(std::string_view name) const {
  // "" and "." name the local host only to the host layer, not to a resolver.
  if (name.empty() || name == ".") return std::nullopt;
  // Loopback stays loopback, whatever host the name table makes of it.
  if (EqualsNoCase(name, "localhost")) return std::string("127.0.0.1");
  if (in_addr a{}; inet_pton(AF_INET, std::string(name).c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127)
    return std::string(name);
  const Entry* e = entry(name);
  if (!e) return std::nullopt;
  if (e->host)
    if (auto t = e->host->trafficAddress()) return t;
  if (e->address.empty()) return std::nullopt;
  return e->address;
}

// drive must be upper case: clearing bit 0x20 turns a stored 'z' (0x7A) into 'Z' (0x5A) before the
// comparison. If several connections have the letter, the last one added wins.
std::string Installation::connectedDrive(char drive) const {
  std::lock_guard lock(connMu_);
  std::string mapped;
  for (const auto& c : connections_)
    if (c.localName.size() == 2 && (c.localName[0] & ~0x20) == drive && c.localName[1] == ':') mapped = c.remoteName;
  return mapped;
}

// Takes drive and UNC paths only; callers handle native and relative ones first. With Z: connected
// to \\HOSTB\data, Z:\logs\x.txt gives HOSTB, share "data" and parts "logs", "x.txt". An empty
// share tells callers to use the drive instead.
Installation::Reached Installation::reach(const WinPath& p) const {
  if (p.kind == WinPath::Kind::Drive) {
    std::string mapped = connectedDrive(p.drive);
    if (mapped.empty()) return {&local(), "", p.drive, p.parts};
    WinPath r = ParseWinPath(mapped);
    r.parts.insert(r.parts.end(), p.parts.begin(), p.parts.end());
    return {&connect(r.server, Facility::Shares), r.share, 0, r.parts};
  }
  return {&connect(p.server, Facility::Shares), p.share, 0, p.parts};
}

std::filesystem::path Installation::localPath(std::string_view winPath) const {
  WinPath p = ParseWinPath(winPath);
  if (p.kind == WinPath::Kind::Native || p.kind == WinPath::Kind::Relative) return p.native;
  Reached r = reach(p);
  return r.share.empty() ? r.host->drivePath(r.drive, r.parts) : r.host->sharePath(r.share, r.parts);
}

OpenedEntry Installation::openEntry(std::string_view winPath, bool createFolders) const {
  WinPath p = ParseWinPath(winPath);
  // createFolders has no effect on this branch, since OpenByName only opens the folder.
  if (p.kind == WinPath::Kind::Native || p.kind == WinPath::Kind::Relative) return OpenByName(p.native);
  Reached r = reach(p);
  return r.share.empty() ? r.host->openEntry(r.drive, r.parts, createFolders)
                         : r.host->openShareEntry(r.share, r.parts, createFolders);
}

Root Installation::openRoot(std::string_view winPath, bool createFolders) const {
  WinPath p = ParseWinPath(winPath);
  if (p.kind == WinPath::Kind::Native || p.kind == WinPath::Kind::Relative) return Root::Open(p.native, createFolders);
  Reached r = reach(p);
  return Root(r.share.empty() ? r.host->openFolder(r.drive, r.parts, createFolders)
                              : r.host->openShareFolder(r.share, r.parts, createFolders));
}

// The four defaults below serve a host without drives or shares; a back end that has them must
// override each one.
UniqueFd Host::openFolder(char drive, const std::vector<std::string>&, bool) const {
  throw WinError(kErrorPathNotFound, std::string(1, drive) + ": (no drive letters)");
}

UniqueFd Host::openShareFolder(std::string_view share, const std::vector<std::string>&, bool) const {
  throw WinError(kErrorBadNetName, std::string(share));
}

OpenedEntry Host::openEntry(char drive, const std::vector<std::string>&, bool) const {
  throw WinError(kErrorPathNotFound, std::string(1, drive) + ": (no drive letters)");
}

OpenedEntry Host::openShareEntry(std::string_view share, const std::vector<std::string>&, bool) const {
  throw WinError(kErrorBadNetName, std::string(share));
}

bool Installation::writable(std::string_view winPath) const {
  WinPath p = ParseWinPath(winPath);
  if (p.kind == WinPath::Kind::Drive) {
    std::string mapped = connectedDrive(p.drive);
    if (mapped.empty()) return true;
    // From here a connected drive is judged like the UNC path it stands for.
    p = ParseWinPath(mapped);
  }
  if (p.kind != WinPath::Kind::Unc) return true;
  for (const auto& s : connect(p.server, Facility::Shares).shares())
    if (EqualsNoCase(s.name, p.share)) return !s.readOnly;
  // A share that is not listed counts as writable; finding out that it does not exist is left to
  // the call that maps the path.
  return true;
}

// ---- network connections ----

static std::string ServerOf(const std::string& remote) {
  WinPath p = ParseWinPath(remote);
  if (p.kind != WinPath::Kind::Unc) throw WinError(kErrorBadNetName, remote);
  return p.server;
}

// hostName must be a listed name. Each connection's server is resolved through entry(), so one
// made by address or by "name.domain" counts as well.
bool Installation::connectedTo(const std::string& hostName) const {
  std::lock_guard lock(connMu_);
  for (const auto& c : connections_) {
    const Entry* e = entry(ServerOf(c.remoteName));
    if (e && EqualsNoCase(e->name, hostName)) return true;
  }
  return false;
}

std::vector<NetConnection> Installation::connections() const {
  std::lock_guard lock(connMu_);
  return connections_;
}

void Installation::addConnection(const std::string& localName, const std::string& remoteName,
                                 const std::optional<Credentials>& credentials) {
  WinPath r = ParseWinPath(remoteName);
  if (r.kind != WinPath::Kind::Unc) throw WinError(kErrorBadNetName, remoteName);
  // May be null for an unlisted server; the tests below then skip it, and connect() reports it as
  // WinError 53.
  const Entry* target = entry(r.server);
  std::string account = credentials ? credentials->account() : Impersonation() ? Impersonation()->account()
                                                                               : local().processUser();
  {
    // Held for the scan only: connect() below locks connMu_ again through connectedTo(), which
    // would deadlock.
    std::lock_guard lock(connMu_);
    for (const auto& c : connections_) {
      if (!localName.empty() && EqualsNoCase(c.localName, localName)) throw WinError(kErrorAlreadyAssigned, localName);
      const Entry* other = entry(ServerOf(c.remoteName));
      // Entries are compared, not names, so a second account is refused even when the server is
      // named differently, say by its address.
      if (target && other == target && !EqualsNoCase(c.account, account))
        throw WinError(kErrorSessionCredentialConflict, "\\\\" + r.server);
    }
  }
  // Given credentials are always checked, even where a session to the server exists.
  if (credentials && target && target->host && !logon(target->name, *credentials))
    throw WinError(kErrorLogonFailure, "\\\\" + target->name);
  // The access check runs with the connection's own credentials.
  std::optional<Credentials> saved;
  // A copy is needed, because Impersonate() below overwrites the object this pointer refers to.
  if (const Credentials* c = Impersonation()) saved = *c;
  if (credentials) Impersonate(*credentials);
  try {
    // sharePath is called only for its error on an unknown share; the path itself is dropped.
    Host& h = connect(r.server, Facility::Shares);
    h.sharePath(r.share, {});
  } catch (...) {
    if (saved) Impersonate(*saved); else RevertToSelf();
    throw;
  }
  if (saved) Impersonate(*saved); else RevertToSelf();
  // Recorded only after every check has passed, so a failed attempt leaves no connection that
  // would later open the host's shares unchecked.
  std::lock_guard lock(connMu_);
  connections_.push_back({localName, remoteName, account});
}

// remoteName must be a UNC path: connectedTo() and addConnection() parse each stored one and throw
// WinError 67 on any other kind.
void Installation::rememberConnection(NetConnection c) {
  std::lock_guard lock(connMu_);
  connections_.push_back(std::move(c));
}

void Installation::cancelConnection(const std::string& name) {
  std::lock_guard lock(connMu_);
  auto it = std::find_if(connections_.begin(), connections_.end(), [&](const NetConnection& c) {
    // The empty test keeps connections without a drive letter from matching an empty name. Only
    // the first match is dropped: with Y: and Z: both on \\HOSTB\data, cancelling by remote name
    // removes the one added earlier.
    return (!c.localName.empty() && EqualsNoCase(c.localName, name)) || EqualsNoCase(c.remoteName, name);
  });
  if (it == connections_.end()) throw WinError(kErrorNotConnected, name);
  connections_.erase(it);
}

// ---- selection ----

namespace {
std::mutex gCurrentMu;
std::shared_ptr<Installation> gCurrent;
// One per thread, so it needs no lock; a new thread starts without impersonation, whatever its
// creator had.
thread_local std::optional<Credentials> tIdentity;
}  // namespace

// The lock is held while loading, so concurrent first calls load once; the loaders must not call
// Current() themselves. The reference does not keep the installation alive past a SetCurrent().
Installation& Current() {
  std::lock_guard lock(gCurrentMu);
  if (!gCurrent) {
    const char* folder = std::getenv("ZYN_INSTALLATION");
    const char* host = std::getenv("ZYN_HOST");
    // An empty ZYN_INSTALLATION counts as unset.
    if (folder && *folder) {
      gCurrent = LoadInstallation(folder, host ? host : "");
      // The PsExec stand-in starts its child with the remote program's folder.
      if (const char* pf = std::getenv("ZYN_PROGRAM_FOLDER"); pf && *pf) gCurrent->local().setProgramFolder(pf);
    } else
      gCurrent = NativeInstallation();
  }
  return *gCurrent;
}

void SetCurrent(std::shared_ptr<Installation> installation) {
  std::lock_guard lock(gCurrentMu);
  gCurrent = std::move(installation);
}

// Identities do not stack: a second call replaces the first, and RevertToSelf() returns to the
// process user, not to the earlier identity. The pointer from Impersonation() is good only until
// the thread's next change.
void Impersonate(Credentials c) { tIdentity = std::move(c); }
void RevertToSelf() { tIdentity.reset(); }
const Credentials* Impersonation() { return tIdentity ? &*tIdentity : nullptr; }

std::string PasswordHash(std::string_view password) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(password.data(), password.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // High half of the byte first: 0xAF becomes "af", and the 32 bytes give 64 characters. Stored
  // hashes must be lower case too, as logon() compares them exactly.
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

}  // namespace zyn::platform
