// Window helpers shared by the programs: a lazily filled tree over tree nodes, a sortable
// list over rows, menus bound to handlers, pop-up menus, file and folder choosers, and the
// text-control sink of the logger. Everything here belongs to the window thread, except
// WXTextControl::AppendText, which any thread may call.
#pragma once

#include <wx/wx.h>
#include <wx/fdrepdlg.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/treectrl.h>
#include <wx/weakref.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/core/Logger.h"
#include "support/core/Value.h"

namespace zyn::ZynWX {

// ---- dialogs ----

// Every modal dialog goes through the installed seam, so that tests answer them.
class DialogSeam {
 public:
  virtual ~DialogSeam() = default;
  // The file dialog with its style; the chosen paths, empty when cancelled.
  virtual std::vector<std::string> fileDialog(wxWindow* parent, const std::string& title,
                                              const std::string& wildcard, long style,
                                              const std::string& defaultFile,
                                              const std::string& defaultDir);
  virtual std::optional<std::string> dirDialog(wxWindow* parent, const std::string& title,
                                               long style, const std::string& defaultPath);
  // The toolkit's message box with its style (buttons, icon, wxSTAY_ON_TOP); the button.
  virtual int messageBox(wxWindow* parent, const std::string& message, const std::string& caption,
                         long style);
  // Shows menu at the mouse; the chosen item's id, or wxID_NONE.
  virtual int popupMenu(wxWindow* parent, wxMenu& menu);
  // One of choices, preselected unless selection is -1; the chosen index, absent when cancelled.
  virtual std::optional<int> singleChoiceDialog(wxWindow* parent, const std::string& message,
                                                const std::string& caption,
                                                const std::vector<std::string>& choices,
                                                int selection);
  // Any of choices, starting from selections; the chosen indices, absent when cancelled.
  virtual std::optional<std::vector<int>> multiChoiceDialog(wxWindow* parent,
                                                            const std::string& message,
                                                            const std::string& caption,
                                                            const std::vector<std::string>& choices,
                                                            const std::vector<int>& selections);
  // A line of text, starting from value; absent when cancelled.
  virtual std::optional<std::string> textEntryDialog(wxWindow* parent, const std::string& message,
                                                     const std::string& caption,
                                                     const std::string& value);
  // A program's own modal dialog (ShowModal); its return code. Tests work its controls
  // and end it with a button's id.
  virtual int showModal(wxDialog& dialog);
};
// nullptr puts the toolkit's own dialogs back. The seam must outlive its use.
void SetDialogSeam(DialogSeam* seam);
DialogSeam& Dialogs();

// A path for opening (must exist; several when multiple) or for saving (overwrite prompt,
// never multiple). Absent when cancelled; with multiple set the answer is always a list.
std::optional<Value> OpenFileDialog(wxWindow* parent, const std::string& title,
                                    const std::string& wildcard, bool save = false,
                                    const std::string& defaultFile = "",
                                    const std::string& defaultDir = "", bool multiple = false);
std::optional<std::string> OpenFolderDialog(wxWindow* parent, const std::string& title,
                                            bool mustExist = true,
                                            const std::string& defaultPath = "");

// ---- menus ----

using MenuHandler = std::function<Value()>;  // arguments are bound into the handler
struct MenuOption;
using MenuOptions = std::vector<MenuOption>;
struct MenuOption {
  enum class Kind { Separator, Submenu, Item } kind = Kind::Separator;
  std::string label;
  MenuOptions submenu;
  MenuHandler handler;
  static MenuOption Separator() { return {}; }
  static MenuOption Sub(std::string label, MenuOptions options) {
    return {Kind::Submenu, std::move(label), std::move(options), {}};
  }
  static MenuOption Item(std::string label, MenuHandler handler) {
    return {Kind::Item, std::move(label), {}, std::move(handler)};
  }
};

// Appends an item; id 0 takes the next generated id. Binds the item's menu event on
// eventParent to handler. The caller keeps eventParent alive while the menu exists.
wxMenuItem* AppendAndBindMenu(wxMenu* menu, int id, const std::string& label,
                              const std::string& help, wxEvtHandler* eventParent,
                              std::function<void(wxCommandEvent&)> handler);
// Items get ids 0, 1, 2 ... in building order across submenus; idMap records each item's
// handler under its id. The caller owns the menu.
std::unique_ptr<wxMenu> createMenu(const MenuOptions& options, std::map<int, MenuHandler>& idMap);

class PopupMenu {
 public:
  explicit PopupMenu(wxWindow* parent) : parent_(parent) {}
  // options must not be empty (UsageError). The chosen handler's result, or absent.
  std::optional<Value> show(const MenuOptions& options);

 private:
  wxWindow* parent_;
};

// ---- tree ----

// What the tree manager needs of a node; the data browser's nodes implement it.
class TreeNode {
 public:
  virtual ~TreeNode() = default;
  virtual std::string getTreeLabel() const = 0;
  virtual bool hasTreeChildren() const { return false; }
  virtual std::vector<std::shared_ptr<TreeNode>> getTreeChildren() { return {}; }
  virtual std::string getTreeIcon() const { return "default"; }
};
using NodePtr = std::shared_ptr<TreeNode>;

// The "bitmaps" folder beside the program.
std::string DefaultBitmapsFolder();

// The tree and parent must outlive the manager; the manager binds its events on parent.
class TreeCtrlMgr {
 public:
  TreeCtrlMgr(wxWindow* parent, wxTreeCtrl* tree, std::string bitmapsFolder = DefaultBitmapsFolder());
  virtual ~TreeCtrlMgr();

  wxTreeItemId SetRoot(NodePtr node);  // nullptr: empty control, invalid id
  wxTreeItemId AddChild(const wxTreeItemId& parentItem, NodePtr node, bool expandParent = false);
  // The first direct child (of the root when item is invalid) whose node satisfies match.
  wxTreeItemId findChild(const wxTreeItemId& item, const std::function<bool(TreeNode&)>& match);
  NodePtr GetItemData(const wxTreeItemId& item) const;
  void UpdateItem(const wxTreeItemId& item);
  wxTreeItemId FindNode(const wxFindDialogEvent& event, int nesting, bool searchUnexpanded);
  // The same with the find dialog's text and flags (wxFR_WHOLEWORD, wxFR_MATCHCASE).
  wxTreeItemId FindNode(const std::string& text, int flags, bool findNext, int nesting,
                        bool searchUnexpanded);

  // Icon key (lower case) -> image index; always holds default, dir and defaultopen.
  const std::map<std::string, int>& icons() const { return icons_; }
  wxTreeCtrl* tree() const { return tree_; }

 protected:
  virtual void handleSelectionChanged(const wxTreeItemId&, const NodePtr&) {}
  virtual void handleActivated(const wxTreeItemId&, const NodePtr&) {}
  virtual std::optional<MenuOptions> getPopupMenuOptions(const wxTreeItemId&, const NodePtr&) {
    return std::nullopt;
  }

 private:
  void loadImages(const std::string& folder);
  void assign(const wxTreeItemId& item, const NodePtr& node);
  void fill(const wxTreeItemId& item);
  wxTreeItemId search(const wxTreeItemId& start, const std::function<bool(const wxString&)>& m,
                      int nesting, bool searchUnexpanded);
  void onExpanding(wxTreeEvent& e);
  void onSelChanged(wxTreeEvent& e);
  void onActivated(wxTreeEvent& e);
  void onRightClick(wxTreeEvent& e);

  wxWindow* parent_;
  wxTreeCtrl* tree_;
  wxImageList images_{16, 16, true};
  std::map<std::string, int> icons_;
};

// ---- list ----

using Row = std::vector<Value>;

// The list control (report style), parent and buttons must outlive the manager. buttons:
// named buttons among Delete, Up, Down, New, Clear; they are bound to the row operations
// until the manager is destroyed.
class ListManager {
 public:
  ListManager(wxWindow* parent, wxListCtrl* list, std::vector<std::string> columns,
              std::vector<Row> rows = {}, std::map<std::string, wxButton*> buttons = {});
  virtual ~ListManager();

  void setColumns(std::vector<std::string> columns, bool update = true, bool resizeColumns = true);
  virtual void setList(std::vector<Row> rows, bool resizeColumns = true);
  virtual void Clear();
  // Absent rows and columns: rebuild every item. Otherwise refresh the given cells.
  void update(const std::optional<std::vector<std::size_t>>& rows = std::nullopt,
              const std::optional<std::vector<std::size_t>>& columns = std::nullopt,
              bool resizeColumns = true);
  std::size_t AppendNewRow(Row row);

  virtual Value getValue(std::size_t row, std::size_t column) const;
  virtual std::string getStringValue(std::size_t row, std::size_t column) const;
  virtual std::optional<wxColour> getRowColor(std::size_t) const { return std::nullopt; }

  // Header click: flips the direction of the first key, or brings the column to the front.
  void sortColumn(std::size_t column);
  void setSortOrder(std::vector<std::size_t> columns);
  const std::vector<std::size_t>& sortKeys() const { return sortKeys_; }
  bool descending() const { return descending_; }

  std::vector<std::size_t> GetSelections() const;  // row indices in display order
  std::vector<Row> GetSelectedItems() const;
  std::optional<std::size_t> GetSelectedRow() const;
  void SetSelections(const std::vector<std::size_t>& rows);
  void SelectRow(std::optional<long> position);
  // Row indices in display order.
  std::vector<std::size_t> displayOrder() const;

  // Header line and one line per row: cell texts joined by TAB, each ended by LF.
  std::string ClipboardText(const std::vector<std::size_t>& rows) const;
  void OnCopy2ClipBoard(const std::vector<std::size_t>& rows);
  void EnableButtons(const std::vector<std::string>& names, bool enable);

  // Virtual so that a subclass keeping state per selected row sees every row change.
  virtual void EventButtonDelete();
  virtual void EventButtonUp();
  virtual void EventButtonDown();
  virtual void EventButtonNew();
  virtual void EventButtonClear();

  const std::vector<Row>& rows() const { return rows_; }
  const std::vector<std::string>& columns() const { return columns_; }
  wxListCtrl* list() const { return list_; }
  static constexpr int kColumnMargin = 12;

 protected:
  virtual void handleActivated(long, std::size_t) {}
  virtual std::optional<MenuOptions> getPopupMenuOptions(long, std::size_t) { return std::nullopt; }
  // For subclasses that edit cells; the caller refreshes the item with update().
  Row& mutableRow(std::size_t row) { return rows_.at(row); }

 private:
  void resize(const std::vector<std::size_t>& columns);
  void sortItems();
  void swapRows(long position, long other);
  long positionOfRow(std::size_t row) const;
  void onButton(wxCommandEvent& e);
  void onSelected(wxListEvent& e);
  void onDeselected(wxListEvent& e);
  void onColumnClick(wxListEvent& e);
  void onActivated(wxListEvent& e);
  void onRightClick(wxListEvent& e);

  wxWindow* parent_;
  wxListCtrl* list_;
  std::map<wxButton*, void (ListManager::*)()> buttonOps_;
  std::vector<std::string> columns_;
  std::vector<Row> rows_;
  std::map<std::string, wxButton*> buttons_;
  std::vector<std::size_t> sortKeys_;
  bool descending_ = false;
  std::optional<long> selected_;
};

// ---- the logger's text control ----

// Lines from any thread reach the control on the window thread in the order they came.
// A control that is gone drops its lines. Must be owned by a std::shared_ptr.
class WXTextControl : public TextControl, public std::enable_shared_from_this<WXTextControl> {
 public:
  explicit WXTextControl(wxTextCtrl* control) : control_(control) {}
  void AppendText(std::string_view text) override;

 private:
  void drain();
  wxWeakRef<wxTextCtrl> control_;
  std::mutex mu_;
  std::deque<std::string> pending_;
  bool scheduled_ = false;
};

// A logger writing into a multi-line text control.
std::shared_ptr<MultiLineTextControlLogger> MakeTextControlLogger(
    wxTextCtrl* control, std::shared_ptr<Logger> prev = nullptr);

}  // namespace zyn::ZynWX
