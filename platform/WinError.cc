/*
 * Gives Windows error codes their message texts and builds the exception that carries them. The
 * constructor has Compose join code, message and detail into the what() text, and keeps code and
 * detail apart as well, so that callers can test the code without parsing text. Codes from Wmi.h
 * share the same table as the system ones.
 */
#include "platform/WinError.h"

#include "platform/Wmi.h"

namespace zyn::platform {

// The constants must stay distinct, since two cases of equal value do not compile. A code without
// an entry still gets a text with its number, so any int may be passed.
std::string WinErrorMessage(int code) {
  switch (code) {
    case 0: return "The operation completed successfully.";
    case kErrorFileNotFound: return "The system cannot find the file specified.";
    case kErrorPathNotFound: return "The system cannot find the path specified.";
    case kErrorTooManyOpenFiles: return "The system cannot open the file.";
    case kErrorAccessDenied: return "Access is denied.";
    case kErrorInvalidData: return "The data is invalid.";
    case kErrorBadNetPath: return "The network path was not found.";
    case kErrorBadNetName: return "The network name cannot be found.";
    case kErrorInvalidParameter: return "The parameter is incorrect.";
    case kErrorInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
    case kErrorModNotFound: return "The specified module could not be found.";
    case kErrorDirNotEmpty: return "The directory is not empty.";
    case kErrorAlreadyExists: return "Cannot create a file when that file already exists.";
    case kErrorKeyDeleted: return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case kErrorLogonFailure: return "The user name or password is incorrect.";
    case kErrorAlreadyAssigned: return "The local device name is already in use.";
    case kErrorSessionCredentialConflict:
      return "Multiple connections to a server or shared resource by the same user, using more than one user name, are not allowed.";
    case kErrorNotConnected: return "This network connection does not exist.";
    case kWsaHostNotFound: return "No such host is known.";
    case kRpcServerUnavailable: return "The RPC server is unavailable.";
    case kErrorTimeout: return "This operation returned because the timeout period expired.";
    case kWbemNotFound: return "Not found";
    case kWbemInvalidClass: return "Invalid class";
    case kWbemInvalidNamespace: return "Invalid namespace";
    case kWbemInvalidQuery: return "Invalid query";
    case kWbemInvalidMethod: return "Invalid method";
    default: return "Unknown error " + std::to_string(code);
  }
}

// Code 5 with the detail "files of C$" gives "[WinError 5] Access is denied.: files of C$"; an
// empty detail leaves out the colon too.
static std::string Compose(int code, const std::string& detail) {
  std::string s = "[WinError " + std::to_string(code) + "] " + WinErrorMessage(code);
  if (!detail.empty()) s += ": " + detail;
  return s;
}

// The base class takes its text first, from the arguments, because the members are not yet set at
// that point.
WinError::WinError(int code, const std::string& detail)
    : std::runtime_error(Compose(code, detail)), code_(code), detail_(detail) {}

}  // namespace zyn::platform
