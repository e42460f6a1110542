// WMI of a host: queries in WQL, typed properties, associations and methods. The fixture
// half (fixture/FixtureWmi.h) answers from the host's description and its tables, the
// native half (native/NativeWmi.h) from this machine, read-only.
//
// Failures are WinError with the code WMI gives: kWbemNotFound for a property or object that
// does not exist, kWbemInvalidQuery, kWbemInvalidClass, kWbemInvalidNamespace, 5 for a
// method the host refuses; connecting fails as Installation::wmi says.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zyn::platform {

inline constexpr int kWbemNotFound = static_cast<int>(0x80041002u);
inline constexpr int kWbemInvalidClass = static_cast<int>(0x80041010u);
inline constexpr int kWbemInvalidNamespace = static_cast<int>(0x8004100Eu);
inline constexpr int kWbemInvalidQuery = static_cast<int>(0x80041017u);
inline constexpr int kWbemInvalidMethod = static_cast<int>(0x8004102Eu);
inline constexpr int kRpcServerUnavailable = 1722;  // the host does not answer

// A property's value. A date-time keeps the CIM text form (yyyymmddHHMMSS.mmmmmm+UUU).
struct WmiValue {
  enum class Kind { Null, Text, Int, Real, Bool, DateTime, Array };
  Kind kind = Kind::Null;
  std::string text;
  std::int64_t integer = 0;
  double real = 0;
  bool boolean = false;
  std::vector<WmiValue> items;

  static WmiValue Text(std::string s);
  static WmiValue Int(std::int64_t i);
  static WmiValue Real(double d);
  static WmiValue Bool(bool b);
  static WmiValue DateTime(std::string cim);
  static WmiValue Array(std::vector<WmiValue> items);
  bool isNull() const { return kind == Kind::Null; }
  // The value as WQL compares it with a literal: texts without regard to case, numbers by
  // value, booleans as TRUE/FALSE.
  std::string str() const;
  bool operator==(const WmiValue&) const = default;
};

using WmiProperties = std::vector<std::pair<std::string, WmiValue>>;

class WmiObject {
 public:
  WmiObject(std::string className, WmiProperties properties, std::string key = {});
  const std::string& className() const { return class_; }
  const std::string& keyName() const { return key_; }
  // The object's path: "Win32_Process.Handle=\"4\"", or the class name for a class
  // without a key.
  std::string path() const;
  bool has(std::string_view name) const;  // names without regard to case
  // A property of the class; one it does not have is WinError kWbemNotFound.
  const WmiValue& get(std::string_view name) const;
  const WmiProperties& properties() const { return props_; }

 private:
  std::string class_, key_;
  WmiProperties props_;
};

struct WmiMethodResult {
  std::int64_t returnValue = 0;
  WmiProperties out;  // ProcessId of Win32_Process.Create, ...
};

class WmiService {
 public:
  virtual ~WmiService() = default;
  // "Select * From C [Where P = v [And P = v ...]]" (also a list of properties instead of
  // "*") and "Associators Of {path} Where AssocClass = A"; keywords in any case, texts in
  // double or single quotes with backslash escapes. ns: "root\cimv2", "root\cimv2\power".
  virtual std::vector<WmiObject> query(std::string_view wql, std::string_view ns = "root\\cimv2") = 0;
  // The objects that an association class links to the object, in the host's order.
  virtual std::vector<WmiObject> associators(const WmiObject& object, std::string_view assocClass) = 0;
  // A method of a class ("Win32_Process") or of an object (its path).
  virtual WmiMethodResult execMethod(std::string_view path, std::string_view method,
                                     const WmiProperties& in = {}) = 0;
};

// A Windows command line taken apart as the C run time does (quotes, backslashes).
std::vector<std::string> SplitCommandLine(std::string_view commandLine);
// The WQL literal of a text: in double quotes, backslashes and quotes escaped.
std::string WqlQuote(std::string_view text);

}  // namespace zyn::platform

namespace zyn::platform {

// RPC_E_WRONG_THREAD: a connection used on a thread other than the one that opened it.
inline constexpr int kRpcWrongThread = static_cast<int>(0x8001010Eu);

// The service as a connection of the calling thread: every call on another thread fails
// with kRpcWrongThread, as a WMI connection does outside the apartment that made it.
std::shared_ptr<WmiService> BindToThread(std::shared_ptr<WmiService> service);

}  // namespace zyn::platform
