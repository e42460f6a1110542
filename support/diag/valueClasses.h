// Diagnostic rows: every fact and check the diagnostics program collects is one row of ten
// fields; collectors put rows into result sets, which the collection loop merges and the
// report writers store. The wizard builds the same rows.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/core/Value.h"

namespace zyn {
class Logger;
}

namespace zyn::diag {

class HWBoxConfig;

inline constexpr std::array<const char*, 10> sdDiagResultKeys = {
    "Machine", "Category", "Object", "Instance", "Counter",
    "Value", "CheckResult", "CheckDescription", "CheckSolution", "CheckLevel"};
inline constexpr int idxMachine = 0;
inline constexpr int idxCategory = 1;
inline constexpr int idxObject = 2;
inline constexpr int idxInstance = 3;
inline constexpr int idxCounter = 4;
inline constexpr int idxValue = 5;
inline constexpr int idxCheckResult = 6;
inline constexpr int idxCheckDescription = 7;
inline constexpr int idxCheckSolution = 8;
inline constexpr int idxCheckLevel = 9;

inline constexpr int kDiagCheckLevelInfo = 0;
inline constexpr int kDiagCheckLevelWarning = 1;
inline constexpr int kDiagCheckLevelError = 2;

// The outcome of one check.
class DiagCheck {
 public:
  explicit DiagCheck(bool result, std::string description = {}, std::string solution = {},
                     int level = kDiagCheckLevelError)
      : result_(result), description_(std::move(description)), solution_(std::move(solution)),
        level_(level) {}
  bool result() const { return result_; }
  const std::string& description() const { return description_; }
  const std::string& solution() const { return solution_; }
  int level() const { return level_; }
  // "[result=True;descr=...,sol=...,level=2]"
  std::string str() const;

 private:
  bool result_;
  std::string description_, solution_;
  int level_;
};

// One row. Built once, never changed afterwards (the dump loader sets the check fields of
// the rows it has just read, through setCheck).
class DiagResult {
 public:
  DiagResult(const Value& machine, const Value& category, const Value& object, const Value& instance,
             const Value& counter, const Value& value, const std::optional<DiagCheck>& check = std::nullopt);

  const Value& operator[](int index) const { return fields_.at(static_cast<std::size_t>(index)); }
  const std::array<Value, 10>& fields() const { return fields_; }
  const Value& machine() const { return fields_[idxMachine]; }
  const Value& category() const { return fields_[idxCategory]; }
  const Value& object() const { return fields_[idxObject]; }
  const Value& instance() const { return fields_[idxInstance]; }
  const Value& counter() const { return fields_[idxCounter]; }
  const Value& value() const { return fields_[idxValue]; }
  const Value& checkResult() const { return fields_[idxCheckResult]; }
  // Fields 6 to 9 from a check, or the empty fields of an information row.
  void setCheck(const std::optional<DiagCheck>& check);
  // The text form of the field list: ['srv01', 'ZynDB', ...].
  std::string str() const;

 private:
  std::array<Value, 10> fields_;
};

using DiagRow = std::shared_ptr<const DiagResult>;

// Rows in insertion order. Merging shares rows between sets.
class DiagResultSet {
 public:
  std::vector<DiagRow> rows;

  void addResult(DiagResult row) { rows.push_back(std::make_shared<const DiagResult>(std::move(row))); }
  void addResult(DiagRow row) { rows.push_back(std::move(row)); }
  void mergeResultSet(const DiagResultSet& other);
  // All rows sorted (stable) by Machine, Object, Counter, Instance, Value; values of
  // different kinds in the value model's total order.
  std::vector<DiagRow> getRowsToExport() const;
  // (failed, total) over the rows whose CheckResult is a boolean.
  std::pair<int, int> getCheckStatistics() const;
  // The rows of getRowsToExport as a report in the format (any case): tsv, xls, xml, zip or
  // txt; another format logs "Unsupported format %s" and writes nothing. The writers live
  // in reportWriters and Excel.
  void save(const std::shared_ptr<Logger>& logger, const HWBoxConfig* hwConfig, const std::string& fileName,
            const std::string& format, bool checkonly, const std::string& templateName) const;
  std::string str() const;
};

// The rows whose Object and Counter equal the given values, in order.
std::vector<DiagRow> filterDiagResults(const std::vector<DiagRow>& rows, const Value& objectName,
                                       const Value& counter);
// The first of them, or none.
DiagRow filterDiagResult(const std::vector<DiagRow>& rows, const Value& objectName, const Value& counter);
// The ten column names joined by TAB and ended by CR LF: the header line that the
// tab-separated report leaves out.
void writeHeader(std::ostream& out);

}  // namespace zyn::diag
