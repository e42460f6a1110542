// One entry point of the module table, called the way the loader calls it: the module's own
// set-up, argument conversion, call lock and result release included.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "quillet/quillet.h"

namespace fuzz {

struct Outcome {
  int status;
  int kind;
  std::string data;
};

class QuilletEntry {
 public:
  // The library's crash filter stays out: the sanitizers report crashes themselves.
  explicit QuilletEntry(std::string_view name) {
    setenv("QUILLET_CRASH_FILTER", "0", 1);
    module_ = initQuillet();
    Require(module_ != nullptr, "initQuillet gave no module");
    for (size_t i = 0; i < module_->methodCount; ++i)
      if (name == module_->methods[i].name) function_ = module_->methods[i].function;
    Require(function_ != nullptr, "no entry point", name);
  }

  Outcome Call(std::string_view bytes) const {
    QuilletArg arg{QUILLET_BYTES, reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size()};
    QuilletResult result{};
    int status = function_(&arg, 1, &result);
    Require(result.data != nullptr, "result without data");
    Outcome out{status, result.kind,
                std::string(reinterpret_cast<const char*>(result.data), result.length)};
    module_->freeResult(&result);
    return out;
  }

 private:
  const QuilletModule* module_ = nullptr;
  QuilletFunction function_ = nullptr;
};

// FromBinary and ToBinary fail only with one of the driver's three messages.
inline void RequireConversionFailure(const Outcome& out) {
  Require(out.status == QUILLET_RUNTIME_ERROR, "conversion status neither ok nor runtime error");
  Require(out.kind == QUILLET_TEXT, "failure message is not text");
  Require(out.data == "Parsing error" || out.data == "Parsed empty object error" ||
              out.data == "Saving error",
          "unexpected failure message:", out.data);
}

}  // namespace fuzz
