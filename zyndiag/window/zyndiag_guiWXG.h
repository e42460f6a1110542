// The main frame's layout: a frame of 1000 x 800 with a one-field status bar and a vertical
// splitter; the tree on the left, on the right the text pane, the item table and the problem
// table one above the other (shares 2, 2, 1).
#pragma once

#include <wx/wx.h>
#include <wx/listctrl.h>
#include <wx/splitter.h>
#include <wx/treectrl.h>

namespace zyn::diag {

class MyFrame_ZynDiagBase : public wxFrame {
 public:
  MyFrame_ZynDiagBase(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = "ZynDiag");

 protected:
  wxSplitterWindow* window_1;
  wxPanel* window_1_pane_1;
  wxPanel* window_1_pane_2;
  wxTreeCtrl* tree_ctrl_1;
  wxTextCtrl* text_ctrl_1;
  wxListCtrl* list_ctrl_1;
  wxListCtrl* list_ctrl_2;
  wxBoxSizer* rightSizer;
  wxStatusBar* frame_1_statusbar;
};

}  // namespace zyn::diag
