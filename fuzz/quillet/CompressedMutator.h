// Custom mutator of the binary targets. A compressed document carries an Adler-32 checksum,
// so byte mutations of it nearly always stop at inflate; this one mostly inflates the record
// stream, mutates that, and deflates it again behind the same header, so mutations reach
// the record reader. Other inputs, and a share of compressed ones, get plain mutations.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "xml/TN_XMLBinFormat.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace fuzz {

// Magic and the two version bytes.
inline constexpr size_t kCompressedHeader = TN_XMLBin::kCompressedMagic.size() + 2;
// Record streams larger than this are mutated as raw bytes.
inline constexpr size_t kMaxRecords = 1 << 20;

inline bool InflateRecords(const uint8_t* data, size_t size, std::string& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  out.clear();
  int rc = Z_OK;
  char chunk[16384];
  while (rc == Z_OK && out.size() <= kMaxRecords) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END && out.size() <= kMaxRecords;
}

inline size_t MutateCompressed(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  const std::string_view magic = TN_XMLBin::kCompressedMagic;
  std::string records;
  const bool compressed = size > kCompressedHeader && seed % 8 != 0 &&
                          std::memcmp(data, magic.data(), magic.size()) == 0 &&
                          InflateRecords(data + kCompressedHeader, size - kCompressedHeader,
                                         records);
  if (!compressed) return LLVMFuzzerMutate(data, size, maxSize);

  const size_t used = records.size();
  records.resize(used + maxSize);  // room to grow by as much as the whole input may hold
  records.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(records.data()), used,
                                  records.size()));
  uLongf packed = compressBound(records.size());
  std::string out(packed, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &packed,
                reinterpret_cast<const Bytef*>(records.data()), records.size(),
                TN_XMLBin::kCompressionLevel) != Z_OK ||
      kCompressedHeader + packed > maxSize)
    return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data + kCompressedHeader, out.data(), packed);
  return kCompressedHeader + packed;
}

}  // namespace fuzz

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  return fuzz::MutateCompressed(data, size, maxSize, seed);
}
