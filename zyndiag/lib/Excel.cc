/*
 * Builds a spreadsheet as XML text on a temporary file, through one stream. The constructor opens
 * that file and writes the fixed head, writeRow adds one Row element per call, and close adds the
 * fixed tail before the result takes the target's place. Rows therefore belong between
 * construction and close. When an exception ends the work earlier, the destructor removes the
 * temporary file, and both save functions rely on that for their clean-up.
 */
#include "zyndiag/lib/Excel.h"

#include <filesystem>

#include "zyndiag/lib/reportWriters.h"

namespace zyn::diag {

namespace {

// Workbook, Worksheet and Table are left open here and closed by kFooter, so an element opened in
// one array needs its end tag in the other.
constexpr const char* kHeader[] = {
    "",
    "<?mso-application progid=\"Excel.Sheet\"?>",
    "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
    "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:x=\"urn:schemas-microsoft-com:office:excel\" "
    "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\" "
    "xmlns:html=\"http://www.w3.org/TR/REC-html40\">",
    " <DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\">",
    "  <Author>zyndiag</Author>",
    "  <LastAuthor>zyndiag</LastAuthor>",
    "  <Created>2005-06-21T10:03:06Z</Created>",
    "  <Company>zyndiag</Company>",
    "  <Version>11.6360</Version>",
    " </DocumentProperties>",
    " <OfficeDocumentSettings xmlns=\"urn:schemas-microsoft-com:office:office\">",
    "  <AllowPNG/>",
    "  <DownloadComponents/>",
    "  <LocationOfComponents HRef=\"file:///E:\"/>",
    " </OfficeDocumentSettings>",
    " <ExcelWorkbook xmlns=\"urn:schemas-microsoft-com:office:excel\">",
    "  <WindowHeight>12525</WindowHeight>",
    "  <WindowWidth>17115</WindowWidth>",
    "  <WindowTopX>360</WindowTopX>",
    "  <WindowTopY>120</WindowTopY>",
    "  <ProtectStructure>False</ProtectStructure>",
    "  <ProtectWindows>False</ProtectWindows>",
    " </ExcelWorkbook>",
    " <Styles>",
    "  <Style ss:ID=\"Default\" ss:Name=\"Normal\">",
    "   <Alignment ss:Vertical=\"Bottom\"/>",
    "   <Borders/>",
    "   <Font/>",
    "   <Interior/>",
    "   <NumberFormat/>",
    "   <Protection/>",
    "  </Style>",
    " </Styles>",
    " <Worksheet ss:Name=\"Sheet1\">",
    "  <Table x:FullColumns=\"1\" x:FullRows=\"1\">",
};

constexpr const char* kFooter[] = {
    "  </Table>",
    "  <WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\">",
    "   <Selected/>",
    "   <Panes>",
    "    <Pane>",
    "     <Number>3</Number>",
    "     <ActiveRow>4</ActiveRow>",
    "     <ActiveCol>3</ActiveCol>",
    "    </Pane>",
    "   </Panes>",
    "   <ProtectObjects>False</ProtectObjects>",
    "   <ProtectScenarios>False</ProtectScenarios>",
    "  </WorksheetOptions>",
    " </Worksheet>",
    " <Worksheet ss:Name=\"Sheet2\">",
    "  <WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\">",
    "   <ProtectObjects>False</ProtectObjects>",
    "   <ProtectScenarios>False</ProtectScenarios>",
    "  </WorksheetOptions>",
    " </Worksheet>",
    " <Worksheet ss:Name=\"Sheet3\">",
    "  <WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\">",
    "   <ProtectObjects>False</ProtectObjects>",
    "   <ProtectScenarios>False</ProtectScenarios>",
    "  </WorksheetOptions>",
    " </Worksheet>",
    "</Workbook>",
};

}  // namespace

std::string xlsCell(const Value& v) {
  // A none value takes no branch below and keeps these defaults, an empty String cell. The integer
  // 5 gives a Number cell holding 5.
  std::string type = "String", text;
  if (v.isInt() || v.isReal()) {
    type = "Number";
    text = v.str();
  } else if (v.isText()) {
    text = escapeXmlText(v.asText(), true);
  } else if (!v.isNone()) {
    text = v.str();
  }
  return "<Cell><Data ss:Type=\"" + type + "\">" + text + "</Data></Cell>";
}

// temp_ is derived from fileName_, which works because fileName_ is declared first in the class
// and so is initialised first.
XMLExport::XMLExport(std::string fileName) : fileName_(std::move(fileName)), temp_(tempNameBeside(fileName_)) {
  // Binary mode keeps the CR LF written by put unchanged on platforms that translate line ends in
  // text mode.
  out_.open(temp_, std::ios::binary | std::ios::trunc);
  if (!out_) throw OSError("cannot write " + fileName_);
  put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  for (const char* line : kHeader) put(line);
}

XMLExport::~XMLExport() {
  if (closed_) return;
  out_.close();
  // With an error_code, remove reports a file system error there instead of throwing it out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove(temp_, ec);
}

void XMLExport::put(const std::string& text) {
  out_ << text << "\r\n";
}

void XMLExport::writeRow(const std::vector<Value>& values) {
  put("<Row>");
  for (const auto& v : values) put(xlsCell(v));
  put("</Row>");
}

void XMLExport::close() {
  if (closed_) return;
  for (const char* line : kFooter) put(line);
  out_.close();
  // Set before the failure test, so the destructor does not repeat the clean-up when the throw
  // below leaves close.
  closed_ = true;
  // Stream errors stick, so this single test covers the head, every row and the final flush.
  if (!out_) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
    throw OSError("cannot write " + fileName_);
  }
  replaceWithTemp(temp_, fileName_);
}

void saveXlsRows(const std::shared_ptr<Logger>&, const std::string& fileName,
                 const std::vector<std::vector<Value>>& rows) {
  XMLExport x(fileName);
  for (const auto& r : rows) x.writeRow(r);
  x.close();
}

void saveXls(const std::shared_ptr<Logger>&, const HWBoxConfig*, const std::string& fileName, bool,
             const std::vector<DiagRow>& rows) {
  XMLExport x(fileName);
  // writeRow takes a vector of Value, so the fields of the row are copied into one.
  for (const auto& r : rows) x.writeRow(std::vector<Value>(r->fields().begin(), r->fields().end()));
  x.close();
}

}  // namespace zyn::diag
