#include "symbols/Symbols.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>
#include <vector>

namespace zyn::symbols {

namespace {

backtrace_state* Reader() {
  static backtrace_state* state =
      backtrace_create_state(nullptr, 1, [](void*, const char*, int) {}, nullptr);
  return state;
}

std::string_view BaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string Demangled(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && plain ? plain : name;
  std::free(plain);
  return out;
}

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// "." and "dir/.." taken out; leading ".." of a relative path stay.
std::string Normalized(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view s : Segments(path)) {
    if (s == ".") continue;
    if (s == "..") {
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!absolute)
        kept.push_back(s);
      continue;
    }
    kept.push_back(s);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out;
}

bool IsTreeTop(std::string_view segment) {
  std::string_view tops = ZYN_SYMBOLS_SOURCE_TOPS;  // "a/b/c/"
  for (std::size_t start = 0; start < tops.size();) {
    const auto slash = tops.find('/', start);
    if (tops.substr(start, slash - start) == segment) return true;
    start = slash + 1;
  }
  return false;
}

}  // namespace

void Prepare() { Reader(); }

std::string SourceName(std::string_view path) {
  static const std::string root = Normalized(ZYN_SYMBOLS_SOURCE_ROOT);
  const std::string plain = Normalized(path);
  if (plain.size() > root.size() && plain.compare(0, root.size(), root) == 0 &&
      plain[root.size()] == '/')
    return plain.substr(root.size() + 1);
  // A name relative to a build folder, joined to that folder: what follows its last ".."
  // is relative to the tree that folder lies in, when it starts in one of the tree's tops.
  const std::vector<std::string_view> segments = Segments(path);
  std::size_t after = segments.size();
  while (after > 0 && segments[after - 1] != "..") --after;
  if (after > 0 && after < segments.size() && IsTreeTop(segments[after])) {
    std::string out;
    for (std::size_t i = after; i < segments.size(); ++i) {
      if (i > after) out += '/';
      out += segments[i];
    }
    return Normalized(out);
  }
  if (!plain.empty() && plain.front() != '/' && plain.rfind("..", 0) != 0) return plain;
  return std::string(BaseName(plain));
}

CodePlace Resolve(std::uint64_t address) {
  CodePlace place;
  Dl_info module{};
  // An address in no loaded module has no place: the tables are not asked, since in a
  // program at a fixed address the ranges of discarded code start at 0 and would answer.
  if (!dladdr(reinterpret_cast<void*>(address), &module)) return place;
  if (module.dli_fname && *module.dli_fname) {
    place.module = BaseName(module.dli_fname);
    place.offset = address - reinterpret_cast<std::uint64_t>(module.dli_fbase);
  }
  // The symbol table names the function the address lies in; the line table's outermost
  // entry gives its source line even inside inlined code.
  std::string function, file;
  if (backtrace_state* state = Reader()) {
    struct Found {
      std::string* function;
      std::string* file;
      int* line;
    } found{&function, &file, &place.line};
    backtrace_pcinfo(
        state, address,
        [](void* data, std::uintptr_t, const char* fileName, int lineNo, const char* name) {
          auto* f = static_cast<Found*>(data);
          *f->function = name ? name : "";
          *f->file = fileName ? fileName : "";
          *f->line = lineNo;
          return 0;
        },
        [](void*, const char*, int) {}, &found);
    std::string symbol;
    backtrace_syminfo(
        state, address,
        [](void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
          if (name) *static_cast<std::string*>(data) = name;
        },
        [](void*, const char*, int) {}, &symbol);
    if (!symbol.empty()) function = symbol;
  }
  if (function.empty() && module.dli_sname) function = module.dli_sname;
  if (!function.empty()) place.function = Demangled(function.c_str());
  if (!file.empty() && place.line > 0)
    place.file = SourceName(file);
  else
    place.line = 0;
  return place;
}

}  // namespace zyn::symbols
