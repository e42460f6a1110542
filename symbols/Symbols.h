// Code addresses to the module, function and source line they belong to, from the symbol
// tables and the line tables (-g1) of the loaded modules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zyn::symbols {

struct CodePlace {
  std::string module;        // the module's file name, without its folder; empty if unknown
  std::uint64_t offset = 0;  // the address's offset in that module
  std::string function;      // demangled; empty if unknown
  std::string file;          // relative to the source tree where it lies in it (SourceName)
  int line = 0;              // 0: no line information
};

// Loads the reader once; callers that may need it where loading is unsafe (a crash
// handler) call it early.
void Prepare();

// The place of the instruction at `address`. For a return address pass the address of
// the call (return address - 1): the call names the right line.
CodePlace Resolve(std::uint64_t address);

// A source path as the line tables give it, named without the build machine's folders:
// relative to the source tree when it lies in it (whether the tables hold the tree's
// absolute path or a path relative to a build folder of this or another checkout, as
// objects shared through the compiler cache do), else its file name alone.
std::string SourceName(std::string_view path);

}  // namespace zyn::symbols
