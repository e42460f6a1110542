// What the support-library targets share: the errors that count as clean for bad input,
// the bytes as a file for readers that take a file name, and the data browser's walk.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "FuzzCheck.h"
#include "platform/WinError.h"
#include "support/core/Value.h"
#include "support/data/QuilletLoader.h"
#include "support/data/ZynData.h"

namespace fuzz {

// Runs `f`; the project's errors for bad input end it quietly. A usage error (a fault of
// the caller, here of the library itself) or any other exception is a finding.
template <class F>
void CleanErrorsOnly(F&& f) {
  try {
    f();
  } catch (const zyn::UsageError& e) {
    Fail("usage error:", e.what());
  } catch (const zyn::Error&) {
  } catch (const zyn::QuilletError&) {
  } catch (const zyn::platform::WinError&) {
  } catch (const std::exception& e) {
    Fail(typeid(e).name(), e.what());
  }
}

// The input as a file that lives in memory: one per process, rewritten for each input.
class MemFile {
 public:
  MemFile() : fd_(memfd_create("fuzz-input", 0)) {
    Require(fd_ >= 0, "memfd_create failed");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  const std::string& Write(std::string_view bytes) {
    Require(ftruncate(fd_, 0) == 0, "ftruncate failed");
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      Require(n > 0, "pwrite failed");
      done += static_cast<size_t>(n);
    }
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

// What the tree and property views ask of each node, children built as the tree opens
// them; at most `budget` nodes.
inline void Browse(const zyn::NodePtr& root, size_t budget = 2000) {
  std::vector<zyn::NodePtr> work{root};
  for (size_t seen = 0; !work.empty() && seen < budget; ++seen) {
    zyn::NodePtr node = work.back();
    work.pop_back();
    node->getTreeLabel();
    node->getTreeIcon();
    node->path();
    for (const zyn::NodeProperty& row : node->getNodeProperties()) {
      node->getColumnStrings(row);
      if (row.second) row.second->valStr();
    }
    node->getInfo();
    node->getTextInfo();
    try {
      node->asPy();
    } catch (const zyn::UnsupportedOperation&) {
    }
    if (node->hasTreeChildren())
      for (const zyn::NodePtr& child : node->getTreeChildren()) work.push_back(child);
  }
}

}  // namespace fuzz
