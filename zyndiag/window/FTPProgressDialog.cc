#include "zyndiag/window/FTPProgressDialog.h"

#include <algorithm>

namespace zyn::diag {

FTPProgressDialog::FTPProgressDialog(wxWindow* parent, const std::string& title, std::uint64_t total)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(title)), total_(total) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  label_ = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(text()));
  gauge_ = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(300, -1));
  sizer->Add(label_, 0, wxALL | wxEXPAND, 8);
  sizer->Add(gauge_, 0, wxALL | wxEXPAND, 8);
  SetSizerAndFit(sizer);
}

int FTPProgressDialog::percent() const {
  if (total_ == 0) return 0;
  // Bytes beyond the expected size (a size that changed meanwhile) keep the gauge full.
  long double share = static_cast<long double>(done_) * 100 / static_cast<long double>(total_);
  return static_cast<int>(std::min<long double>(100, share));
}

std::string FTPProgressDialog::text() const {
  return std::to_string(done_) + " of " + std::to_string(total_) + " bytes transferred";
}

void FTPProgressDialog::add(std::uint64_t bytes) {
  done_ = bytes > UINT64_MAX - done_ ? UINT64_MAX : done_ + bytes;
  gauge_->SetValue(percent());
  label_->SetLabel(wxString::FromUTF8(text()));
  // The transfer runs on the window's thread: let the dialog repaint between blocks.
  Update();
}

FtpBlockCallback FTPProgressDialog::callback() {
  return [this](std::string_view block) { add(block.size()); };
}

}  // namespace zyn::diag
