// The host layer's view of the Windows hosts of an installation: which host the program
// runs on, the other hosts it can reach, and on each its registry, files, environment,
// accounts and access rules. Callers see only these interfaces; the fixture back end
// (fixture/) describes hosts by files, the native back end (native/) is this machine.
//
// Callers ask and the back ends answer: no caller tests which back end it runs on. What a
// back end knows beyond these interfaces (the fixture's host.json) stays in its folder.
//
// Which installation a process sees: ZYN_INSTALLATION names a fixture installation folder
// (or a single host folder); ZYN_HOST may name its local host. Unset: the native host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Confined.h"
#include "platform/Files.h"
#include "platform/HostControl.h"
#include "platform/Network.h"
#include "platform/Registry.h"
#include "platform/WinPath.h"
#include "platform/Wmi.h"

namespace zyn::platform {

class ZynITFModule;  // ZynITF.h

// What a remote caller reaches on a host; each has its own access rule.
enum class Facility { Registry, Shares, Wmi };

enum class ShellFolder { Windows, System, Temp, AppData, LocalAppData, ProgramData, ProgramFiles,
                         ProgramFilesX86, Desktop };

// An account: domain (a host name for local accounts) and user name. The password is only
// kept in memory while it is needed and never appears in logs or error texts.
struct Credentials {
  std::string domain, user, password;
  std::string account() const { return domain + "\\" + user; }
};

// A host's account; the password is stored as the SHA-256 of its UTF-8 text, in hex.
struct Account {
  std::string domain, user, passwordSha256;
};

struct ShareInfo {
  std::string name;  // "TARN_DVD", "C$"
  std::string path;  // Windows path, "D:\Tarn_DVD"
  bool special = false;  // administrative share
  bool readOnly = false;  // its files cannot be written through it
};

// A change or a command a back end made on a host, in order: "Win32_Process.Create" with
// the new process's argument vector, "Win32_Process.Terminate" and "Win32_Service.Delete"
// with the object's key, "run" with the argument vector of a program started; the
// clean-up's changes (HostControl.h): "StopService", "DeleteService" and "DeleteShare"
// with the name, "TerminateProcess" with the id and exit code, "exec" with the command
// line, the program found ("" for none) and the exit code ("error N" when it did not
// start, "running" when the wait ended first).
struct HostAction {
  std::string action;
  std::vector<std::string> argv;
  bool operator==(const HostAction&) const = default;
};

struct TcpConnection {
  std::string localAddress, remoteAddress;  // IPv4 address texts
  int localPort = 0, remotePort = 0;
  std::string state;  // "LISTEN", "ESTABLISHED", ...
  std::int64_t pid = -1;  // the owning process; -1 when unknown
};

// An IPv4 UDP socket: its local end point and owning process.
struct UdpSocket {
  std::string localAddress;
  int localPort = 0;
  std::int64_t pid = -1;  // -1 when unknown
};

struct ProcessInfo {
  std::int64_t pid = 0;
  std::string name;  // the executable's file name
  std::string user;  // "DOMAIN\user"; empty when unknown
};

// A program to start on a host: argv[0] is its path there. With a shell command line, the
// host's command shell runs that line instead (argv is then ignored).
struct RunRequest {
  std::vector<std::string> argv;
  std::optional<std::string> shellCommand;
  std::string folder;                // working folder, a path of the host; empty: the current one
  std::optional<int> timeoutSeconds;  // ended (and timedOut set) when it runs longer
};

struct RunResult {
  int exitCode = 0;
  std::string output, errors;  // standard output and standard error, bytes as written
  bool timedOut = false;
};

class Host {
 public:
  virtual ~Host() = default;

  virtual std::string name() const = 0;     // as COMPUTERNAME
  virtual std::string address() const = 0;  // IPv4 address text
  virtual bool os64() const = 0;
  virtual bool process64() const = 0;
  // The host's registry. Shared with open keys; lives as long as the host.
  virtual std::shared_ptr<Registry> registry() = 0;
  // Environment variables, names matched without regard to case.
  virtual std::vector<std::pair<std::string, std::string>> environment() const = 0;
  std::optional<std::string> env(std::string_view name) const;
  // A shell folder as a Windows path of this host (a native path on the native host).
  // Read from the environment (README.md).
  virtual std::optional<std::string> shellFolder(ShellFolder f) const;
  // The account the programs run as here ("TARN\zynadmin").
  virtual std::string processUser() const = 0;
  virtual const std::vector<Account>& accounts() const = 0;
  // Whether an account may use the facility from another host.
  virtual bool allows(Facility f, std::string_view account) const = 0;

  // The local file of a path on one of the host's drives or shares. Missing drive:
  // WinError 3; unknown share: 67; a path that leaves the host's files: 5.
  virtual std::filesystem::path drivePath(char drive, const std::vector<std::string>& parts) const = 0;
  virtual std::filesystem::path sharePath(std::string_view share,
                                          const std::vector<std::string>& parts) const = 0;
  virtual std::vector<ShareInfo> shares() const = 0;
  // The same places opened for a change (a removal or a write): the folder that holds the
  // last part is reached through descriptors from the drive's folder down, links on the way
  // followed only while they stay among the host's drives and never across a mount point
  // (WinError 5); the last part is not followed. createFolders makes missing folders on the
  // way. The default has no drives (3) and no shares (67).
  virtual OpenedEntry openEntry(char drive, const std::vector<std::string>& parts, bool createFolders = false) const;
  virtual OpenedEntry openShareEntry(std::string_view share, const std::vector<std::string>& parts,
                                     bool createFolders = false) const;
  // The folder itself, opened as openEntry opens the way to it (links on the way, and in
  // its own place, followed only while they stay among the drives); createFolders makes it.
  virtual UniqueFd openFolder(char drive, const std::vector<std::string>& parts, bool createFolders = false) const;
  virtual UniqueFd openShareFolder(std::string_view share, const std::vector<std::string>& parts,
                                   bool createFolders = false) const;

  // What the command hostname prints here, line feeds removed at both ends; empty when the
  // command fails. A fixture host prints its name.
  virtual std::string hostnameOutput() const = 0;
  // A program that the host finds by name on its search path, not through a registry entry
  // (the native host: an executable file of that name in a PATH folder), as a path of this
  // host. A fixture host finds none: its programs are named by its registry. Names that
  // hold a path separator or NUL find nothing.
  virtual std::optional<std::string> findProgram(std::string_view name) const = 0;

  // The folder of the running program's files on this host; none: the executable's own.
  virtual std::optional<std::string> programFolder() const { return std::nullopt; }
  // The address real traffic to this host goes to (the fixture's "traffic_address":
  // loopback, or an address in a network namespace a test made); none: its own address.
  virtual std::optional<std::string> trafficAddress() const { return std::nullopt; }
  // The PEM file of the certificate authorities this host trusts for TLS (a fixture host's
  // "trusted_roots"); none: the system's own trust store.
  virtual std::optional<std::filesystem::path> trustedRoots() const { return std::nullopt; }
  // What this host's description says of echoes to a destination and of a DNS server's
  // answer for a name (the fixture's "echo" and "dns", keys as given); none: not described.
  virtual std::optional<DescribedEcho> describedEcho(std::string_view) const { return std::nullopt; }
  virtual std::optional<DescribedDnsAnswer> describedDns(std::string_view /*server*/, std::string_view /*name*/) const {
    return std::nullopt;
  }
  // Sets it where a back end keeps one (the fixture; ZYN_PROGRAM_FOLDER at start).
  virtual void setProgramFolder(std::string) {}

  // WMI of this host (Installation::wmi checks who may reach it). Lives as long as the host.
  virtual std::shared_ptr<WmiService> wmi() = 0;
  // IPv4 TCP connections with their owning processes, and the processes.
  virtual std::vector<TcpConnection> tcpConnections() const = 0;
  virtual std::vector<ProcessInfo> processes() const = 0;
  // IPv4 UDP sockets with their owning processes (the fixture's "udp_sockets").
  virtual std::vector<UdpSocket> udpSockets() const = 0;
  // Whether a TCP connection to this host's loopback at the port is accepted, closed at once
  // (the fixture: a listening socket of its table on that port of any local address).
  virtual bool localPortAccepts(int port) const = 0;
  // Whether the programs run as an administrator here (the fixture's "administrator",
  // default true; natively the superuser).
  virtual bool isAdministrator() const = 0;
  // The Windows shell. Opening a file or folder with its default program and starting a
  // program are journaled ("shell.open" with the path, "shell.start" with the argument
  // vector) and never run: no back end opens windows. The process's application identity
  // (taskbar grouping) is journaled as "SetAppUserModelID" on a fixture host.
  virtual void shellOpen(const std::string& path) = 0;
  virtual void shellStart(const std::vector<std::string>& argv) = 0;
  virtual void setAppUserModelId(const std::string& id) = 0;
  // Whether a program file exists at this path of the host (its runner can start it).
  virtual bool hasProgram(std::string_view path) const = 0;
  // Starts a program and waits for it (WinError 2 when there is none at argv[0]).
  virtual RunResult run(const RunRequest& request) = 0;
  // Changes and commands of this process on the host, in order.
  virtual std::vector<HostAction> journal() const = 0;
  // Services, shares, processes and programs as the clean-up changes them. Lives as long
  // as the host; the default refuses every change.
  virtual HostControl& control() { return RefusingControl(); }
};

// A connected network resource of the local host ("net use"). localName is a drive ("Z:")
// or empty; the account is the one that made the connection.
struct NetConnection {
  std::string localName, remoteName, account;
};

// The hosts of one installation with their name and address table, and the providers that
// come with the back end (fixture/FixtureHost.h, native/NativeHost.h).
class Installation {
 public:
  struct Entry {
    std::string name, address;
    std::shared_ptr<Host> host;  // null: listed but not reachable
  };
  virtual ~Installation() = default;
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  Host& local() const { return *entries_[local_].host; }
  const std::vector<Entry>& entries() const { return entries_; }
  const std::string& domain() const { return domain_; }

  // The installation's name table: a host name (any case, also "name.domain") or address to
  // the address.
  std::optional<std::string> resolve(std::string_view name) const;
  // Name resolution as the local host's resolver answers: the IPv4 addresses of a host, in
  // the resolver's order; an address text stands for itself. A fixture installation answers
  // from its name table, the native one from this machine's resolver. A name that does not
  // resolve (also one holding NUL): WinError 11001.
  std::vector<std::string> resolveIPv4(std::string_view name) const;
  // The fully qualified name the local resolver gives a host: a fixture installation's
  // host is its listed name followed by "." and the domain (the name alone without a
  // domain), the native one asks this machine's resolver for the canonical name. A name
  // that does not resolve comes back unchanged.
  virtual std::string fullyQualifiedName(std::string_view name) const;
  // The outside native module ZynITF as the local host has it (ZynITF.h). Lives as long as
  // the installation.
  virtual const ZynITFModule& zynITF() const = 0;
  // "", ".", "localhost", 127.0.0.1, the local name or its address.
  bool isLocalName(std::string_view name) const;

  // The host reached for a facility by the calling thread's identity (its impersonation,
  // else the local process user). The local host needs no check. Fails with WinError 53
  // (unknown or unreachable), 1326 (credentials refused there) or 5 (not allowed).
  Host& connect(std::string_view name, Facility f) const;

  // The WMI service of a host, reached as connect does with Facility::Wmi, as a connection
  // of the calling thread (BindToThread of Wmi.h); a host that does
  // not answer is WinError 1722 (the RPC server is unavailable).
  std::shared_ptr<WmiService> wmi(std::string_view name) const;
  // The address real traffic to a listed host goes to (Network.h); none when not listed.
  std::optional<std::string> trafficAddress(std::string_view name) const;

  // A network logon on the named host (its local accounts when the domain is the host's
  // name, the installation's when it is the domain). Unknown hosts refuse.
  bool logon(std::string_view hostName, const Credentials& c) const;

  // The local file of a Windows path as the local host sees it: drive paths on the local
  // host, UNC paths on the host they name (through connect with Facility::Shares), native
  // and relative paths unchanged.
  std::filesystem::path localPath(std::string_view winPath) const;
  // The entry a path names, opened for a change as Host::openEntry does, on the host that
  // localPath would reach; native and relative paths have their folder opened by name.
  OpenedEntry openEntry(std::string_view winPath, bool createFolders = false) const;
  // The folder a path names, held open as a root for what is done below it
  // (platform/Confined.h): Host::openFolder on the host that localPath would reach; a native
  // path is opened by name.
  Root openRoot(std::string_view winPath, bool createFolders = false) const;
  // Whether files at the path may be written: false through a read-only share (also a
  // drive letter connected to one). The path must map (localPath's errors).
  bool writable(std::string_view winPath) const;

  // Network connections of the local host (initially those of its host.json). A
  // connection's drive letter maps onto its remote path, and a host with a connection
  // needs no further check for its shares.
  std::vector<NetConnection> connections() const;
  // Connects remoteName ("\\HOST\share") with the credentials (none: the thread's
  // identity). WinError 85 when localName is in use, 1219 when the server is connected
  // with another account, 67 for an unknown share, and the errors of connect.
  void addConnection(const std::string& localName, const std::string& remoteName,
                     const std::optional<Credentials>& credentials);
  // Adds a connection as it stands, without checks (the host's connections at start).
  void rememberConnection(NetConnection c);
  // Drops the connection with this local or remote name (any case); WinError 2250 if none.
  void cancelConnection(const std::string& name);

 protected:
  // entries[localIndex] is the host the process runs on; it must have a host.
  Installation(std::vector<Entry> entries, std::size_t localIndex, std::string domain = {},
               std::vector<Account> domainAccounts = {});
  // resolveIPv4 of a name that is not an address text.
  virtual std::vector<std::string> lookupIPv4(const std::string& name) const = 0;

 private:
  const Entry* entry(std::string_view name) const;
  // The host a drive or UNC path reaches and, on it, the share (empty: the drive) and parts.
  struct Reached {
    Host* host;
    std::string share;
    char drive;
    std::vector<std::string> parts;
  };
  Reached reach(const WinPath& p) const;
  bool connectedTo(const std::string& hostName) const;
  std::string connectedDrive(char drive) const;  // the remote path a drive letter is connected to, or ""
  std::vector<Entry> entries_;
  std::size_t local_;
  std::string domain_;
  std::vector<Account> domainAccounts_;
  mutable std::mutex connMu_;
  std::vector<NetConnection> connections_;
};

// The installation of this process, chosen on first use from the environment.
Installation& Current();
// Replaces it (tests); nullptr makes the next Current() choose again.
void SetCurrent(std::shared_ptr<Installation> installation);

// A fixture installation folder (installation.json and one folder per host) or a host
// folder (host.json). localHost overrides the local host named in installation.json.
std::shared_ptr<Installation> LoadInstallation(const std::filesystem::path& folder,
                                               std::string_view localHost = {});
// This machine alone. overlayReg: an optional .reg file loaded into its registry.
std::shared_ptr<Installation> NativeInstallation(const std::filesystem::path& overlayReg = {});

// Impersonation of the calling thread (new credentials: nothing is checked locally; the
// credentials serve the thread's access to other hosts).
void Impersonate(Credentials c);
void RevertToSelf();
const Credentials* Impersonation();  // the calling thread's, or nullptr

// Ends the calling thread's impersonation when it goes out of scope.
class ImpersonationScope {
 public:
  explicit ImpersonationScope(Credentials c) { Impersonate(std::move(c)); }
  ~ImpersonationScope() { RevertToSelf(); }
  ImpersonationScope(const ImpersonationScope&) = delete;
  ImpersonationScope& operator=(const ImpersonationScope&) = delete;
};

// Hex SHA-256 of a password's UTF-8 text, as accounts store it.
std::string PasswordHash(std::string_view password);

}  // namespace zyn::platform
