/*
 * Writes rows of values as XML Spreadsheet 2003 workbooks and reads such workbooks back as
 * records. Both writers send header lines, then rows turned into cells by xlsCell, then closing
 * lines, and commit the file last; the multi-sheet writer takes rows only between openSheet and
 * closeSheet. On the read side, ExcelRecordSet picks a sheet, turns its cells into values, takes
 * the first row as column names and lets WorkSheetIterator pass over empty rows. The records share
 * one list of names.
 */
#include "zyndiag/lib/report/Excel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "platform/WinError.h"
#include "platform/Workbook.h"
#include "support/core/TextUtil.h"
#include "support/host/FileUtil.h"
#include "zyndiag/lib/report/reportWriters.h"

namespace zyn::diag {

namespace {

// The last two entries open the sheet and its table. XMLMultiSheetExport stops short of exactly
// those two, so lines added to the header must go before them.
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

// Closes the table, sheet and workbook that kHeader opened, with two empty sheets added before the
// workbook ends.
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

// None gives an empty String cell. The integer 42 gives a Number cell whose text is 42; numbers
// skip the escaping that other kinds get.
std::string xlsCell(const Value& v) {
  std::string type = "String", text;
  if (v.isInt() || v.isReal()) {
    type = "Number";
    text = v.str();
  } else if (v.isText()) {
    text = escapeXmlText(v.asText(), true);
  } else if (!v.isNone()) {
    // The text form of a list or of bytes may hold markup or control characters too.
    text = escapeXmlText(v.str(), true);
  }
  return "<Cell><Data ss:Type=\"" + type + "\">" + text + "</Data></Cell>";
}

XMLExport::XMLExport(std::string fileName) : file_(std::move(fileName)) {
  put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  for (const char* line : kHeader) put(line);
}

void XMLExport::put(const std::string& text) {
  file_.write(text);
  file_.write("\r\n");
}

void XMLExport::writeRow(const std::vector<Value>& values) {
  put("<Row>");
  for (const auto& v : values) put(xlsCell(v));
  put("</Row>");
}

// A second call returns early, so the footer is written once. It has to go out before commit,
// which ends the writing.
void XMLExport::close() {
  if (file_.committed()) return;
  for (const char* line : kFooter) put(line);
  file_.commit();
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
  for (const auto& r : rows) x.writeRow(std::vector<Value>(r->fields().begin(), r->fields().end()));
  x.close();
}

}  // namespace zyn::diag

// ---- several sheets ----

namespace zyn::diag {

namespace {

// The header up to the first sheet's start (its last two lines).
constexpr std::size_t kBookHeaderLines = std::size(kHeader) - 2;

// Quotes are replaced last, so that the ampersand this adds is not escaped in its turn. A bare
// quote would end the attribute.
std::string AttrEscaped(const std::string& s) { return ReplaceAll(escapeXmlText(s, false), "\"", "&quot;"); }

}  // namespace

XMLMultiSheetExport::XMLMultiSheetExport(std::string fileName) : file_(std::move(fileName)) {
  put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  for (std::size_t i = 0; i < kBookHeaderLines; ++i) put(kHeader[i]);
}

void XMLMultiSheetExport::put(const std::string& text) {
  file_.write(text);
  file_.write("\r\n");
}

// The checks come before the first put, so a refused name leaves the file and the state as they
// were. Names stay in names_ after their sheet is closed, as Data and data may not both occur in
// one workbook.
void XMLMultiSheetExport::openSheet(const std::string& name) {
  if (file_.committed() || inSheet_) throw UsageError("openSheet while a sheet is open or after close");
  if (name.empty() || name.size() > 31 || name.find_first_of(":\\/?*[]") != std::string::npos ||
      name.find('\0') != std::string::npos)
    throw ValueError("not a sheet name: " + name);
  for (const auto& n : names_)
    if (LowerAscii(n) == LowerAscii(name)) throw ValueError("sheet name used twice: " + name);
  put(" <Worksheet ss:Name=\"" + AttrEscaped(name) + "\">");
  put("  <Table x:FullColumns=\"1\" x:FullRows=\"1\">");
  names_.push_back(name);
  inSheet_ = true;
}

void XMLMultiSheetExport::closeSheet() {
  if (!inSheet_) throw UsageError("closeSheet without an open sheet");
  put("  </Table>");
  put("  <WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\">");
  // names_ already holds the open sheet, so its size is 1 only for the first sheet, which alone is
  // marked as selected.
  if (names_.size() == 1) put("   <Selected/>");
  put("   <ProtectObjects>False</ProtectObjects>");
  put("   <ProtectScenarios>False</ProtectScenarios>");
  put("  </WorksheetOptions>");
  put(" </Worksheet>");
  inSheet_ = false;
}

void XMLMultiSheetExport::writeRow(const std::vector<Value>& values) {
  if (!inSheet_) throw UsageError("writeRow without an open sheet");
  put("<Row>");
  for (const auto& v : values) put(xlsCell(v));
  put("</Row>");
}

// The order matters: an open sheet is ended first, then a workbook without sheets gets one, which
// openSheet would refuse after the commit. A second call does nothing.
void XMLMultiSheetExport::close() {
  if (file_.committed()) return;
  if (inSheet_) closeSheet();
  if (names_.empty()) {
    openSheet("Sheet1");
    closeSheet();
  }
  put("</Workbook>");
  file_.commit();
}

// ---- reading workbooks ----

bool IsExcelInstalled() { return false; }

void Application() { throw OSError("no spreadsheet application is installed"); }

bool GenerateCache() { return false; }

// Holds cells already turned into values, unlike platform::WorkbookSheet, from which it is filled.
struct WorkbookSheet {
  std::vector<std::vector<Value>> rows;
};

namespace {

// A Number is tried as an integer, then as a real, and else kept as text: 42 gives an integer,
// while 4.5 stops strtoll at the dot and gives a real. An integer beyond 64 bits becomes a real
// too.
Value CellValue(const std::optional<platform::WorkbookCell>& c) {
  if (!c) return Value();
  if (c->type == "Number") {
    const std::string& t = c->text;
    char* end = nullptr;
    // strtoll leaves errno alone on success, so an old error would otherwise make a good integer a
    // real.
    errno = 0;
    long long i = std::strtoll(t.c_str(), &end, 10);
    if (!t.empty() && *end == 0 && errno == 0) return Value(static_cast<std::int64_t>(i));
    double d = std::strtod(t.c_str(), &end);
    if (!t.empty() && *end == 0) return Value(d);
    return Value(t);
  }
  if (c->type == "Boolean") return Value(c->text == "1" || LowerAscii(c->text) == "true");
  return Value(c->text);
}

// Zero, false and text made of blanks count as content.
bool EmptyCell(const Value& v) { return v.isNone() || (v.isText() && v.asText().empty()); }

}  // namespace

RecRowWrapper::RecRowWrapper(std::shared_ptr<const std::vector<std::string>> keys, std::vector<Value> values)
    : keys_(std::move(keys)), values_(std::move(values)) {}

// When two columns share a name the first one is found. The static none lets a reference be
// returned for a cell the row lacks.
const Value& RecRowWrapper::operator[](const std::string& key) const {
  static const Value kNone;
  auto it = std::find(keys_->begin(), keys_->end(), key);
  if (it == keys_->end()) throw KeyError("no column " + key);
  auto i = static_cast<std::size_t>(it - keys_->begin());
  return i < values_.size() ? values_[i] : kNone;
}

const Value& RowWrapper::operator[](std::size_t column) const {
  static const Value kNone;
  return column < values_.size() ? values_[column] : kNone;
}

// A row without cells is empty too, as all_of holds for no elements.
bool RowWrapper::empty() const { return std::all_of(values_.begin(), values_.end(), EmptyCell); }

WorkSheetIterator::WorkSheetIterator(std::shared_ptr<const WorkbookSheet> sheet, std::size_t firstRow,
                                     std::size_t maxEmptyRows)
    : sheet_(std::move(sheet)), row_(firstRow), maxEmpty_(maxEmptyRows) {}

// empties starts at 0 on each call and a filled row ends the call, so it counts empty rows in
// succession. With a limit of 2, one empty row between filled ones is skipped and two end the
// sheet, even if filled rows follow. done_ makes that end final.
std::optional<RowWrapper> WorkSheetIterator::next() {
  std::size_t empties = 0;
  while (!done_ && row_ < sheet_->rows.size()) {
    RowWrapper r(sheet_->rows[row_++]);
    if (!r.empty()) return r;
    if (++empties >= maxEmpty_) done_ = true;
  }
  done_ = true;
  return std::nullopt;
}

ExcelRecordSet::ExcelRecordSet(const std::string& fileName, const std::string& sheetName, std::size_t maxEmptyRows) {
  std::vector<platform::WorkbookSheet> book;
  try {
    book = platform::ReadWorkbook(LocalPath(fileName));
  } catch (const platform::WinError& e) {
    if (e.code() == 2) throw OSError("cannot read " + fileName);
    throw ValueError(std::string("not a workbook: ") + e.what());
  }
  const platform::WorkbookSheet* found = nullptr;
  for (const auto& s : book)
    if (sheetName.empty() || s.name == sheetName) {
      // Points into book, which must stay alive and unchanged until the rows are copied below.
      found = &s;
      break;
    }
  if (!found) throw ValueError("no sheet " + (sheetName.empty() ? std::string("at all") : sheetName) + " in " + fileName);
  auto sheet = std::make_shared<WorkbookSheet>();
  for (const auto& r : found->rows) {
    std::vector<Value> values;
    // A cell left out is kept as none, so that later cells keep their column positions.
    for (const auto& c : r.cells) values.push_back(CellValue(c));
    sheet->rows.push_back(std::move(values));
  }
  auto keys = std::make_shared<std::vector<std::string>>();
  // A heading that is none still takes a place in the list, so names and cells line up by index.
  if (!sheet->rows.empty())
    for (const auto& v : sheet->rows[0]) keys->push_back(v.isNone() ? std::string() : v.str());
  keys_ = keys;
  // Records start below the heading row. A limit of 0 is raised to 1, and on a sheet without rows
  // the iterator ends at once.
  WorkSheetIterator it(sheet, 1, std::max<std::size_t>(maxEmptyRows, 1));
  while (auto r = it.next()) records_.emplace_back(keys_, r->values());
}

}  // namespace zyn::diag
