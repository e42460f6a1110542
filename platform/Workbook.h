// The workbook reader: workbooks in the XML Spreadsheet 2003 form (the one form the
// programs write), read as sheets of rows of typed cell texts. It stands in for the
// spreadsheet application, which these hosts do not have.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyn::platform {

struct WorkbookCell {
  std::string type;  // ss:Type of the cell's Data: "String", "Number", "Boolean", "DateTime", "Error"
  std::string text;
};

struct WorkbookRow {
  std::vector<std::optional<WorkbookCell>> cells;  // none: no cell at that column
};

struct WorkbookSheet {
  std::string name;
  std::vector<WorkbookRow> rows;  // positions as in the sheet (ss:Index rows leave gaps)
};

// Rows and columns beyond these are refused, as in the application.
inline constexpr std::size_t kWorkbookMaxRows = 1048576;
inline constexpr std::size_t kWorkbookMaxColumns = 16384;
// A few bytes of ss:Index claim a wide row: the positions a workbook takes (per row its
// width, at least 1) are limited, so that a small file cannot claim gigabytes.
inline constexpr std::size_t kWorkbookMaxPositions = std::size_t(1) << 21;

// WinError 13 for text that is not such a workbook (not well-formed, another document
// element, a position beyond the limits or before the previous one, more positions in all
// than kWorkbookMaxPositions).
std::vector<WorkbookSheet> ParseWorkbook(std::string_view xml);
// WinError 2 when the file cannot be read, else as ParseWorkbook.
std::vector<WorkbookSheet> ReadWorkbook(const std::filesystem::path& file);

}  // namespace zyn::platform
