// The nodes of the dump tree: message boards of failed checks, the rows of a dump's table
// read by field, and the node kinds (text, bytes, table, grouped rows, container) with the
// ordering and grouping of tables they rely on.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/core/Value.h"
#include "zyndiag/lib/perf/ZynPerf.h"

namespace zyn::diag {

inline constexpr int kStatusOK = 0;
inline constexpr int kStatusWarning = 1;
inline constexpr int kStatusError = 2;
// "ok", "alert", "error": the names of the icon files.
const char* StatusIcon(int status);

class MessageBoard {
 public:
  using Entry = std::pair<std::string, std::string>;  // (message, solution)
  void addError(std::string message, std::string solution = {});
  void addWarning(std::string message, std::string solution = {});
  int getStatus() const;
  const char* getStatusIcon() const { return StatusIcon(getStatus()); }
  void mergeMessageBoard(const MessageBoard& other);
  const std::vector<Entry>& errors() const { return errors_; }
  const std::vector<Entry>& warnings() const { return warnings_; }

 private:
  std::vector<Entry> errors_, warnings_;
};

// One row of a dump's table, read by field (idxMachine .. idxCheckLevel). A loaded table
// may lack columns (CheckLevel); a missing field reads as empty text. The view points into
// the table and its DumpTable, which must outlive it.
class DumpRow {
 public:
  DumpRow(const TSV::Row& row, const int* positions) : row_(&row), positions_(positions) {}
  const Value& operator[](int field) const;
  // The field's text form.
  std::string text(int field) const { return (*this)[field].str(); }
  // Whether the field's text form is the text (without copying a text value).
  bool is(int field, std::string_view text) const;

 private:
  const TSV::Row* row_;
  const int* positions_;
};
using DumpRows = std::vector<DumpRow>;

// The rows of a typed table as views; not copyable, the views point into it. ValueError when
// the table lacks one of the columns Machine to Value.
class DumpTable {
 public:
  explicit DumpTable(const TSV& table);
  DumpTable(const DumpTable&) = delete;
  DumpTable& operator=(const DumpTable&) = delete;
  const DumpRows& rows() const { return rows_; }

 private:
  int positions_[10];
  DumpRows rows_;
};

// A failed check becomes an error, or a warning when its level is kDiagCheckLevelWarning;
// information rows and passed checks add nothing.
void updateMessageBoardFromRow(MessageBoard& board, const DumpRow& row);
MessageBoard BoardOfRows(const DumpRows& rows);

using Columns = std::vector<std::string>;
using TableRow = std::vector<Value>;
using Table = std::vector<TableRow>;

// A table with the board of the rows it was built from.
struct ListData {
  Columns columns;
  Table rows;
  MessageBoard board;
};

class BaseNode;
using NodePtr = std::shared_ptr<const BaseNode>;
using NodeList = std::vector<NodePtr>;

class BaseNode {
 public:
  explicit BaseNode(std::string label, MessageBoard board = {});
  virtual ~BaseNode() = default;
  const std::string& getTreeLabel() const { return label_; }
  const char* getTreeIcon() const { return getMessageBoard().getStatusIcon(); }
  // Null pointers for what the node does not carry.
  virtual const NodeList& getTreeChildren() const;
  virtual const std::string* getText() const { return nullptr; }
  virtual const Columns* getColumns() const { return nullptr; }
  virtual const Table* getListData() const { return nullptr; }
  virtual bool isVisible() const { return true; }
  const MessageBoard& getMessageBoard() const { return board_; }
  bool hasTreeChildren() const { return !getTreeChildren().empty(); }

 protected:
  std::string label_;
  MessageBoard board_;
};

class TextDataNode : public BaseNode {
 public:
  TextDataNode(std::string label, std::string text, MessageBoard board = {});
  const std::string* getText() const override { return &text_; }

 private:
  std::string text_;
};

// Shows only the size of its bytes.
class BinaryDataNode : public TextDataNode {
 public:
  BinaryDataNode(std::string label, const std::string& bytes, MessageBoard board = {});
};

// Visible only when the table has rows.
class GenericListNode : public BaseNode {
 public:
  GenericListNode(std::string label, Columns columns, Table rows, MessageBoard board = {});
  explicit GenericListNode(std::string label, ListData data);
  const Columns* getColumns() const override { return &columns_; }
  const Table* getListData() const override { return &rows_; }
  bool isVisible() const override { return !rows_.empty(); }

 private:
  Columns columns_;
  Table rows_;
};

// The grouping of one object's rows (groupDiagResults), ordered by its first and second
// columns, with the board of the grouped rows.
class DiagResultsNode : public GenericListNode {
 public:
  DiagResultsNode(std::string label, const DumpRows& rows, std::string_view objectName, Columns columns,
                  const std::vector<std::string>& fields, bool alwaysVisible = false);
  bool isVisible() const override { return alwaysVisible_ || GenericListNode::isVisible(); }

 private:
  bool alwaysVisible_;
};

// Holds the visible nodes it is given; its board merges theirs unless one is given.
class ContainerNode : public BaseNode {
 public:
  ContainerNode(std::string label, const NodeList& nodes, std::optional<MessageBoard> board = std::nullopt);
  const NodeList& getTreeChildren() const override { return children_; }

 private:
  NodeList children_;
};

// Stable sorts by each given column, from the last to the first, comparing text forms.
void sort_table(Table& table, const std::vector<std::size_t>& columns, bool descending = false);

// The rows of the object with an instance, grouped by machine, category, object and
// instance; a group holds Host, Instance and each counter's last value. One table row per
// group with the given fields (empty text when missing), and the rows used.
std::pair<Table, DumpRows> groupDiagResults(const DumpRows& rows, std::string_view objectName,
                                            const std::vector<std::string>& fields);

}  // namespace zyn::diag
