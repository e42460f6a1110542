/*
 * Reads typed values out of the run parameters so that a missing or wrongly typed key gives an
 * empty text, false or an empty list instead of an error.
 */
#include "support/diag/collector.h"

namespace zyn::diag {

std::string RunParams::text(const char* key) const {
  const Value* v = values.find(key);
  return v && v->isText() ? v->asText() : std::string();
}

bool RunParams::flag(const char* key) const {
  const Value* v = values.find(key);
  return v && v->truthy();
}

std::vector<std::string> RunParams::texts(const char* key) const {
  std::vector<std::string> out;
  const Value* v = values.find(key);
  if (!v || !v->isSequence()) return out;
  // An item that is not text is kept in its printed form.
  for (const Value& item : v->items()) out.push_back(item.isText() ? item.asText() : item.str());
  return out;
}

void RunParams::setTexts(const char* key, const std::vector<std::string>& items) {
  List l;
  for (const auto& s : items) l.emplace_back(s);
  values.set(key, Value(std::move(l)));
}

}  // namespace zyn::diag
