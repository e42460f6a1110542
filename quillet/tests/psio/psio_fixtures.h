// Small streams and helpers shared by the stream-library tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "psio/TNPSException.h"
#include "psio/TNPSStream.h"
#include "runtime/TNKException.h"

namespace psio_test {

inline std::string Hex(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// An input stream over a string that hands out windows of at most `chunk` bytes and
// cannot seek, as a filter's buffer would.
class ChunkedInputStream : public TNPS_InputStream {
 public:
  ChunkedInputStream(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}

  uint64_t Length(bool& known) override {
    known = false;
    return 0;
  }
  std::unique_ptr<TNPS_InputStream> Duplicate() override {
    return std::make_unique<ChunkedInputStream>(data_, chunk_);
  }
  void DropBuffer() override {}
  void Attach(TNPS_InputLease& lease) override {
    if (pos_ == data_.size()) {
      lease.SetWindow(nullptr, 0);
      return;
    }
    if (leaseOut_) throw TNPSException(0, "ChunkedInputStream::Attach", "input stream busy");
    lease.SetWindow(reinterpret_cast<const unsigned char*>(data_.data()) + pos_,
                    std::min(chunk_, data_.size() - pos_));
    leaseOut_ = &lease;
  }
  void Consume(TNPS_InputLease& lease, size_t n) override {
    pos_ += std::min(n, data_.size() - pos_);
    TakeBack(lease, n);
  }
  size_t Position() const { return pos_; }

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

// Outcome of a call: the TNPSException code, -2 for another TNK::Throwable, -1 for none.
template <class F>
int CodeOf(F&& f) {
  try {
    f();
  } catch (const TNPSException& e) {
    return e.code();
  } catch (const TNK::Throwable&) {
    return -2;
  }
  return -1;
}

template <class F>
TNPSException Caught(F&& f) {
  try {
    f();
  } catch (const TNPSException& e) {
    return e;
  }
  return TNPSException(-1, "nothing thrown");
}

}  // namespace psio_test
