// This Linux machine as a host. Read-only towards the machine: its registry is empty (or an
// overlay .reg file) and lives in memory only; it has no drives or shares, so only native
// paths reach its files.
#pragma once

#include "platform/Host.h"
#include "platform/native/NativeZynITF.h"

namespace zyn::platform {

class NativeHost : public Host {
 public:
  explicit NativeHost(const std::filesystem::path& overlayReg = {});

  std::string name() const override { return name_; }
  std::string address() const override { return "127.0.0.1"; }
  bool os64() const override { return sizeof(void*) == 8; }
  bool process64() const override { return sizeof(void*) == 8; }
  std::shared_ptr<Registry> registry() override { return registry_; }
  std::vector<std::pair<std::string, std::string>> environment() const override;
  // Native paths: the system folder is WINDIR itself, the desktop USERPROFILE/Desktop.
  std::optional<std::string> shellFolder(ShellFolder f) const override;
  std::string processUser() const override { return user_; }
  const std::vector<Account>& accounts() const override { return accounts_; }
  bool allows(Facility, std::string_view) const override { return false; }
  std::filesystem::path drivePath(char drive, const std::vector<std::string>& parts) const override;
  std::filesystem::path sharePath(std::string_view share,
                                  const std::vector<std::string>& parts) const override;
  std::vector<ShareInfo> shares() const override { return {}; }
  // Runs the command hostname found on PATH.
  std::string hostnameOutput() const override;
  std::optional<std::string> findProgram(std::string_view name) const override;
  // Read-only WMI from /proc, /sys, /etc and the file systems (native/NativeWmi.cc).
  std::shared_ptr<WmiService> wmi() override;
  std::vector<TcpConnection> tcpConnections() const override;
  std::vector<ProcessInfo> processes() const override;
  std::vector<UdpSocket> udpSockets() const override;
  // A connect to 127.0.0.1 (native/NativeShell.cc).
  bool localPortAccepts(int port) const override;
  bool isAdministrator() const override;  // the superuser
  void shellOpen(const std::string& path) override;
  void shellStart(const std::vector<std::string>& argv) override;
  void setAppUserModelId(const std::string& id) override;
  bool hasProgram(std::string_view path) const override;
  // Runs programs of this machine (a shell command through /bin/sh); journaled.
  RunResult run(const RunRequest& request) override;
  std::vector<HostAction> journal() const override;

 private:
  mutable std::mutex mu_;
  std::vector<HostAction> journal_;
  std::shared_ptr<WmiService> wmi_;
  std::string name_, user_;
  std::shared_ptr<Registry> registry_;
  std::vector<Account> accounts_;
};

// This machine alone: names resolve by its resolver; the outside module is not here.
class MachineInstallation : public Installation {
 public:
  explicit MachineInstallation(std::shared_ptr<NativeHost> host);
  const ZynITFModule& zynITF() const override { return zynitf_; }
  // The resolver's canonical name (getaddrinfo), else the name unchanged.
  std::string fullyQualifiedName(std::string_view name) const override;

 protected:
  // IPv4 addresses of the system resolver (getaddrinfo), duplicates dropped.
  std::vector<std::string> lookupIPv4(const std::string& name) const override;

 private:
  NativeZynITF zynitf_;
};

}  // namespace zyn::platform
