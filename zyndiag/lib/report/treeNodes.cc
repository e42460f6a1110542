/*
 * Turns the rows of a dump's table into nodes that carry a label, content and a status. DumpTable
 * maps fields to column positions and hands out DumpRow views, groupDiagResults pivots such views
 * into a table, and sort_table orders it. Failed checks collect in a MessageBoard beside the
 * table, and containers merge their children's boards upwards, so one failed check can colour a
 * branch up to the root. Views and grouped pointers refer to the loaded table, while finished
 * nodes hold values of their own and no views.
 */
#include "zyndiag/lib/report/treeNodes.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <tuple>

#include "support/diag/valueClasses.h"

namespace zyn::diag {

// A status outside the known ones falls to "ok", the same as kStatusOK.
const char* StatusIcon(int status) {
  switch (status) {
    case kStatusError:
      return "error";
    case kStatusWarning:
      return "alert";
    default:
      return "ok";
  }
}

void MessageBoard::addError(std::string message, std::string solution) {
  errors_.emplace_back(std::move(message), std::move(solution));
}

void MessageBoard::addWarning(std::string message, std::string solution) {
  warnings_.emplace_back(std::move(message), std::move(solution));
}

// One error outweighs any number of warnings, so errors are asked first.
int MessageBoard::getStatus() const {
  if (!errors_.empty()) return kStatusError;
  if (!warnings_.empty()) return kStatusWarning;
  return kStatusOK;
}

// The other board must not be this one, since a vector cannot insert a range of its own elements.
void MessageBoard::mergeMessageBoard(const MessageBoard& other) {
  errors_.insert(errors_.end(), other.errors_.begin(), other.errors_.end());
  warnings_.insert(warnings_.end(), other.warnings_.begin(), other.warnings_.end());
}

// ---- rows ----

namespace {
// Lives for the whole program so that DumpRow can return a reference even when there is no cell to
// refer to.
const Value& EmptyText() {
  static const Value empty{std::string()};
  return empty;
}
}  // namespace

const Value& DumpRow::operator[](int field) const {
  if (field < 0 || field >= static_cast<int>(sdDiagResultKeys.size())) return EmptyText();
  // A position of -1 marks a column the table lacks; a row shorter than the header is caught by
  // the size test. Both read as empty text.
  const int pos = positions_[field];
  if (pos < 0 || static_cast<std::size_t>(pos) >= row_->size()) return EmptyText();
  return (*row_)[static_cast<std::size_t>(pos)];
}

bool DumpRow::is(int field, std::string_view text) const {
  const Value& v = (*this)[field];
  return v.isText() ? v.asText() == text : v.str() == text;
}

// The positions must be complete before the views are made, because each view keeps a pointer to
// this array. When a column name occurs twice, the first one counts.
DumpTable::DumpTable(const TSV& table) {
  const auto& keys = table.keys();
  for (std::size_t f = 0; f < sdDiagResultKeys.size(); ++f) {
    auto it = std::find(keys.begin(), keys.end(), sdDiagResultKeys[f]);
    positions_[f] = it == keys.end() ? -1 : static_cast<int>(it - keys.begin());
    // The check columns may be missing (an older rows document); without the others the
    // table is not one of diagnostic rows.
    if (positions_[f] < 0 && static_cast<int>(f) < idxCheckResult)
      throw ValueError(std::string("the rows have no column ") + sdDiagResultKeys[f]);
  }
  rows_.reserve(table.size());
  for (const auto& row : table) rows_.emplace_back(row, positions_);
}

void updateMessageBoardFromRow(MessageBoard& board, const DumpRow& row) {
  // A result that is not a boolean marks an information row. The level is compared only when it is
  // a number, so a missing or textual level makes the failed check an error.
  const Value& result = row[idxCheckResult];
  if (!result.isBool() || result.asBool()) return;
  const Value& level = row[idxCheckLevel];
  if ((level.isInt() || level.isReal()) && level == Value(kDiagCheckLevelWarning))
    board.addWarning(row.text(idxCheckDescription), row.text(idxCheckSolution));
  else
    board.addError(row.text(idxCheckDescription), row.text(idxCheckSolution));
}

MessageBoard BoardOfRows(const DumpRows& rows) {
  MessageBoard board;
  for (const auto& r : rows) updateMessageBoardFromRow(board, r);
  return board;
}

// ---- nodes ----

BaseNode::BaseNode(std::string label, MessageBoard board) : label_(std::move(label)), board_(std::move(board)) {}

// Returned by reference, so the empty list must outlive the call.
const NodeList& BaseNode::getTreeChildren() const {
  static const NodeList none;
  return none;
}

TextDataNode::TextDataNode(std::string label, std::string text, MessageBoard board)
    : BaseNode(std::move(label), std::move(board)), text_(std::move(text)) {}

BinaryDataNode::BinaryDataNode(std::string label, const std::string& bytes, MessageBoard board)
    : TextDataNode(std::move(label), "Binary data (" + std::to_string(bytes.size()) + " bytes)", std::move(board)) {}

GenericListNode::GenericListNode(std::string label, Columns columns, Table rows, MessageBoard board)
    : BaseNode(std::move(label), std::move(board)), columns_(std::move(columns)), rows_(std::move(rows)) {}

GenericListNode::GenericListNode(std::string label, ListData data)
    : GenericListNode(std::move(label), std::move(data.columns), std::move(data.rows), std::move(data.board)) {}

namespace {
ListData GroupedList(const DumpRows& rows, std::string_view objectName, Columns columns,
                     const std::vector<std::string>& fields) {
  // The board comes from the rows used, so a failed check counts even when its counter is not
  // among the shown fields.
  auto [table, used] = groupDiagResults(rows, objectName, fields);
  sort_table(table, {0, 1});
  return ListData{std::move(columns), std::move(table), BoardOfRows(used)};
}
}  // namespace

DiagResultsNode::DiagResultsNode(std::string label, const DumpRows& rows, std::string_view objectName,
                                 Columns columns, const std::vector<std::string>& fields, bool alwaysVisible)
    : GenericListNode(std::move(label), GroupedList(rows, objectName, std::move(columns), fields)),
      alwaysVisible_(alwaysVisible) {}

ContainerNode::ContainerNode(std::string label, const NodeList& nodes, std::optional<MessageBoard> board)
    : BaseNode(std::move(label)) {
  // Null and invisible nodes are dropped here, which lets callers pass optional parts without
  // testing them.
  for (const auto& n : nodes)
    if (n && n->isVisible()) children_.push_back(n);
  if (board) {
    board_ = std::move(*board);
  } else {
    for (const auto& c : children_) board_.mergeMessageBoard(c->getMessageBoard());
  }
}

// ---- ordering and grouping ----

void sort_table(Table& table, const std::vector<std::size_t>& columns, bool descending) {
  std::vector<std::size_t> order(table.size());
  std::vector<std::string> keys(table.size());
  // Sorting by the least important column first and keeping ties in place makes the first column
  // decide. With columns {0, 1}, rows (b,1), (a,2), (a,1) become (b,1), (a,1), (a,2) and then
  // (a,1), (a,2), (b,1). The keys are read again in each round because the rows have moved.
  for (auto c = columns.rbegin(); c != columns.rend(); ++c) {
    for (std::size_t i = 0; i < table.size(); ++i) keys[i] = *c < table[i].size() ? table[i][*c].str() : std::string();
    std::iota(order.begin(), order.end(), std::size_t(0));
    if (descending)
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[b] < keys[a]; });
    else
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    Table sorted;
    sorted.reserve(table.size());
    for (std::size_t i : order) sorted.push_back(std::move(table[i]));
    table = std::move(sorted);
  }
}

std::pair<Table, DumpRows> groupDiagResults(const DumpRows& rows, std::string_view objectName,
                                            const std::vector<std::string>& fields) {
  using Key = std::tuple<std::string, std::string, std::string, std::string>;
  // Maps a group's key to its place in groups, which keeps the groups in order of first
  // appearance.
  std::map<Key, std::size_t> index;
  std::vector<std::map<std::string, const Value*, std::less<>>> groups;
  DumpRows used;
  for (const auto& r : rows) {
    if (!r.is(idxObject, objectName)) continue;
    const Value& instance = r[idxInstance];
    if (instance.str().empty()) continue;
    used.push_back(r);
    Key key{r.text(idxMachine), r.text(idxCategory), r.text(idxObject), instance.str()};
    auto [it, added] = index.emplace(std::move(key), groups.size());
    if (added) {
      groups.emplace_back();
      groups.back()["Host"] = &r[idxMachine];
      groups.back()["Instance"] = &instance;
    }
    // A repeated counter replaces the earlier pointer. Rows Size=100, Free=40, Size=120 of one
    // instance give one group with Size 120 and Free 40, and all three rows count as used.
    groups[it->second][r.text(idxCounter)] = &r[idxValue];
  }
  Table table;
  table.reserve(groups.size());
  for (const auto& g : groups) {
    TableRow row;
    row.reserve(fields.size());
    for (const auto& f : fields) {
      auto it = g.find(f);
      row.push_back(it == g.end() ? Value(std::string()) : *it->second);
    }
    table.push_back(std::move(row));
  }
  return {std::move(table), std::move(used)};
}

}  // namespace zyn::diag
