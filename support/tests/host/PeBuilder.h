// Small executables for the tests of the executable readers.
#pragma once

#include <cstdint>
#include <string>

namespace zyn::test {

// ---- executables built here: DOS header, PE signature, file header, optional header,
// one ".rsrc" section holding RT_VERSION -> 1 -> 0x409 -> VS_VERSIONINFO ----

inline void Put(std::string& b, std::size_t off, std::uint64_t v, int width) {
  if (b.size() < off + width) b.resize(off + width, '\0');
  for (int i = 0; i < width; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::string BuildPE(std::uint16_t machine, bool plus, std::uint32_t versionMS = 0, std::uint32_t versionLS = 0,
                    bool withVersion = true) {
  std::string b(0x200, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  Put(b, 60, 0x80, 4);
  Put(b, 0x80, 0x00004550, 4);  // "PE\0\0"
  Put(b, 0x84, machine, 2);
  Put(b, 0x86, 1, 2);  // one section
  // Sixteen directories of 8 bytes follow 112 fixed bytes in PE32+ and 96 in PE32: 112 + 128 =
  // 240, 96 + 128 = 224.
  std::uint16_t optSize = plus ? 240 : 224;
  Put(b, 0x94, optSize, 2);
  const std::size_t opt = 0x98;
  Put(b, opt, plus ? 0x20b : 0x10b, 2);
  Put(b, opt + (plus ? 108 : 92), 16, 4);
  const std::size_t dd = opt + (plus ? 112 : 96);
  const std::uint32_t resSize = 0x58 + 92;
  // Without a version only this directory entry stays zero; the section and its resource tree are
  // written all the same.
  if (withVersion) {
    Put(b, dd + 16, 0x1000, 4);
    Put(b, dd + 20, resSize, 4);
  }
  const std::size_t sec = opt + optSize;
  b.replace(sec, 5, ".rsrc");
  Put(b, sec + 8, resSize, 4);
  Put(b, sec + 12, 0x1000, 4);
  Put(b, sec + 16, resSize, 4);
  Put(b, sec + 20, 0x200, 4);
  const std::size_t r = 0x200;
  Put(b, r + 14, 1, 2);  // root: one id entry
  Put(b, r + 16, 16, 4);
  // The high bit marks a subdirectory. Offsets count from the section start: a 16-byte header and
  // one 8-byte entry put the next table at 0x18.
  Put(b, r + 20, 0x80000018, 4);
  Put(b, r + 0x18 + 14, 1, 2);  // names
  Put(b, r + 0x18 + 16, 1, 4);
  Put(b, r + 0x18 + 20, 0x80000030, 4);
  Put(b, r + 0x30 + 14, 1, 2);  // languages
  Put(b, r + 0x30 + 16, 0x409, 4);
  Put(b, r + 0x30 + 20, 0x48, 4);
  // Unlike the tree's offsets this is an image address: a reader maps 0x1058 through the section
  // header to file offset 0x258.
  Put(b, r + 0x48, 0x1000 + 0x58, 4);  // data entry
  Put(b, r + 0x48 + 4, 92, 4);
  const std::size_t vi = r + 0x58;
  Put(b, vi, 92, 2);
  Put(b, vi + 2, 52, 2);
  const char* key = "VS_VERSION_INFO";
  for (int i = 0; key[i]; ++i) Put(b, vi + 6 + 2 * i, static_cast<unsigned char>(key[i]), 2);
  // Six header bytes and 16 UTF-16 units end at 38, padded to 40 for alignment.
  Put(b, vi + 40, 0xFEEF04BD, 4);
  Put(b, vi + 44, 0x00010000, 4);
  Put(b, vi + 48, versionMS, 4);
  Put(b, vi + 52, versionLS, 4);
  // Put grows the buffer, so this zero stretches the image to the full 92 bytes declared above.
  Put(b, vi + 92 - 1, 0, 1);
  return b;
}

}  // namespace zyn::test
