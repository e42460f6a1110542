/*
 * Wraps toolkit dialogs, builds menus, and drives a tree, a list and a log text control. The open
 * functions and popup menus reach the toolkit through Dialogs(), which a caller can redirect. The
 * tree manager attaches a node to an item and creates its children only when they are needed. The
 * list manager keeps its data in rows_ and stores the row index as item data, so sorting moves
 * items and not rows, while selected_ holds a display position. Both managers bind events when
 * built and unbind them when destroyed, so their controls must outlive them.
 */
#include "support/wx/ZynWX.h"
#include "support/core/TextUtil.h"
#include "support/wx/WxText.h"

#include <wx/artprov.h>
#include <wx/clipbrd.h>
#include <wx/dir.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <numeric>

namespace zyn::ZynWX {

namespace {

using wxtext::W;
using wxtext::U;

// Built on the first call and kept until the program ends, so the reference stays valid for
// callers that hold on to it.
DialogSeam& ToolkitDialogs() {
  static DialogSeam seam;
  return seam;
}
// Not owned. While it is null, Dialogs() falls back to the toolkit's own dialogs.
DialogSeam* gSeam = nullptr;

}  // namespace

// ---- dialogs ----

std::vector<std::string> DialogSeam::fileDialog(wxWindow* parent, const std::string& title,
                                                const std::string& wildcard, long style,
                                                const std::string& defaultFile,
                                                const std::string& defaultDir) {
  // The toolkit takes the directory before the file name, the reverse of this method's parameter
  // order.
  wxFileDialog dlg(parent, W(title), W(defaultDir), W(defaultFile), W(wildcard), style);
  // An empty result is how a cancelled dialog is reported; OpenFileDialog relies on this to give
  // no value.
  if (dlg.ShowModal() != wxID_OK) return {};
  wxArrayString paths;
  // GetPath serves a single choice only; with wxFD_MULTIPLE the toolkit requires GetPaths.
  if (style & wxFD_MULTIPLE)
    dlg.GetPaths(paths);
  else
    paths.Add(dlg.GetPath());
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(U(p));
  return out;
}

std::optional<std::string> DialogSeam::dirDialog(wxWindow* parent, const std::string& title,
                                                 long style, const std::string& defaultPath) {
  wxDirDialog dlg(parent, W(title), W(defaultPath), style);
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  return U(dlg.GetPath());
}

int DialogSeam::messageBox(wxWindow* parent, const std::string& message, const std::string& caption,
                           long style) {
  // The answer is a wxMessageBox code such as wxYES or wxOK, not a window id such as wxID_YES, so
  // callers must compare with the former.
  return wxMessageBox(W(message), W(caption), style, parent);
}

std::optional<std::string> DialogSeam::textEntryDialog(wxWindow* parent, const std::string& message,
                                                       const std::string& caption,
                                                       const std::string& value) {
  wxTextEntryDialog dlg(parent, W(message), W(caption), W(value));
  // Cancel gives no value, while OK on an empty field gives an empty string, so a caller can tell
  // the two apart.
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  return U(dlg.GetValue());
}

int DialogSeam::showModal(wxDialog& dialog) { return dialog.ShowModal(); }

int DialogSeam::popupMenu(wxWindow* parent, wxMenu& menu) {
  return parent->GetPopupMenuSelectionFromUser(menu);
}

// Gives the index into choices, not the chosen text. A negative selection leaves the dialog's own
// initial choice in place.
std::optional<int> DialogSeam::singleChoiceDialog(wxWindow* parent, const std::string& message,
                                                  const std::string& caption,
                                                  const std::vector<std::string>& choices,
                                                  int selection) {
  wxArrayString items;
  for (const auto& c : choices) items.Add(W(c));
  wxSingleChoiceDialog dlg(parent, W(message), W(caption), items);
  if (selection >= 0) dlg.SetSelection(selection);
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  return dlg.GetSelection();
}

// Both selections and the result are indices into choices. OK with nothing ticked gives an empty
// vector; only a cancelled dialog gives no value.
std::optional<std::vector<int>> DialogSeam::multiChoiceDialog(
    wxWindow* parent, const std::string& message, const std::string& caption,
    const std::vector<std::string>& choices, const std::vector<int>& selections) {
  wxArrayString items;
  for (const auto& c : choices) items.Add(W(c));
  wxMultiChoiceDialog dlg(parent, W(message), W(caption), items);
  wxArrayInt preset;
  for (int i : selections) preset.Add(i);
  dlg.SetSelections(preset);
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  std::vector<int> out;
  for (int i : dlg.GetSelections()) out.push_back(i);
  return out;
}

// The caller keeps ownership: the seam must stay alive until another one, or null to go back to
// the toolkit's, is set. The pointer is not locked, so set it from the thread that shows the
// dialogs.
void SetDialogSeam(DialogSeam* seam) { gSeam = seam; }
DialogSeam& Dialogs() { return gSeam ? *gSeam : ToolkitDialogs(); }

std::optional<Value> OpenFileDialog(wxWindow* parent, const std::string& title,
                                    const std::string& wildcard, bool save,
                                    const std::string& defaultFile, const std::string& defaultDir,
                                    bool multiple) {
  // Saving asks before overwriting and leaves out the multiple flag; opening accepts existing
  // files only.
  long style = save ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT)
                    : (wxFD_OPEN | wxFD_FILE_MUST_EXIST | (multiple ? wxFD_MULTIPLE : 0));
  auto paths = Dialogs().fileDialog(parent, title, wildcard, style, defaultFile, defaultDir);
  if (paths.empty()) return std::nullopt;
  // The shape of the result follows the multiple argument, not the number of files picked: one
  // file chosen with multiple set still comes back as a list of one.
  if (!multiple) return Value(paths.front());
  List list;
  for (auto& p : paths) list.push_back(Value(p));
  return Value(list);
}

std::optional<std::string> OpenFolderDialog(wxWindow* parent, const std::string& title,
                                            bool mustExist, const std::string& defaultPath) {
  long style = mustExist ? wxDD_DIR_MUST_EXIST : wxDD_DEFAULT_STYLE;
  return Dialogs().dirDialog(parent, title, style, defaultPath);
}

// ---- menus ----

wxMenuItem* AppendAndBindMenu(wxMenu* menu, int id, const std::string& label,
                              const std::string& help, wxEvtHandler* eventParent,
                              std::function<void(wxCommandEvent&)> handler) {
  // Generated ids count up above the toolkit's reserved range, clear of the ids it
  // hands out itself (those are negative).
  static int nextId = wxID_HIGHEST;
  // Both 0 and wxID_ANY ask for a generated id. The counter is shared by all calls, and the first
  // id handed out is wxID_HIGHEST + 1.
  if (id == 0 || id == wxID_ANY) id = ++nextId;
  wxMenuItem* item = menu->Append(id, W(label), W(help));
  // The binding belongs to eventParent and is not removed here when the menu goes away, so
  // whatever the handler captures must live as long as eventParent can receive menu events.
  eventParent->Bind(wxEVT_MENU, std::move(handler), id);
  return item;
}

namespace {

// Numbers the items depth first. next is passed by reference through the submenus, so an id is
// unique in the whole menu: item A, a submenu with B and C, then item D get 0, 1, 2 and 3.
// Separators and submenu titles take no id.
void Build(wxMenu& menu, const MenuOptions& options, std::map<int, MenuHandler>& idMap, int& next) {
  for (const auto& o : options) {
    switch (o.kind) {
      case MenuOption::Kind::Separator:
        menu.AppendSeparator();
        break;
      case MenuOption::Kind::Submenu: {
        auto sub = std::make_unique<wxMenu>();
        Build(*sub, o.submenu, idMap, next);
        // The parent menu takes ownership of the submenu, hence the release. Until then the
        // unique_ptr frees it if building its entries throws.
        menu.AppendSubMenu(sub.release(), W(o.label));
        break;
      }
      case MenuOption::Kind::Item:
        // The handler must be stored before next moves on in the line below, so that the map key
        // and the menu id are the same number.
        idMap[next] = o.handler;
        menu.Append(next++, W(o.label));
        break;
    }
  }
}

}  // namespace

// Ids start at 0 on each call and idMap is not cleared, so a map reused for a second menu has its
// entries overwritten from 0 up. The caller has to look up the chosen id in idMap and run the
// handler itself, as PopupMenu::show does.
std::unique_ptr<wxMenu> createMenu(const MenuOptions& options, std::map<int, MenuHandler>& idMap) {
  auto menu = std::make_unique<wxMenu>();
  int next = 0;
  Build(*menu, options, idMap, next);
  return menu;
}

// Shows the menu, waits for the choice, then runs the chosen handler and gives its value. An empty
// option list is a UsageError, so callers test for it first. A dismissed menu or an item without a
// handler gives no value.
std::optional<Value> PopupMenu::show(const MenuOptions& options) {
  if (options.empty()) throw UsageError("PopupMenu.show: no menu options");
  std::map<int, MenuHandler> idMap;
  auto menu = createMenu(options, idMap);
  int chosen = Dialogs().popupMenu(parent_, *menu);
  auto it = idMap.find(chosen);
  // wxID_NONE is the toolkit's answer for a menu closed without a choice. An empty std::function
  // is tested too, as calling it would throw.
  if (chosen == wxID_NONE || it == idMap.end() || !it->second) return std::nullopt;
  return it->second();
}

// ---- tree ----

namespace {

// Ties a node to its tree item. The tree control owns and deletes this object, and the shared
// pointer in it keeps the node alive as long as the item exists. filled records that the node has
// been asked for its children.
struct NodeData : wxTreeItemData {
  explicit NodeData(NodePtr n) : node(std::move(n)) {}
  NodePtr node;
  bool filled = false;
};


}  // namespace

// The bitmaps folder next to the running executable, independent of the current directory.
std::string DefaultBitmapsFolder() {
  wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
  return U(exe.GetPath()) + "/bitmaps";
}

TreeCtrlMgr::TreeCtrlMgr(wxWindow* parent, wxTreeCtrl* tree, std::string bitmapsFolder)
    : parent_(parent), tree_(tree) {
  // The images are loaded before the list is handed to the tree. SetImageList does not take
  // ownership: images_ stays a member of the manager, which is why the destructor detaches it.
  loadImages(bitmapsFolder);
  tree_->SetImageList(&images_);
  int id = tree_->GetId();
  parent_->Bind(wxEVT_TREE_ITEM_EXPANDING, &TreeCtrlMgr::onExpanding, this, id);
  parent_->Bind(wxEVT_TREE_SEL_CHANGED, &TreeCtrlMgr::onSelChanged, this, id);
  parent_->Bind(wxEVT_TREE_ITEM_ACTIVATED, &TreeCtrlMgr::onActivated, this, id);
  parent_->Bind(wxEVT_TREE_ITEM_RIGHT_CLICK, &TreeCtrlMgr::onRightClick, this, id);
}

// Unbind finds a handler only by the same event type, method, object and id as in Bind, so these
// lines must match the constructor's one for one. parent_ and tree_ are both used here and must
// still exist.
TreeCtrlMgr::~TreeCtrlMgr() {
  int id = tree_->GetId();
  parent_->Unbind(wxEVT_TREE_ITEM_EXPANDING, &TreeCtrlMgr::onExpanding, this, id);
  parent_->Unbind(wxEVT_TREE_SEL_CHANGED, &TreeCtrlMgr::onSelChanged, this, id);
  parent_->Unbind(wxEVT_TREE_ITEM_ACTIVATED, &TreeCtrlMgr::onActivated, this, id);
  parent_->Unbind(wxEVT_TREE_ITEM_RIGHT_CLICK, &TreeCtrlMgr::onRightClick, this, id);
  // The tree would otherwise keep a pointer to images_, which is destroyed with this object.
  tree_->SetImageList(nullptr);
}

// Fills images_ and maps lower-case names to image indices. The stock icons go in first, so
// "default" and "defaultopen" exist even without a folder; assign depends on that. PNG files
// follow, and one with the same name replaces the mapping: "Dir.PNG" is stored under "dir" and
// takes over from the stock folder.
void TreeCtrlMgr::loadImages(const std::string& folder) {
  wxSize size(16, 16);
  auto add = [&](const std::string& key, const wxBitmap& bmp) {
    wxImage img = bmp.ConvertToImage();
    // Images in an image list share one size, so others are scaled to 16 by 16 before they are
    // added.
    if (img.GetSize() != size) img.Rescale(16, 16);
    icons_[key] = images_.Add(wxBitmap(img));
  };
  wxBitmap folderBmp = wxArtProvider::GetBitmap(wxART_FOLDER, wxART_OTHER, size);
  add("default", folderBmp);
  add("dir", folderBmp);
  add("defaultopen", wxArtProvider::GetBitmap(wxART_FILE_OPEN, wxART_OTHER, size));
  // LoadFile needs the PNG handler registered. The check avoids adding a second one, and the
  // toolkit owns the handler once added.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  if (!wxDirExists(W(folder))) return;
  wxDir dir(W(folder));
  wxString name;
  for (bool more = dir.GetFirst(&name, "*", wxDIR_FILES); more; more = dir.GetNext(&name)) {
    wxFileName fn(W(folder), name);
    if (LowerAscii(U(fn.GetExt())) != "png") continue;
    wxImage img;
    // An unreadable image is skipped, and nodes asking for that name fall back to the default
    // icon.
    if (!img.LoadFile(fn.GetFullPath(), wxBITMAP_TYPE_PNG)) continue;
    add(LowerAscii(U(fn.GetName())), wxBitmap(img));
  }
}

// Gives a new item its expand button, node and icons. hasTreeChildren only decides whether the
// button shows; the children themselves are left to fill. The node must not be null.
void TreeCtrlMgr::assign(const wxTreeItemId& item, const NodePtr& node) {
  tree_->SetItemHasChildren(item, node->hasTreeChildren());
  tree_->SetItemData(item, new NodeData(node));
  std::string key = LowerAscii(node->getTreeIcon());
  auto normal = icons_.find(key);
  int image = icons_.at("default"), open = icons_.at("defaultopen");
  if (normal == icons_.end()) {
    Print("MissingIcon " + key);
  } else {
    image = normal->second;
    auto o = icons_.find(key + "open");
    // An icon named "x" uses "xopen" for its expanded state when there is one, else "x" for both.
    // With the stock icons alone, "Dir" becomes "dir", has no "diropen", and shows the same folder
    // open and closed.
    open = o != icons_.end() ? o->second : image;
  }
  tree_->SetItemImage(item, image, wxTreeItemIcon_Normal);
  tree_->SetItemImage(item, open, wxTreeItemIcon_Expanded);
}

// Creates the items of a node's children, one level deep, at most once per item. Deeper levels
// wait until they are expanded or searched, so a large tree costs only what is looked at.
void TreeCtrlMgr::fill(const wxTreeItemId& item) {
  auto* data = static_cast<NodeData*>(tree_->GetItemData(item));
  if (!data || data->filled) return;
  data->filled = true;
  auto children = data->node->getTreeChildren();
  // Corrects the button set by assign: hasTreeChildren may have said yes for a node that turns out
  // to give no children.
  tree_->SetItemHasChildren(item, !children.empty());
  for (const auto& child : children) {
    wxTreeItemId c = tree_->AppendItem(item, W(child->getTreeLabel()));
    assign(c, child);
  }
}

// Replaces the whole tree; a null node just empties it. The first level is filled before the test
// below, so that the root is expanded only when it really has children. Item ids from before the
// call are no longer valid.
wxTreeItemId TreeCtrlMgr::SetRoot(NodePtr node) {
  tree_->DeleteAllItems();
  if (!node) return {};
  wxTreeItemId root = tree_->AddRoot(W(node->getTreeLabel()));
  assign(root, node);
  fill(root);
  if (tree_->ItemHasChildren(root)) tree_->Expand(root);
  return root;
}

// Appends one item by hand, without asking the parent's node. onExpanding fills only items that
// have no child items, so a parent given a child this way is not filled on expansion.
wxTreeItemId TreeCtrlMgr::AddChild(const wxTreeItemId& parentItem, NodePtr node, bool expandParent) {
  wxTreeItemId item = tree_->AppendItem(parentItem, W(node->getTreeLabel()));
  assign(item, node);
  tree_->SetItemHasChildren(parentItem, true);
  if (expandParent) tree_->Expand(parentItem);
  return item;
}

// Looks at direct children only, and only at items already created: an unfilled parent yields
// nothing. An invalid item stands for the root.
wxTreeItemId TreeCtrlMgr::findChild(const wxTreeItemId& item,
                                    const std::function<bool(TreeNode&)>& match) {
  wxTreeItemId parent = item.IsOk() ? item : tree_->GetRootItem();
  if (!parent.IsOk()) return {};
  wxTreeItemIdValue cookie;
  for (auto c = tree_->GetFirstChild(parent, cookie); c.IsOk(); c = tree_->GetNextChild(parent, cookie)) {
    NodePtr n = GetItemData(c);
    if (n && match(*n)) return c;
  }
  return {};
}

NodePtr TreeCtrlMgr::GetItemData(const wxTreeItemId& item) const {
  // The cast holds because assign attaches nothing but NodeData. Items put into this tree by other
  // code must not carry another kind of data.
  auto* data = item.IsOk() ? static_cast<NodeData*>(tree_->GetItemData(item)) : nullptr;
  return data ? data->node : nullptr;
}

// Refreshes the label only; the icon and the children stay as they were.
void TreeCtrlMgr::UpdateItem(const wxTreeItemId& item) {
  if (NodePtr n = GetItemData(item)) tree_->SetItemText(item, W(n->getTreeLabel()));
}

wxTreeItemId TreeCtrlMgr::FindNode(const wxFindDialogEvent& event, int nesting, bool searchUnexpanded) {
  bool next = event.GetEventType() == wxEVT_FIND_NEXT;
  return FindNode(U(event.GetFindString()), event.GetFlags(), next, nesting, searchUnexpanded);
}

wxTreeItemId TreeCtrlMgr::FindNode(const std::string& text, int flags, bool findNext, int nesting,
                                   bool searchUnexpanded) {
  bool matchCase = flags & wxFR_MATCHCASE;
  bool wholeWord = flags & wxFR_WHOLEWORD;
  wxString pattern = W(text);
  // Ignoring case means lowering both sides: the pattern once here, and a label each time it is
  // compared.
  if (!matchCase) pattern.MakeLower();
  auto match = [=](const wxString& label) {
    wxString l = matchCase ? label : label.Lower();
    return wholeWord ? l.StartsWith(pattern) : l.Contains(pattern);
  };
  wxTreeItemId root = tree_->GetRootItem();
  wxTreeItemId sel = tree_->GetSelection();
  wxTreeItemId start = root;
  // Find-next resumes at the sibling after the selection, so the selected item is not found again.
  // It does not climb to the parent's level: after the last sibling the search ends without a
  // result. With no selection, or the root selected, it starts at the root.
  if (findNext && sel.IsOk() && sel != root) {
    start = tree_->GetNextSibling(sel);
    if (!start.IsOk()) return {};
  }
  if (!start.IsOk()) return {};
  return search(start, match, nesting, searchUnexpanded);
}

wxTreeItemId TreeCtrlMgr::search(const wxTreeItemId& start,
                                 const std::function<bool(const wxString&)>& m, int nesting,
                                 bool searchUnexpanded) {
  // An item's later siblings, with their subtrees, come before its own children: so every
  // label of the row is looked at first, then the children from the last sibling back to
  // the first. Walked as a list so that a long row does not deepen the recursion.
  std::vector<wxTreeItemId> row;
  for (wxTreeItemId item = start; item.IsOk(); item = tree_->GetNextSibling(item)) {
    if (m(tree_->GetItemText(item))) return item;
    row.push_back(item);
  }
  // nesting counts the levels allowed below the starting row: 0 looks at the row alone, 1 also at
  // its items' children. It bounds the recursion as well.
  if (nesting <= 0) return {};
  // For a row A, B with children a1 and b1 the order is A, B, b1, a1, and anything below b1 also
  // comes before a1.
  for (auto it = row.rbegin(); it != row.rend(); ++it) {
    if (!searchUnexpanded && !tree_->IsExpanded(*it)) continue;
    // Searching collapsed items creates their children first, since labels can be read only from
    // existing items. The items are not expanded by this.
    if (searchUnexpanded) fill(*it);
    wxTreeItemIdValue cookie;
    wxTreeItemId first = tree_->GetFirstChild(*it, cookie);
    if (!first.IsOk()) continue;
    wxTreeItemId found = search(first, m, nesting - 1, searchUnexpanded);
    if (found.IsOk()) return found;
  }
  return {};
}

void TreeCtrlMgr::onExpanding(wxTreeEvent& e) {
  wxTreeItemId item = e.GetItem();
  // Counts direct children only. Items filled earlier by SetRoot or a search already have theirs
  // and are left alone.
  if (tree_->GetChildrenCount(item, false) == 0) fill(item);
  e.Skip();
}

void TreeCtrlMgr::onSelChanged(wxTreeEvent& e) {
  // The event can carry an invalid item, for instance when the selection is lost, and the handler
  // is not called then.
  if (e.GetItem().IsOk()) handleSelectionChanged(e.GetItem(), GetItemData(e.GetItem()));
  e.Skip();
}

void TreeCtrlMgr::onActivated(wxTreeEvent& e) {
  handleActivated(e.GetItem(), GetItemData(e.GetItem()));
  e.Skip();
}

void TreeCtrlMgr::onRightClick(wxTreeEvent& e) {
  auto options = getPopupMenuOptions(e.GetItem(), GetItemData(e.GetItem()));
  // Skip passes the click on when there is no menu to show. The empty test is needed too, since
  // show throws on an empty list.
  if (!options || options->empty()) {
    e.Skip();
    return;
  }
  PopupMenu(parent_).show(*options);
}

// ---- list ----

ListManager::ListManager(wxWindow* parent, wxListCtrl* list, std::vector<std::string> columns,
                         std::vector<Row> rows, std::map<std::string, wxButton*> buttons)
    : parent_(parent), list_(list), buttons_(std::move(buttons)) {
  // Clears the control and sets the headers without drawing, because rows_ is assigned only
  // afterwards; the update at the end of the constructor draws them.
  setColumns(std::move(columns), false);
  rows_ = std::move(rows);
  using Op = void (ListManager::*)();
  const std::map<std::string, Op> ops{{"Delete", &ListManager::EventButtonDelete},
                                      {"Up", &ListManager::EventButtonUp},
                                      {"Down", &ListManager::EventButtonDown},
                                      {"New", &ListManager::EventButtonNew},
                                      {"Clear", &ListManager::EventButtonClear}};
  for (auto& [name, button] : buttons_) {
    auto op = ops.find(name);
    // Buttons under other names, and null ones, get no handler here. They stay in buttons_, so
    // EnableButtons can still reach the non-null ones by name.
    if (op == ops.end() || !button) continue;
    buttonOps_[button] = op->second;
    button->Bind(wxEVT_BUTTON, &ListManager::onButton, this);
  }
  // Nothing is selected yet, and these three act on the selection. onSelected and onDeselected
  // switch them from here on.
  EnableButtons({"Delete", "Up", "Down"}, false);
  int id = list_->GetId();
  parent_->Bind(wxEVT_LIST_ITEM_SELECTED, &ListManager::onSelected, this, id);
  parent_->Bind(wxEVT_LIST_ITEM_DESELECTED, &ListManager::onDeselected, this, id);
  parent_->Bind(wxEVT_LIST_COL_CLICK, &ListManager::onColumnClick, this, id);
  parent_->Bind(wxEVT_LIST_ITEM_ACTIVATED, &ListManager::onActivated, this, id);
  parent_->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &ListManager::onRightClick, this, id);
  if (!rows_.empty()) update();
}

// Events that come after the manager is gone must not reach it.
ListManager::~ListManager() {
  for (auto& [button, op] : buttonOps_) button->Unbind(wxEVT_BUTTON, &ListManager::onButton, this);
  int id = list_->GetId();
  parent_->Unbind(wxEVT_LIST_ITEM_SELECTED, &ListManager::onSelected, this, id);
  parent_->Unbind(wxEVT_LIST_ITEM_DESELECTED, &ListManager::onDeselected, this, id);
  parent_->Unbind(wxEVT_LIST_COL_CLICK, &ListManager::onColumnClick, this, id);
  parent_->Unbind(wxEVT_LIST_ITEM_ACTIVATED, &ListManager::onActivated, this, id);
  parent_->Unbind(wxEVT_LIST_ITEM_RIGHT_CLICK, &ListManager::onRightClick, this, id);
}

void ListManager::onButton(wxCommandEvent& e) {
  // One handler serves all bound buttons, and the event's source picks the operation. A source
  // that is not a known button finds no entry and does nothing.
  auto op = buttonOps_.find(dynamic_cast<wxButton*>(e.GetEventObject()));
  if (op != buttonOps_.end()) (this->*(op->second))();
}

void ListManager::onSelected(wxListEvent& e) {
  // The index in the event is a display position. After sorting it differs from the row index,
  // which GetSelectedRow reads from the item data.
  selected_ = e.GetIndex();
  EnableButtons({"Delete", "Up", "Down"}, true);
  e.Skip();
}

void ListManager::onDeselected(wxListEvent& e) {
  selected_.reset();
  EnableButtons({"Delete", "Up", "Down"}, false);
  e.Skip();
}

void ListManager::onColumnClick(wxListEvent& e) {
  if (e.GetColumn() >= 0) sortColumn(static_cast<std::size_t>(e.GetColumn()));
}

void ListManager::onActivated(wxListEvent& e) {
  handleActivated(e.GetIndex(), list_->GetItemData(e.GetIndex()));
  e.Skip();
}

void ListManager::onRightClick(wxListEvent& e) {
  auto options = getPopupMenuOptions(e.GetIndex(), list_->GetItemData(e.GetIndex()));
  if (options && !options->empty())
    PopupMenu(list_).show(*options);
  else
    e.Skip();
}


void ListManager::setColumns(std::vector<std::string> columns, bool update_, bool resizeColumns) {
  list_->ClearAll();
  columns_ = std::move(columns);
  for (std::size_t c = 0; c < columns_.size(); ++c)
    list_->InsertColumn(static_cast<long>(c), W(columns_[c]));
  if (update_) update(std::nullopt, std::nullopt, resizeColumns);
}

// Replaces the data. The old selection is dropped as its position means nothing in the new list.
// The sort keys survive, and since the rebuild shows items in row order, they are applied again at
// the end.
void ListManager::setList(std::vector<Row> rows, bool resizeColumns) {
  rows_ = std::move(rows);
  selected_.reset();
  update(std::nullopt, std::nullopt, resizeColumns);
  if (!sortKeys_.empty()) sortItems();
}

// Forgets the rows, the selection and the sort keys; the columns and the sort direction stay.
void ListManager::Clear() {
  list_->DeleteAllItems();
  rows_.clear();
  sortKeys_.clear();
  selected_.reset();
}

// With neither rows nor columns given, deletes all items and builds them anew in row order.
// Otherwise it only rewrites the cells named, where a missing list stands for all rows or all
// columns. The rows argument holds row indices, not display positions.
void ListManager::update(const std::optional<std::vector<std::size_t>>& rows,
                         const std::optional<std::vector<std::size_t>>& columns, bool resizeColumns) {
  std::vector<std::size_t> allColumns(columns_.size());
  std::iota(allColumns.begin(), allColumns.end(), 0);
  std::vector<std::size_t> allRows(rows_.size());
  std::iota(allRows.begin(), allRows.end(), 0);
  const auto& cols = columns ? *columns : allColumns;
  const auto& rws = rows ? *rows : allRows;
  if (!rows && !columns) {
    list_->DeleteAllItems();
    if (resizeColumns) resize(allColumns);
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      long pos = list_->InsertItem(static_cast<long>(r), "");
      // This number is the only link from an item to its row; sorting, selection and deletion all
      // read it. It must be set before the cells are written, because positionOfRow searches for
      // it.
      list_->SetItemData(pos, static_cast<long>(r));
      if (auto colour = getRowColor(r)) list_->SetItemTextColour(pos, *colour);
    }
  } else if (resizeColumns) {
    resize(cols);
  }
  for (std::size_t r : rws) {
    long pos = positionOfRow(r);
    // A row without an item in the control is passed over.
    if (pos < 0) continue;
    for (std::size_t c : cols) list_->SetItem(pos, static_cast<long>(c), W(getStringValue(r, c)));
  }
}

// The new item goes to the end of the display even when the list is sorted; no sort is run here.
// Gives the row index, which positionOfRow turns into a position.
std::size_t ListManager::AppendNewRow(Row row) {
  rows_.push_back(std::move(row));
  std::size_t r = rows_.size() - 1;
  long pos = list_->InsertItem(list_->GetItemCount(), "");
  list_->SetItemData(pos, static_cast<long>(r));
  if (auto colour = getRowColor(r)) list_->SetItemTextColour(pos, *colour);
  update(std::vector<std::size_t>{r}, std::nullopt, true);
  return r;
}

// A row index out of range throws, but a row shorter than the header is allowed and reads as an
// empty value in its missing columns.
Value ListManager::getValue(std::size_t row, std::size_t column) const {
  const Row& r = rows_.at(row);
  return column < r.size() ? r[column] : Value();
}

std::string ListManager::getStringValue(std::size_t row, std::size_t column) const {
  Value v = getValue(row, column);
  if (v.isNone()) return "";
  return v.str();
}

// Makes a column as wide as its widest text, header included, plus kColumnMargin. It measures
// every row, so the cost grows with rows times columns.
void ListManager::resize(const std::vector<std::size_t>& columns) {
  if (rows_.empty()) return;  // widths stay as they are without rows
  for (std::size_t c : columns) {
    int width = list_->GetTextExtent(W(columns_.at(c))).GetWidth();
    for (std::size_t r = 0; r < rows_.size(); ++r)
      width = std::max(width, list_->GetTextExtent(W(getStringValue(r, c))).GetWidth());
    list_->SetColumnWidth(static_cast<int>(c), width + kColumnMargin);
  }
}

// A click on the leading sort column flips the direction; another column moves to the front and
// the older keys stay behind it as tie-breakers. Clicking 2 and then 0 gives keys {0, 2}; clicking
// 0 again reverses. The direction is shared by all keys and is kept when the leading column
// changes.
void ListManager::sortColumn(std::size_t column) {
  auto it = std::find(sortKeys_.begin(), sortKeys_.end(), column);
  // In an empty key list find returns end, which equals begin, so the second test is what keeps a
  // first click from counting as a repeat.
  if (it == sortKeys_.begin() && it != sortKeys_.end()) {
    descending_ = !descending_;
  } else {
    if (it != sortKeys_.end()) sortKeys_.erase(it);
    sortKeys_.insert(sortKeys_.begin(), column);
  }
  sortItems();
}

// The first column given is the most significant key. The direction is left as it is, and an empty
// list leaves the items where they stand.
void ListManager::setSortOrder(std::vector<std::size_t> columns) {
  sortKeys_ = std::move(columns);
  sortItems();
}

namespace {

// Carries the sort settings through the toolkit's single integer argument. It holds plain
// pointers, which is enough as SortItems finishes before sortItems returns.
struct SortContext {
  const ListManager* mgr;
  const std::vector<std::size_t>* keys;
  bool descending;
};

// A three-way comparison of the rows' key lists; ties fall back to the row order, so
// equal rows keep the order they have in the rows.
int wxCALLBACK CompareRows(wxIntPtr a, wxIntPtr b, wxIntPtr ctx) {
  const auto& c = *reinterpret_cast<const SortContext*>(ctx);
  auto ra = static_cast<std::size_t>(a), rb = static_cast<std::size_t>(b);
  for (std::size_t k : *c.keys) {
    auto order = Value::totalCompare(c.mgr->getValue(ra, k), c.mgr->getValue(rb, k));
    // A smaller value gives -1 when ascending; when descending the test turns false and gives 1.
    // The row-order tie-break below is not reversed.
    if (order != 0) return (order < 0) != c.descending ? -1 : 1;
  }
  return ra < rb ? -1 : ra > rb ? 1 : 0;
}

}  // namespace

void ListManager::sortItems() {
  if (sortKeys_.empty()) return;
  SortContext ctx{this, &sortKeys_, descending_};
  list_->SortItems(CompareRows, reinterpret_cast<wxIntPtr>(&ctx));
}

std::vector<std::size_t> ListManager::displayOrder() const {
  std::vector<std::size_t> out;
  for (long i = 0; i < list_->GetItemCount(); ++i) out.push_back(list_->GetItemData(i));
  return out;
}

// Finds the item by its data, searching from the start. The result is a display position, or -1
// when no item carries that row.
long ListManager::positionOfRow(std::size_t row) const {
  return list_->FindItem(-1, static_cast<wxUIntPtr>(row));
}

// Row indices of the selected items, in display order, asked from the control itself. They can be
// several, while selected_ remembers one position.
std::vector<std::size_t> ListManager::GetSelections() const {
  std::vector<std::size_t> out;
  for (long i = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
       i = list_->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    out.push_back(list_->GetItemData(i));
  return out;
}

std::vector<Row> ListManager::GetSelectedItems() const {
  std::vector<Row> out;
  for (auto r : GetSelections()) out.push_back(rows_.at(r));
  return out;
}

std::optional<std::size_t> ListManager::GetSelectedRow() const {
  // selected_ may outlast a list that has since become shorter, so it is checked against the item
  // count before use.
  if (!selected_ || *selected_ < 0 || *selected_ >= list_->GetItemCount()) return std::nullopt;
  return list_->GetItemData(*selected_);
}

// Takes row indices. Items whose row is not listed are deselected, so an empty list clears the
// selection.
void ListManager::SetSelections(const std::vector<std::size_t>& rows) {
  for (long i = 0; i < list_->GetItemCount(); ++i) {
    bool want = std::find(rows.begin(), rows.end(), list_->GetItemData(i)) != rows.end();
    list_->SetItemState(i, want ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
  }
}

// Takes a display position and moves both selection and focus to it. The old item is released
// first; no position, or one out of range, leaves nothing selected.
void ListManager::SelectRow(std::optional<long> position) {
  if (selected_ && *selected_ < list_->GetItemCount())
    list_->SetItemState(*selected_, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  selected_.reset();
  if (position && *position >= 0 && *position < list_->GetItemCount()) {
    list_->SetItemState(*position, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                        wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    selected_ = *position;
  }
}

// Gives tab-separated text with the column titles as the first line, then one line per row in the
// order asked for. Short rows are padded with empty cells to the number of columns.
std::string ListManager::ClipboardText(const std::vector<std::size_t>& rows) const {
  auto join = [](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? "\t" : "") + cells[i];
    return line + "\n";
  };
  std::string text = join(columns_);
  for (auto r : rows) {
    std::vector<std::string> cells;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      Value v = getValue(r, c);
      if (v.kind() == Value::Kind::Bytes) {
        // Bytes read as Latin-1, where every byte is a character.
        std::string s;
        for (unsigned char b : v.asBytes().data) {
          if (b < 0x80) {
            s += static_cast<char>(b);
          } else {
            // Code points 0x80 to 0xFF take two bytes in UTF-8: the top two bits go into the first
            // and the low six into the second. Byte 0xE9 becomes 0xC3 0xA9. Raw bytes would not
            // do, as W expects valid UTF-8.
            s += static_cast<char>(0xC0 | (b >> 6));
            s += static_cast<char>(0x80 | (b & 0x3F));
          }
        }
        cells.push_back(s);
      } else {
        cells.push_back(getStringValue(r, c));
      }
    }
    text += join(cells);
  }
  return text;
}

void ListManager::OnCopy2ClipBoard(const std::vector<std::size_t>& rows) {
  std::string text = ClipboardText(rows);
  if (wxTheClipboard->Open()) {
    // The clipboard takes ownership of the data object, so it must not be deleted here.
    wxTheClipboard->SetData(new wxTextDataObject(W(text)));
    wxTheClipboard->Close();
  }
}

void ListManager::EnableButtons(const std::vector<std::string>& names, bool enable) {
  for (const auto& n : names) {
    auto it = buttons_.find(n);
    if (it != buttons_.end() && it->second) it->second->Enable(enable);
  }
}

// Removes the selected item and its row, then selects the item now at the same position, or the
// last one if the end was removed.
void ListManager::EventButtonDelete() {
  if (!selected_ || *selected_ >= list_->GetItemCount()) return;
  // Copied first, because selected_ is cleared before the position is needed again for the new
  // selection.
  long pos = *selected_;
  std::size_t row = list_->GetItemData(pos);
  list_->DeleteItem(pos);
  rows_.erase(rows_.begin() + static_cast<long>(row));
  // Later rows moved down by one; their items must say so.
  for (long i = 0; i < list_->GetItemCount(); ++i) {
    auto r = list_->GetItemData(i);
    // After row 2 of 5 is removed, items holding 3 and 4 must hold 2 and 3. Without this, later
    // lookups would read the wrong row or run past the end. All items are visited, since a sorted
    // list has them in any order.
    if (r > row) list_->SetItemData(i, static_cast<long>(r - 1));
  }
  selected_.reset();
  EnableButtons({"Delete", "Up", "Down"}, false);
  if (!rows_.empty()) SelectRow(std::min<long>(pos, static_cast<long>(rows_.size()) - 1));
}

void ListManager::swapRows(long position, long other) {
  // Covers Up on the first item, where other is -1, and Down on the last, where it equals the item
  // count.
  if (position < 0 || other < 0 || other >= list_->GetItemCount()) return;
  std::size_t a = list_->GetItemData(position), b = list_->GetItemData(other);
  // The row contents change places while the items keep their numbers. If positions 0 and 1 show
  // rows 3 and 1, then rows_[3] and rows_[1] are exchanged and both items redrawn. The selection
  // then follows the moved content to the other position.
  std::swap(rows_[a], rows_[b]);
  update(std::vector<std::size_t>{a, b}, std::nullopt, false);
  SelectRow(other);
}

void ListManager::EventButtonUp() {
  if (selected_) swapRows(*selected_, *selected_ - 1);
}

void ListManager::EventButtonDown() {
  if (selected_) swapRows(*selected_, *selected_ + 1);
}

void ListManager::EventButtonNew() {
  // The new row has one empty value per column, which shows as blank cells.
  std::size_t r = AppendNewRow(Row(columns_.size()));
  SelectRow(positionOfRow(r));
}

void ListManager::EventButtonClear() { Clear(); }

// ---- the logger's text control ----

void WXTextControl::AppendText(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  pending_.emplace_back(text);
  // A drain is already on its way and will take this text too. That holds on the main thread as
  // well: writing directly here would put the text ahead of older lines still in the queue.
  if (scheduled_) return;
  scheduled_ = true;
  if (wxThread::IsMain()) {
    // Nothing of another thread is waiting: append now, under the lock, so order holds.
    scheduled_ = false;
    std::string line = std::move(pending_.front());
    pending_.pop_front();
    if (control_) control_->AppendText(W(line));
    return;
  }
  // Without an application object there is no event loop to hand the text to, so it is dropped and
  // the flag is reset for later calls.
  if (!wxTheApp) {
    pending_.clear();
    scheduled_ = false;
    return;
  }
  // A weak pointer, so that a drain arriving after this object is gone does nothing and does not
  // prolong its life. shared_from_this requires the object to be held by a shared_ptr, as
  // MakeTextControlLogger does.
  std::weak_ptr<WXTextControl> self = shared_from_this();
  wxTheApp->CallAfter([self] {
    if (auto s = self.lock()) s->drain();
  });
}

// Runs on the main thread by way of CallAfter, since the control may only be touched there. It
// writes all waiting texts in one append, in the order they came.
void WXTextControl::drain() {
  std::deque<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Taking the queue and resetting the flag under one lock means a text added afterwards
    // schedules a new drain and is not left behind. The control is updated outside the lock, so
    // other threads can go on logging meanwhile.
    lines.swap(pending_);
    scheduled_ = false;
  }
  if (!control_) return;
  wxString all;
  for (const auto& l : lines) all += W(l);
  control_->AppendText(all);
}

std::shared_ptr<MultiLineTextControlLogger> MakeTextControlLogger(wxTextCtrl* control,
                                                                  std::shared_ptr<Logger> prev) {
  return std::make_shared<MultiLineTextControlLogger>(std::make_shared<WXTextControl>(control),
                                                      std::move(prev));
}

}  // namespace zyn::ZynWX
