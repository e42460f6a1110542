// Copies of the few bytes that most writes of the streams and writers carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace TNPSCopyDetail {
// n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as a head and a tail that may overlap.
template <class Word>
inline void Ends(unsigned char* t, const unsigned char* f, size_t n) {
  Word head, tail;
  std::memcpy(&head, f, sizeof head);
  std::memcpy(&tail, f + n - sizeof tail, sizeof tail);
  std::memcpy(t, &head, sizeof head);
  std::memcpy(t + n - sizeof tail, &tail, sizeof tail);
}
}  // namespace TNPSCopyDetail

// n bytes between buffers that do not overlap. Up to 16 bytes move in two loads and two
// stores: cheaper than the library's call for a piece of a few bytes.
inline void TNPSCopyPiece(void* to, const void* from, size_t n) {
  auto* t = static_cast<unsigned char*>(to);
  const auto* f = static_cast<const unsigned char*>(from);
  if (n > 16) {
    std::memcpy(t, f, n);
  } else if (n >= 8) {
    TNPSCopyDetail::Ends<uint64_t>(t, f, n);
  } else if (n >= 4) {
    TNPSCopyDetail::Ends<uint32_t>(t, f, n);
  } else if (n > 0) {
    t[0] = f[0];
    t[n / 2] = f[n / 2];
    t[n - 1] = f[n - 1];
  }
}
