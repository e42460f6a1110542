// Spreadsheets in the XML Spreadsheet 2003 form: one sheet of rows, no header row. The
// file is written to a temporary file beside the target and renamed over it by close.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/core/Logger.h"
#include "zyndiag/lib/report/reportWriters.h"
#include "support/diag/valueClasses.h"

namespace zyn::diag {

class HWBoxConfig;

class XMLExport {
 public:
  // OSError when the file cannot be made; without close the target stays as it was.
  explicit XMLExport(std::string fileName);
  XMLExport(const XMLExport&) = delete;
  XMLExport& operator=(const XMLExport&) = delete;
  // Numbers (not booleans) are Number cells, texts escaped String cells, none an empty
  // String, anything else the String of its text form.
  void writeRow(const std::vector<Value>& values);
  void close();

 private:
  void put(const std::string& text);
  ReplacingFile file_;
};

// One Cell line of a row.
std::string xlsCell(const Value& v);

void saveXlsRows(const std::shared_ptr<Logger>& logger, const std::string& fileName,
                 const std::vector<std::vector<Value>>& rows);
void saveXls(const std::shared_ptr<Logger>& logger, const HWBoxConfig* hwConfig, const std::string& fileName,
             bool checkonly, const std::vector<DiagRow>& rows);

// A workbook of several named sheets in the same form: each sheet opened, given rows and
// closed in turn; close ends the workbook and renames it over the target.
class XMLMultiSheetExport {
 public:
  // OSError when the file cannot be made; without close the target stays as it was.
  explicit XMLMultiSheetExport(std::string fileName);
  XMLMultiSheetExport(const XMLMultiSheetExport&) = delete;
  XMLMultiSheetExport& operator=(const XMLMultiSheetExport&) = delete;
  // ValueError for a name the workbook cannot hold (empty, over 31 characters, one of
  // : \ / ? * [ ], or a name used before without regard to case); UsageError while a
  // sheet is open.
  void openSheet(const std::string& name);
  void closeSheet();
  void writeRow(const std::vector<Value>& values);  // UsageError without an open sheet
  // Closes an open sheet; a workbook without sheets gets one empty "Sheet1".
  void close();

 private:
  void put(const std::string& text);
  ReplacingFile file_;
  std::vector<std::string> names_;
  bool inSheet_ = false;
};

// No spreadsheet application exists on these hosts: the readers below read workbooks in
// the form above through the host layer's workbook reader.
bool IsExcelInstalled();
// The spreadsheet application; OSError, as none is installed.
void Application();
// Its type cache; false, as there is no application to generate it for.
bool GenerateCache();

// One record: the values of a row by the names of the sheet's first row.
class RecRowWrapper {
 public:
  RecRowWrapper(std::shared_ptr<const std::vector<std::string>> keys, std::vector<Value> values);
  // KeyError for a name not in the first row; a cell the row leaves out is none.
  const Value& operator[](const std::string& key) const;
  const std::vector<std::string>& keys() const { return *keys_; }
  const std::vector<Value>& values() const { return values_; }

 private:
  std::shared_ptr<const std::vector<std::string>> keys_;
  std::vector<Value> values_;
};

// One row by position; a cell beyond the row's last is none.
class RowWrapper {
 public:
  explicit RowWrapper(std::vector<Value> values) : values_(std::move(values)) {}
  const Value& operator[](std::size_t column) const;
  std::size_t size() const { return values_.size(); }
  bool empty() const;  // no cell holds anything
  const std::vector<Value>& values() const { return values_; }

 private:
  std::vector<Value> values_;
};

struct WorkbookSheet;
// The filled rows of one sheet from a start row, ending after maxEmptyRows empty rows in a
// row or at the sheet's end; fewer empty rows between filled ones are passed over.
class WorkSheetIterator {
 public:
  WorkSheetIterator(std::shared_ptr<const WorkbookSheet> sheet, std::size_t firstRow, std::size_t maxEmptyRows);
  // The next row, or none at the end.
  std::optional<RowWrapper> next();

 private:
  std::shared_ptr<const WorkbookSheet> sheet_;
  std::size_t row_, maxEmpty_;
  bool done_ = false;
};

// Forward iteration over the records of a record set (begin/end of ExcelRecordSet).
class RowIter {
 public:
  using value_type = RecRowWrapper;
  RowIter(const std::vector<RecRowWrapper>* records, std::size_t i) : records_(records), i_(i) {}
  const RecRowWrapper& operator*() const { return (*records_)[i_]; }
  const RecRowWrapper* operator->() const { return &(*records_)[i_]; }
  RowIter& operator++() {
    ++i_;
    return *this;
  }
  bool operator==(const RowIter& o) const { return i_ == o.i_ && records_ == o.records_; }
  bool operator!=(const RowIter& o) const { return !(*this == o); }

 private:
  const std::vector<RecRowWrapper>* records_;
  std::size_t i_;
};

// A worksheet read as records keyed by its first row, the records ending after
// maxEmptyRows empty rows. The sheet is named, or the first one when the name is empty.
// OSError when the file cannot be read, ValueError when it is no such workbook or has no
// such sheet.
class ExcelRecordSet {
 public:
  ExcelRecordSet(const std::string& fileName, const std::string& sheetName = "", std::size_t maxEmptyRows = 1);
  const std::vector<std::string>& keys() const { return *keys_; }
  std::size_t size() const { return records_.size(); }
  const RecRowWrapper& operator[](std::size_t i) const { return records_.at(i); }
  RowIter begin() const { return RowIter(&records_, 0); }
  RowIter end() const { return RowIter(&records_, records_.size()); }

 private:
  std::shared_ptr<const std::vector<std::string>> keys_;
  std::vector<RecRowWrapper> records_;
};

}  // namespace zyn::diag
