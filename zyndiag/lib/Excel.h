// Spreadsheets in the XML Spreadsheet 2003 form: one sheet of rows, no header row. The
// file is written to a temporary file beside the target and renamed over it by close.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/core/Logger.h"
#include "zyndiag/lib/valueClasses.h"

namespace zyn::diag {

class HWBoxConfig;

class XMLExport {
 public:
  explicit XMLExport(std::string fileName);  // OSError when the file cannot be made
  ~XMLExport();                              // without close: the target stays as it was
  XMLExport(const XMLExport&) = delete;
  XMLExport& operator=(const XMLExport&) = delete;
  // Numbers (not booleans) are Number cells, texts escaped String cells, none an empty
  // String, anything else the String of its text form.
  void writeRow(const std::vector<Value>& values);
  void close();

 private:
  void put(const std::string& text);
  std::string fileName_, temp_;
  std::ofstream out_;
  bool closed_ = false;
};

// One Cell line of a row.
std::string xlsCell(const Value& v);

void saveXlsRows(const std::shared_ptr<Logger>& logger, const std::string& fileName,
                 const std::vector<std::vector<Value>>& rows);
void saveXls(const std::shared_ptr<Logger>& logger, const HWBoxConfig* hwConfig, const std::string& fileName,
             bool checkonly, const std::vector<DiagRow>& rows);

}  // namespace zyn::diag
