// The typed table of the server dump (a type name, column names, rows of values) and the
// reader of the rows document zyndiag.xml.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/core/Value.h"

namespace zyn::diag {

inline constexpr const char* kDiagResultSet = "DiagResultSet";

class TSV {
 public:
  using Row = std::vector<Value>;
  // ValueError when a row has another number of values than there are columns.
  TSV(std::string type, std::vector<std::string> columns, std::vector<Row> rows = {});
  const std::string& type() const { return type_; }
  const std::vector<std::string>& keys() const { return columns_; }
  std::size_t size() const { return rows_.size(); }
  const Row& operator[](std::size_t i) const { return rows_.at(i); }
  std::vector<Row>::const_iterator begin() const { return rows_.begin(); }
  std::vector<Row>::const_iterator end() const { return rows_.end(); }
  // Appends the rows of a table of the same type and columns (ValueError otherwise).
  void extend(const TSV& other);
  // One value changed in place; the table keeps its shape.
  void set(std::size_t row, std::size_t column, Value v) { rows_.at(row).at(column) = std::move(v); }

 private:
  std::string type_;
  std::vector<std::string> columns_;
  std::vector<Row> rows_;
};

// Reads a rows document: DiagResultSet / DiagResult / one element per column, values as
// trimmed text. ValueError for a document that breaks that shape or is not well-formed.
TSV ParseDiagResultSet(std::string_view document);

}  // namespace zyn::diag
