// What the clean-up tool changes on a host: its services (the service control manager),
// shares, processes and the programs it starts from a command line (the exec dispatcher).
// The fixture back end changes its hosts' tables in memory and journals every change
// (Host::journal); the native back end changes nothing and refuses each of these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyn::platform {

// Service control manager values, as Windows defines them.
inline constexpr std::uint32_t kServiceKernelDriver = 0x1;
inline constexpr std::uint32_t kServiceFileSystemDriver = 0x2;
inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceWin32ShareProcess = 0x20;
inline constexpr std::uint32_t kServiceInteractiveProcess = 0x100;

inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceContinuePending = 5;
inline constexpr std::uint32_t kServicePausePending = 6;
inline constexpr std::uint32_t kServicePaused = 7;

inline constexpr std::uint32_t kServiceAllAccess = 0xF01FF;
inline constexpr std::uint32_t kServiceQueryStatus = 0x4;
inline constexpr std::uint32_t kServiceStop = 0x20;
inline constexpr std::uint32_t kServiceDelete = 0x10000;

inline constexpr int kErrorServiceDoesNotExist = 1060;
inline constexpr int kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr int kErrorServiceNotActive = 1062;
inline constexpr int kErrorServiceMarkedForDelete = 1072;
inline constexpr int kErrorInvalidServiceControl = 1052;
inline constexpr int kErrorBadExeFormat = 193;
inline constexpr int kNerrNetNameNotFound = 2310;  // no such share
inline constexpr int kStillActive = 259;  // exit code of a process that has not ended

// The state constant of a Win32_Service "State" text ("Stop Pending", any case), 0 when
// unknown; and back (nullptr when unknown).
std::uint32_t ServiceStateOf(std::string_view wmiState);
const char* ServiceStateWmiText(std::uint32_t state);

// SERVICE_STATUS, field for field.
struct ServiceStatusRecord {
  std::uint32_t serviceType = 0, currentState = 0, controlsAccepted = 0, win32ExitCode = 0,
                serviceSpecificExitCode = 0, checkPoint = 0, waitHint = 0;
};

struct ServiceEntry {
  std::string name;
  std::uint32_t state = 0;
};

struct ProcessEntry {
  std::int64_t pid = 0;
  std::string imagePath;  // device form: "\Device\HarddiskVolume2\Tarn\fw_main.exe"
};

// A command line to start (CreateProcess with no application name) and wait for.
struct ExecRequest {
  std::string commandLine;
  std::optional<int> timeoutSeconds;  // a program still running then is left and timedOut set
};

struct ExecResult {
  std::string program;  // the program file found, a path of the host
  std::vector<std::string> argv;  // as the program sees it
  int exitCode = 0;
  std::string output, errors;
  bool timedOut = false;
};

// Every operation fails with WinError carrying the Windows code; names of services and
// shares match without regard to case.
class HostControl {
 public:
  virtual ~HostControl() = default;

  // Opens a service with the access wanted: 1060 when there is none, 5 when refused.
  virtual void openService(std::string_view name, std::uint32_t access);
  // The status of a service now; a service stopping moves one poll nearer to stopped.
  virtual ServiceStatusRecord queryService(std::string_view name);
  // Sends the stop control: 1062 when not active, 5 when the service refuses it.
  virtual void stopService(std::string_view name);
  // Deletes the service (journaled): 5 when refused.
  virtual void deleteService(std::string_view name);
  // Every service with its state now, in the host's order (queries nothing).
  virtual std::vector<ServiceEntry> services();

  // Deletes a share; its folder and files stay (journaled). 2310 when there is none.
  virtual void deleteShare(std::string_view name);

  // The processes with their image paths.
  virtual std::vector<ProcessEntry> processTable();
  // Opens a process for query, memory read, termination and wait: 5 when refused, 87 for
  // a process that does not exist.
  virtual void openProcess(std::int64_t pid);
  // Terminates it with the exit code (journaled); whether it ends is the process's matter.
  virtual void terminateProcess(std::int64_t pid, std::uint32_t exitCode);
  // Whether the process has ended.
  virtual bool processEnded(std::int64_t pid);

  // The host's scheduled tasks, by name.
  virtual std::vector<std::string> tasks();

  // Starts a command line as CreateProcess does and waits (journaled with the program
  // found and its exit code). No program found: 2; a line longer than kMaxCommandLine
  // (CommandLine.h): 87.
  virtual ExecResult exec(const ExecRequest& request);
};

// A HostControl that refuses every change (the native host).
HostControl& RefusingControl();

}  // namespace zyn::platform
