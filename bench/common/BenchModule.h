// The library's entry points called the way the host calls them: through the module table,
// the result released after each call.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quillet/quillet.h"

namespace bench {

inline const QuilletMethod* Method(const char* name) {
  const QuilletModule* module = initQuillet();
  for (size_t i = 0; i < module->methodCount; ++i)
    if (std::strcmp(module->methods[i].name, name) == 0) return &module->methods[i];
  std::fprintf(stderr, "bench: the module has no function %s\n", name);
  std::exit(2);
}

// True when the call succeeds; `out` (may be null) receives the result's bytes.
inline bool Call(const QuilletMethod* method, const std::string& in, std::string* out) {
  QuilletArg arg{QUILLET_BYTES, reinterpret_cast<const unsigned char*>(in.data()), in.size()};
  QuilletResult r{};
  const bool ok = method->function(&arg, 1, &r) == QUILLET_OK;
  if (out) out->assign(reinterpret_cast<const char*>(r.data), r.length);
  initQuillet()->freeResult(&r);
  return ok;
}

}  // namespace bench
