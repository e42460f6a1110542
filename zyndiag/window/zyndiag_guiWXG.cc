/*
 * Builds the widgets of the main frame and nests them with sizers; it binds no events and puts no
 * data into the tree, text or tables. Subclasses reach the controls through the protected
 * pointers. The frame owns the windows through their parents, so nothing here is deleted by hand.
 */
#include "zyndiag/window/zyndiag_guiWXG.h"

namespace zyn::diag {

MyFrame_ZynDiagBase::MyFrame_ZynDiagBase(wxWindow* parent, wxWindowID id, const wxString& title)
    : wxFrame(parent, id, title, wxDefaultPosition, wxSize(1000, 800)) {
  frame_1_statusbar = CreateStatusBar(1);
  window_1 = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_BORDER);
  window_1_pane_1 = new wxPanel(window_1);
  window_1_pane_2 = new wxPanel(window_1);
  tree_ctrl_1 = new wxTreeCtrl(window_1_pane_1, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_DEFAULT_STYLE | wxSUNKEN_BORDER);
  text_ctrl_1 = new wxTextCtrl(window_1_pane_2, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                               wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
  list_ctrl_1 = new wxListCtrl(window_1_pane_2, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxSUNKEN_BORDER);
  list_ctrl_2 = new wxListCtrl(window_1_pane_2, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxSUNKEN_BORDER);

  auto* leftSizer = new wxBoxSizer(wxHORIZONTAL);
  leftSizer->Add(tree_ctrl_1, 1, wxALL | wxEXPAND, 3);
  window_1_pane_1->SetSizer(leftSizer);
  rightSizer = new wxBoxSizer(wxVERTICAL);
  // Proportions divide the height left after the borders: of 500 free pixels the text gets 200,
  // the first table 200 and the second 100.
  rightSizer->Add(text_ctrl_1, 2, wxALL | wxEXPAND, 3);
  rightSizer->Add(list_ctrl_1, 2, wxEXPAND, 0);
  rightSizer->Add(list_ctrl_2, 1, wxEXPAND, 0);
  window_1_pane_2->SetSizer(rightSizer);
  // Both panes must already be children of window_1; the sash starts 300 pixels from the left.
  window_1->SplitVertically(window_1_pane_1, window_1_pane_2, 300);
  auto* frameSizer = new wxBoxSizer(wxVERTICAL);
  frameSizer->Add(window_1, 1, wxEXPAND, 0);
  SetSizer(frameSizer);
  Layout();
}

}  // namespace zyn::diag
