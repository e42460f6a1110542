/*
 * Builds the rows of diagnostic results and the set that holds them. A row takes its fields
 * through the constructor, which normalises them and leaves the four check columns to setCheck.
 * The set then merges, sorts, counts and prints rows, and filterDiagResults picks out those of one
 * object and counter. Counting relies on setCheck storing a boolean result only when a check
 * exists.
 */
#include "support/diag/valueClasses.h"

#include <algorithm>

#include "support/core/TextUtil.h"

#include "support/diag/diagUtils.h"

namespace zyn::diag {

std::string DiagCheck::str() const {
  return "[result=" + Value(result_).str() + ";descr=" + description_ + ",sol=" + solution_ +
         ",level=" + std::to_string(level_) + "]";
}

namespace {

Value DecodedIfBytes(const Value& v) { return v.isBytes() ? toUnicode(v) : v; }

// The order matters: a sequence becomes one text first, then bytes are decoded, and the literal
// form is stripped last, so it is also removed from joined or decoded text. A list of 1 and 2
// becomes "1,2".
Value NormalisedValue(const Value& given) {
  Value v = given;
  if (v.isSequence()) {
    std::string joined;
    for (std::size_t i = 0; i < v.items().size(); ++i) {
      if (i) joined += ",";
      joined += v.items()[i].str();
    }
    v = Value(std::move(joined));
  }
  v = DecodedIfBytes(v);
  // Texts written as a quoted literal ("u'abc'") keep only their content.
  if (v.isText() && StartsWith(v.asText(), "u'")) {
    // Dropping the "u" leaves 'abc' in quotes, and the loops strip the quotes at both ends to give
    // abc. The view owns no text, so a new string is built before v is replaced.
    std::string_view s = std::string_view(v.asText()).substr(1);
    while (!s.empty() && s.front() == '\'') s.remove_prefix(1);
    while (!s.empty() && s.back() == '\'') s.remove_suffix(1);
    v = Value(std::string(s));
  }
  return v;
}

}  // namespace

DiagResult::DiagResult(const Value& machine, const Value& category, const Value& object,
                       const Value& instance, const Value& counter, const Value& value,
                       const std::optional<DiagCheck>& check) {
  fields_[idxValue] = NormalisedValue(value);
  // Machine names are lowered so that rows of one host compare equal however its name was written.
  fields_[idxMachine] = Value(LowerText(machine.str()));
  fields_[idxCategory] = Value(category.str());
  fields_[idxObject] = DecodedIfBytes(object);
  fields_[idxInstance] = DecodedIfBytes(instance);
  fields_[idxCounter] = DecodedIfBytes(counter);
  setCheck(check);
}

// All four columns are written in both branches, so nothing of an earlier check remains when it is
// replaced or removed.
void DiagResult::setCheck(const std::optional<DiagCheck>& check) {
  if (check) {
    fields_[idxCheckResult] = Value(check->result());
    fields_[idxCheckDescription] = Value(check->description());
    fields_[idxCheckSolution] = Value(check->solution());
    fields_[idxCheckLevel] = Value(check->level());
  } else {
    fields_[idxCheckResult] = Value("");
    fields_[idxCheckDescription] = Value("");
    fields_[idxCheckSolution] = Value("");
    fields_[idxCheckLevel] = Value(kDiagCheckLevelInfo);
  }
}

std::string DiagResult::str() const { return Value(List(fields_.begin(), fields_.end())).repr(); }

void DiagResultSet::mergeResultSet(const DiagResultSet& other) {
  // A vector must not insert a range of its own elements, since growth may invalidate the
  // iterators; merging a set with itself therefore goes through a copy and doubles the rows.
  if (&other == this) {
    std::vector<DiagRow> copy = rows;
    rows.insert(rows.end(), copy.begin(), copy.end());
    return;
  }
  rows.insert(rows.end(), other.rows.begin(), other.rows.end());
}

std::vector<DiagRow> DiagResultSet::getRowsToExport() const {
  std::vector<DiagRow> out = rows;
  static constexpr int kKeys[] = {idxMachine, idxObject, idxCounter, idxInstance, idxValue};
  // The first differing key decides. Rows equal in all five keep their stored order, and the set
  // itself is not reordered.
  std::stable_sort(out.begin(), out.end(), [](const DiagRow& a, const DiagRow& b) {
    for (int k : kKeys) {
      auto c = Value::totalCompare((*a)[k], (*b)[k]);
      if (c != 0) return c < 0;
    }
    return false;
  });
  return out;
}

std::pair<int, int> DiagResultSet::getCheckStatistics() const {
  int failed = 0, total = 0;
  for (const auto& r : rows) {
    const Value& c = r->checkResult();
    // Rows without a check hold empty text here and are not counted: results true, false and empty
    // give {1, 2}, failed first.
    if (!c.isBool()) continue;
    ++total;
    if (!c.asBool()) ++failed;
  }
  return {failed, total};
}

std::string DiagResultSet::str() const {
  std::string s = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) s += ", ";
    s += rows[i]->str();
  }
  return s + "]";
}

std::vector<DiagRow> filterDiagResults(const std::vector<DiagRow>& rows, const Value& objectName,
                                       const Value& counter) {
  std::vector<DiagRow> out;
  for (const auto& r : rows) {
    if (!r) return {};  // a broken list gives nothing rather than part of it
    // Both fields must match; hits keep the order of the input.
    if ((*r)[idxObject] == objectName && (*r)[idxCounter] == counter) out.push_back(r);
  }
  return out;
}

}  // namespace zyn::diag
