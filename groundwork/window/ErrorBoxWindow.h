// The wizard's "Unexpected Error" box as a window: shown at once on the window thread, and
// handed to the window thread's event loop from any other thread, which then goes on without
// waiting (the window thread may itself be waiting for that thread).
#pragma once

#include "groundwork/Groundwork.h"

namespace groundwork {

class ErrorBoxWindow : public ErrorBox {
 public:
  // Through the dialog seam of the window helpers. Without a window toolkit running there
  // is nothing to show it on, and the box is left out.
  void show(const std::string& title, const std::string& message) override;
};

}  // namespace groundwork
