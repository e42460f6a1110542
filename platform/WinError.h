// Failures of the host layer carry the Windows error code the callers test for.
#pragma once

#include <stdexcept>
#include <string>

namespace zyn::platform {

// The codes the programs look at; any other Windows code may appear as well.
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorTooManyOpenFiles = 4;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorInvalidData = 13;
inline constexpr int kErrorBadNetPath = 53;  // host not reachable
inline constexpr int kErrorBadNetName = 67;  // no such share
inline constexpr int kErrorAlreadyExists = 183;
inline constexpr int kErrorInvalidName = 123;
inline constexpr int kErrorModNotFound = 126;  // an outside module is not on the host
inline constexpr int kErrorDirNotEmpty = 145;
inline constexpr int kErrorKeyDeleted = 1018;
inline constexpr int kErrorLogonFailure = 1326;
inline constexpr int kErrorInvalidParameter = 87;
inline constexpr int kErrorAlreadyAssigned = 85;
inline constexpr int kErrorSessionCredentialConflict = 1219;
inline constexpr int kErrorNotConnected = 2250;
inline constexpr int kErrorTimeout = 1460;
inline constexpr int kWsaHostNotFound = 11001;  // the resolver knows no such host

// The system's message for a code ("Access is denied."), or "Unknown error <n>".
std::string WinErrorMessage(int code);

// what(): "[WinError <code>] <message>" followed by ": <detail>" when a detail is given.
// Details never hold secrets (callers pass names and paths only).
class WinError : public std::runtime_error {
 public:
  explicit WinError(int code, const std::string& detail = {});
  int code() const noexcept { return code_; }
  const std::string& detail() const noexcept { return detail_; }

 private:
  int code_;
  std::string detail_;
};

}  // namespace zyn::platform
