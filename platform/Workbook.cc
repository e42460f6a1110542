/*
 * Turns XML Spreadsheet text into sheets of rows and cells. ReadWorkbook loads the bytes of a file
 * and hands them to ParseWorkbook, which descends by local element names and puts each row and
 * cell where Position says. The positions are charged to one budget for the whole workbook before
 * the vectors grow, so an excessive claim throws before its memory is taken.
 */
#include "platform/Workbook.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <pugixml.hpp>

#include "platform/WinError.h"

namespace zyn::platform {

namespace {

constexpr int kBadData = 13;

// Element names without their prefix: the namespaces are the form's fixed ones.
std::string_view Local(const char* name) {
  std::string_view n(name);
  auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Null means that the attribute is absent; one that is present but empty gives an empty string.
const char* Attr(const pugi::xml_node& n, std::string_view local) {
  for (auto a : n.attributes())
    if (Local(a.name()) == local) return a.value();
  return nullptr;
}

// A 1-based ss:Index, which must lie after the previous position and within the limit.
std::size_t Position(const pugi::xml_node& n, std::size_t next, std::size_t limit) {
  const char* idx = Attr(n, "Index");
  if (!idx) {
    if (next >= limit) throw WinError(kBadData, "workbook: beyond the last position");
    return next;
  }
  char* end = nullptr;
  unsigned long long v = std::strtoull(idx, &end, 10);
  // With next = 2, index 3 gives position 2 and is accepted, while index 2 is refused as already
  // passed. A number too large for strtoull saturates and fails the limit.
  if (end == idx || *end != 0 || v == 0 || v > limit || v - 1 < next)
    throw WinError(kBadData, std::string("workbook: bad ss:Index ") + idx);
  return static_cast<std::size_t>(v - 1);
}

}  // namespace

std::vector<WorkbookSheet> ParseWorkbook(std::string_view xml) {
  pugi::xml_document doc;
  // No document type handling beyond skipping it: entities do not expand.
  auto res = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default);
  if (!res) throw WinError(kBadData, std::string("workbook: ") + res.description());
  pugi::xml_node book = doc.document_element();
  if (Local(book.name()) != "Workbook") throw WinError(kBadData, "workbook: no Workbook element");
  std::vector<WorkbookSheet> sheets;
  std::size_t positions = 0;
  auto spend = [&](std::size_t n) {
    positions += n;
    if (positions > kWorkbookMaxPositions) throw WinError(kBadData, "workbook: too many cell positions");
  };
  for (auto ws : book.children()) {
    if (Local(ws.name()) != "Worksheet") continue;
    WorkbookSheet sheet;
    const char* name = Attr(ws, "Name");
    sheet.name = name ? name : "";
    for (auto table : ws.children()) {
      if (Local(table.name()) != "Table") continue;
      for (auto row : table.children()) {
        if (Local(row.name()) != "Row") continue;
        std::size_t r = Position(row, sheet.rows.size(), kWorkbookMaxRows);
        // The gap counts too: with 3 rows read and a row at r = 5, this spends 3.
        spend(r + 1 - sheet.rows.size());
        sheet.rows.resize(r + 1);
        auto& cells = sheet.rows[r].cells;
        for (auto cell : row.children()) {
          if (Local(cell.name()) != "Cell") continue;
          // In an empty row, a first cell at c = 3 spends 3 more, which makes 4 with the row's
          // own.
          std::size_t c = Position(cell, cells.size(), kWorkbookMaxColumns);
          // The row's first position was spent with the row.
          spend(c + 1 - std::max<std::size_t>(cells.size(), 1));
          cells.resize(c + 1);
          WorkbookCell wc;
          for (auto data : cell.children()) {
            if (Local(data.name()) != "Data") continue;
            const char* type = Attr(data, "Type");
            wc.type = type ? type : "String";
            // Text and CDATA pieces can alternate within one Data element, so they are joined in
            // order.
            for (auto t : data.children())
              if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) wc.text += t.value();
            cells[c] = std::move(wc);
            // Only the first Data element counts; a cell without one stays an empty optional.
            break;
          }
        }
      }
    }
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

std::vector<WorkbookSheet> ReadWorkbook(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw WinError(2, "workbook: cannot read " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return ParseWorkbook(s.str());
}

}  // namespace zyn::platform
