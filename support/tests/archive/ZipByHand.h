// A ZIP archive read by hand from the format, not through the code under test: the end
// record (and its Zip64 form), every central record, and the local header each points at,
// which must agree with it; deflated data is inflated and its CRC checked.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zyn::test {

// Values come from the central record, and data is already unpacked. The sizes and the offset are
// 64 bits wide because a Zip64 extra record can replace the 32-bit fields.
struct ReadEntry {
  std::string name, data;
  std::uint16_t flags = 0, method = 0, dosTime = 0, dosDate = 0, needed = 0;
  std::uint32_t crc = 0, externalAttr = 0;
  std::uint64_t packedSize = 0, offset = 0;
};

struct ReadArchive {
  std::vector<ReadEntry> entries;
  bool zip64End = false;  // the directory was found through a Zip64 end record
};

// Reads a little-endian number of the given width, starting from its highest byte: the bytes 50 4B
// give 0x4B50. A read past the end throws, which turns a wrong offset elsewhere into an error.
inline std::uint64_t LeAt(const std::string& s, std::uint64_t at, int bytes) {
  if (at + bytes > s.size()) throw std::runtime_error("record runs past the end at " + std::to_string(at));
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Inflates in a single call into a buffer of exactly the declared size. It accepts the result only
// if the stream ended, filled that size and used up the input, so a wrong size or extra bytes
// throw.
inline std::string InflateRaw(const std::string& packed, std::uint64_t size) {
  std::string out(size, '\0');
  z_stream z{};
  // Negative window bits select raw deflate data, without the zlib header and checksum, which is
  // how ZIP stores it.
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const bool whole = rc == Z_STREAM_END && z.total_out == size && z.avail_in == 0;
  // Frees zlib's state before the throw below can leave the function.
  inflateEnd(&z);
  if (!whole) throw std::runtime_error("deflated data does not inflate to its size");
  return out;
}

// Follows the end record to the directory and each central record to its local header, and throws
// std::runtime_error at the first thing that does not fit. It is stricter than the format: archive
// comments, gaps and data descriptors with deferred sizes are not accepted.
inline ReadArchive ReadZipByHand(const std::string& zip) {
  if (zip.size() < 22) throw std::runtime_error("shorter than an end record");
  const std::uint64_t end = zip.size() - 22;  // the writers under test add no comment
  if (LeAt(zip, end, 4) != 0x06054b50) throw std::runtime_error("no end record");
  ReadArchive a;
  std::uint64_t count = LeAt(zip, end + 10, 2), cdSize = LeAt(zip, end + 12, 4), cdOffset = LeAt(zip, end + 16, 4);
  // The Zip64 locator is 20 bytes long and stands directly before the end record. When it is
  // there, the count, size and offset are replaced by the 64-bit values of the record it points
  // at.
  if (end >= 20 && LeAt(zip, end - 20, 4) == 0x07064b50) {
    const std::uint64_t rec = LeAt(zip, end - 20 + 8, 8);
    if (LeAt(zip, rec, 4) != 0x06064b50) throw std::runtime_error("Zip64 locator points at no record");
    if (rec + 56 != end - 20) throw std::runtime_error("bytes between the Zip64 end record and its locator");
    count = LeAt(zip, rec + 32, 8);
    cdSize = LeAt(zip, rec + 40, 8);
    cdOffset = LeAt(zip, rec + 48, 8);
    a.zip64End = true;
    if (cdOffset + cdSize != rec) throw std::runtime_error("the directory does not end at the Zip64 end record");
  } else if (cdOffset + cdSize != end) {
    throw std::runtime_error("the directory does not end at the end record");
  }
  // next is where the coming local header must start. Beginning at 0 also rules out bytes before
  // the first entry.
  std::uint64_t at = cdOffset, next = 0;
  for (std::uint64_t n = 0; n < count; ++n) {
    if (LeAt(zip, at, 4) != 0x02014b50) throw std::runtime_error("no central record at " + std::to_string(at));
    ReadEntry e;
    e.needed = static_cast<std::uint16_t>(LeAt(zip, at + 6, 2));
    e.flags = static_cast<std::uint16_t>(LeAt(zip, at + 8, 2));
    e.method = static_cast<std::uint16_t>(LeAt(zip, at + 10, 2));
    e.dosTime = static_cast<std::uint16_t>(LeAt(zip, at + 12, 2));
    e.dosDate = static_cast<std::uint16_t>(LeAt(zip, at + 14, 2));
    e.crc = static_cast<std::uint32_t>(LeAt(zip, at + 16, 4));
    e.packedSize = LeAt(zip, at + 20, 4);
    std::uint64_t size = LeAt(zip, at + 24, 4);
    const std::uint64_t nameLen = LeAt(zip, at + 28, 2), extraLen = LeAt(zip, at + 30, 2),
                        commentLen = LeAt(zip, at + 32, 2);
    e.externalAttr = static_cast<std::uint32_t>(LeAt(zip, at + 38, 4));
    e.offset = LeAt(zip, at + 42, 4);
    e.name = zip.substr(at + 46, nameLen);
    // An extra field is a chain of records: two bytes of id, two of length, then the data.
    for (std::uint64_t x = at + 46 + nameLen; x + 4 <= at + 46 + nameLen + extraLen;) {
      const std::uint64_t id = LeAt(zip, x, 2), len = LeAt(zip, x + 2, 2);
      std::uint64_t f = x + 4;
      if (id == 1) {
        // The Zip64 record holds only the values whose 32-bit field is 0xFFFFFFFF, in this fixed
        // order, so f moves on by 8 just for those that are read.
        for (std::uint64_t* v : {&size, &e.packedSize, &e.offset})
          if (*v == 0xFFFFFFFF) *v = LeAt(zip, f, 8), f += 8;
      }
      x += 4 + len;
    }
    at += 46 + nameLen + extraLen + commentLen;
    // Entries follow one another from the start, nothing between them.
    if (e.offset != next) throw std::runtime_error(e.name + ": local header not where the previous entry ended");
    const std::uint64_t l = e.offset;
    if (LeAt(zip, l, 4) != 0x04034b50) throw std::runtime_error(e.name + ": no local header");
    const std::uint64_t lNameLen = LeAt(zip, l + 26, 2), lExtraLen = LeAt(zip, l + 28, 2);
    std::uint64_t lPacked = LeAt(zip, l + 18, 4), lSize = LeAt(zip, l + 22, 4);
    // A local Zip64 record needs both sizes: 4 bytes of head and two 8-byte values make the 20,
    // with the unpacked size first.
    if (lPacked == 0xFFFFFFFF && lSize == 0xFFFFFFFF && lExtraLen >= 20 && LeAt(zip, l + 30 + lNameLen, 2) == 1) {
      lSize = LeAt(zip, l + 30 + lNameLen + 4, 8);
      lPacked = LeAt(zip, l + 30 + lNameLen + 12, 8);
    }
    if (zip.substr(l + 30, lNameLen) != e.name || LeAt(zip, l + 8, 2) != e.method || LeAt(zip, l + 6, 2) != e.flags ||
        LeAt(zip, l + 10, 2) != e.dosTime || LeAt(zip, l + 12, 2) != e.dosDate || LeAt(zip, l + 14, 4) != e.crc ||
        lPacked != e.packedSize || lSize != size)
      throw std::runtime_error(e.name + ": local header and central record disagree");
    const std::uint64_t data = l + 30 + lNameLen + lExtraLen;
    // Must come before the substr, which would silently return fewer bytes at the end of the text.
    if (data + e.packedSize > cdOffset) throw std::runtime_error(e.name + ": data runs into the directory");
    const std::string packed = zip.substr(data, e.packedSize);
    next = data + e.packedSize;
    if (e.method == 8) e.data = InflateRaw(packed, size);
    else if (e.method == 0 && packed.size() == size) e.data = packed;
    else throw std::runtime_error(e.name + ": unknown method or stored size");
    if (static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                         static_cast<uInt>(e.data.size()))) != e.crc)
      throw std::runtime_error(e.name + ": CRC does not match");
    a.entries.push_back(std::move(e));
  }
  // Together with the check inside the loop, this shows that the entries fill the space up to the
  // directory without a gap.
  if (next != cdOffset) throw std::runtime_error("bytes between the last entry and the directory");
  if (at != cdOffset + cdSize) throw std::runtime_error("the directory's size does not match its records");
  return a;
}

}  // namespace zyn::test
