// A modeless progress dialog of an FTP transfer: it counts the bytes of the blocks that
// pass through its callback and shows them against the expected size.
#pragma once

#include <wx/wx.h>

#include <cstdint>
#include <string>

#include "zyndiag/lib/ftp/ZynFTP.h"

namespace zyn::diag {

class FTPProgressDialog : public wxDialog {
 public:
  // total: the expected size; 0 when unknown (the gauge then stays empty).
  FTPProgressDialog(wxWindow* parent, const std::string& title, std::uint64_t total);
  // Counts a block's bytes and updates the dialog.
  void add(std::uint64_t bytes);
  // The callback for store_binary and retrieve_binary.
  FtpBlockCallback callback();
  std::uint64_t transferred() const { return done_; }
  int percent() const;           // 0..100 of total
  std::string text() const;      // "%d of %d bytes transferred", what the dialog shows

 private:
  std::uint64_t total_, done_ = 0;
  wxGauge* gauge_;
  wxStaticText* label_;
};

}  // namespace zyn::diag
