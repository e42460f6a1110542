// What the back ends' WMI halves share: the WQL reader, the object-path reader and a base
// that answers queries from the instances a back end lists for a class.
#pragma once

#include <optional>

#include "platform/Wmi.h"

namespace zyn::platform {

struct WqlCondition {
  std::string property;
  WmiValue literal;
};

struct WqlQuery {
  enum class Kind { Select, Associators };
  Kind kind = Kind::Select;
  std::vector<std::string> properties;  // empty: "*"
  std::string className;                // Select
  std::vector<WqlCondition> where;
  std::string objectPath, assocClass, resultClass;  // Associators
};

// WinError kWbemInvalidQuery for anything else than the forms of WmiService::query.
WqlQuery ParseWql(std::string_view wql);

// Class.Key="value" (or Key=number); a bare class name has no key.
struct WmiObjectPath {
  std::string className, keyName;
  std::optional<WmiValue> key;
};
WmiObjectPath ParseObjectPath(std::string_view path);

// Whether every condition holds: texts without regard to case, numbers by value.
bool WqlMatches(const WmiObject& object, const std::vector<WqlCondition>& where);

// A time as a CIM date-time text in UTC: "20240105081500.000000+000".
std::string CimDateTime(std::int64_t secondsSinceEpoch);

// The canonical namespace name ("root\cimv2"): slashes as backslashes, lower case.
std::string WmiNamespace(std::string_view ns);

// A WMI service whose back end lists instances per class; the base filters and selects.
class WmiTableService : public WmiService {
 public:
  std::vector<WmiObject> query(std::string_view wql, std::string_view ns = "root\\cimv2") override;

 protected:
  // The instances of a class (a superset of those matching where is fine: the base filters).
  // Unknown class: WinError kWbemInvalidClass; unknown namespace: kWbemInvalidNamespace.
  virtual std::vector<WmiObject> instances(const std::string& ns, const std::string& className,
                                           const std::vector<WqlCondition>& where) = 0;
};

}  // namespace zyn::platform
