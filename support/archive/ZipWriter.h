// A new ZIP archive written in one pass: the entries are deflated side by side on a small
// pool, each to a raw stream of its own, and written out in the order given, each with its
// sizes and CRC in its local header. Meant for archives made whole from data in memory.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/core/Value.h"

namespace zyn {

struct ZipWriteEntry {
  std::string name;       // as stored, "/" between folders
  std::string_view data;  // must stay valid until the archive is written
  DateTime date_time;     // local time; ZIP keeps it to 2 seconds, years 1980-2107
};

// The level ZipFile's deflated entries are written with: libzip's own default.
inline constexpr int kZipDeflateLevel = 9;

// Writes the archive of the entries, all deflated at level, through write (called on the
// calling thread only, in file order). threads 0 takes a few of the machine's cores.
// ValueError for an empty, overlong or repeated name or a date ZIP cannot hold; what
// write throws is passed on after the pool has stopped.
void WriteDeflatedZip(const std::vector<ZipWriteEntry>& entries, const std::function<void(std::string_view)>& write,
                      int level = kZipDeflateLevel, int threads = 0);

}  // namespace zyn
