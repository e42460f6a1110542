// Views over the sections of a FLUID parameter description: option translations, lookup
// lists, the UI description (groups and fields with show and edit levels), the validation
// description (constraints per parameter) and the dependency description (rules that
// change a parameter's properties when other parameters take given values).
//
// Every view is a handle on a caller's element tree: it copies nothing, edits the tree in
// place, and the tree must outlive it. A view's root element is accepted as written or with
// the "fluid:" prefix; anything else is a ValueError. Children are found by local name.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/core/Logger.h"
#include "support/xml/XMLUtil.h"
#include "support/xml/ZynFLUID.h"

namespace zyn {

// The value elements a dependency entry or trigger may hold.
extern const std::vector<std::string> ParamValueUnionList;
// Value kinds the differ compares as plain values; kNA stands for an empty ParamTuple.
extern const std::vector<std::string> ParamValue_Simple;
extern const std::vector<std::string> ParamValue_Complex;
// Root tags of the documents the differ compares.
extern const std::vector<std::string> DiffFluidTypes;

inline constexpr int DefaultUILevel = 5;

std::string JDFPath2FluidParam(const std::string& path);        // "jdfp_" + path
std::string JDFPathActive2FluidParam(const std::string& path);  // "jdfpa_" + path
// The tag of the element's grandparent, else of its parent, else its own.
std::string FluidParent(const Element& element);
// The level a UIField or UIGroup has, inherited up to the FLUIDUIDescription (which gives
// DefaultUILevel). Any other element: ValueError.
int FindMaxLevel(const Element& uiElement, const std::string& levelAttribute);

// Elements by a name: a later element with the same name wins; names keep the order first
// found.
class NamedElements {
 public:
  const std::vector<std::string>& keys() const { return order_; }
  bool contains(std::string_view name) const { return map_.count(std::string(name)) != 0; }
  size_t size() const { return order_.size(); }

 protected:
  // KeyError naming `what` when missing.
  const Element& at(std::string_view name, std::string_view what) const;
  void put(const std::string& name, const Element& element);
  void drop(std::string_view name);

 private:
  std::map<std::string, Element, std::less<>> map_;
  std::vector<std::string> order_;
};

// An OptionTranslation: Option text to its OptionTranslationEntry.
class xmlOptionTranslation : public NamedElements {
 public:
  explicit xmlOptionTranslation(Element element);

  std::vector<Element> values() const;
  Element operator[](std::string_view option) const;  // KeyError when missing
  // Appends an entry with Option and Translation; ValueError when the option is present.
  void insert(const std::string& option, const std::string& translation);
  void erase(std::string_view option);  // removes the entry element; KeyError when missing
  const Element& element() const { return element_; }

 private:
  Element element_;
};

// A LookupValueList: the plain value of each LookupValue's source to that LookupValue.
// A LookupSource (at construction) or LookupTranslation (on read) that does not hold exactly
// one element is a FluidStructureError.
class xmlLookupValueList {
 public:
  explicit xmlLookupValueList(Element element);

  List keys() const { return index_.keys(); }
  bool contains(const Value& key) const { return index_.contains(key); }
  size_t size() const { return index_.size(); }
  Value operator[](const Value& key) const;  // the translated value; KeyError when missing
  Dict asDict() const;                       // key -> translated value
  // The first key, in key order, whose translated value equals `value`.
  std::optional<Value> getKeyForValue(const Value& value) const;
  const Element& element() const { return element_; }

 private:
  Element element_;
  Dict index_;  // key -> position in entries_
  std::vector<Element> entries_;
};

// A FLUIDUIDescription with its UIGroups recorded by Key and its UIFields by Key and by
// ParamName, walked from the description's UIGroup children at construction.
class xmlFluidUI {
 public:
  explicit xmlFluidUI(Element element);

  // Set the attribute on the recorded element; KeyError when nothing is recorded there.
  void setUILevelByKey(const std::string& key, const std::string& levelAttribute, int level);
  void setUILevelByParamName(const std::string& paramName, const std::string& levelAttribute,
                             int level);
  const Element& element() const { return element_; }

 private:
  void record(const Element& group);

  Element element_;
  std::map<std::string, Element> byKey_;
  std::map<std::string, Element> byParamName_;
};

// A FLUIDValidationDescription: ParamName to its ValidationConstraint.
class xmlFluidValidation : public NamedElements {
 public:
  explicit xmlFluidValidation(Element element);

  Element operator[](std::string_view paramName) const;  // KeyError when missing

  // Sets Min and Max (each only when given) on the constraint's first child element. An
  // unknown name changes nothing and prints a notice.
  void setMinMax(const std::string& paramName, const std::optional<Value>& min,
                 const std::optional<Value>& max);
  // Replaces the children of the constraint's ParamValueList by one element per value.
  void setList(const std::string& paramName, const std::vector<FluidValue>& values);
  // The values of the ParamValueList, else (Min, Max) of a ParamValidation_Integer with 0
  // for a missing bound; any other constraint is a FluidKindError.
  std::vector<FluidValue> getList(const std::string& paramName) const;
  const Element& element() const { return element_; }

 private:
  Element element_;
};

// A condition of a rule: the parameter equals (or, with equal false, differs from) value.
struct FluidTrigger {
  std::string paramName;
  bool equal = true;
  FluidValue value;
};
using FluidTriggers = std::vector<FluidTrigger>;

// Rules of a FLUIDDependencyDescription, which may be absent: then listing and checking do
// nothing and every change is a UsageError. At construction Dependencies for the same
// parameter without tokens merge into the first of them.
class xmlFluidDependency {
 public:
  // A validation rule: the function picks the values allowed under the triggers.
  using ValuePicker = std::function<std::vector<FluidValue>(const std::vector<FluidValue>&)>;
  using ValidationRule = std::pair<ValuePicker, FluidTriggers>;

  explicit xmlFluidDependency(std::optional<Element> element);

  // The Dependency of that name; a missing one is appended and recorded when add is set,
  // else KeyError.
  Element get(const std::string& paramName, bool add = true);
  // A "Value" entry holding the value and the triggers.
  void setValue(const std::string& paramName, const FluidValue& value,
                const FluidTriggers& triggers,
                const std::optional<std::string>& valueParamName = std::nullopt);
  // One "Validation" entry per trigger of each rule with the rule's values, then one with
  // all values under every trigger inverted.
  void setValidation(const std::string& paramName, const std::vector<FluidValue>& values,
                     const std::vector<ValidationRule>& rules);
  // Editable under each trigger value, not editable otherwise. With otherKeys the rules go
  // into a new Dependency that names those parameters as tokens.
  void setEditable(const std::string& paramName, const std::vector<std::string>& otherKeys,
                   const std::string& triggerParam, const std::vector<FluidValue>& triggerValues);
  // Removes matching entries (all when no property name), keeping only triggers among
  // triggerNames when those are given; then Dependencies left with no entry but with other
  // children.
  void remove(const std::optional<std::string>& paramName = std::nullopt,
              const std::optional<std::string>& propertyName = std::nullopt,
              const std::optional<std::vector<std::string>>& triggerNames = std::nullopt);
  // Removes, with a warning each, the attributes and child elements not allowed.
  void validate(Logger& logger);
  // validate, then one info line per dependency, entry, trigger, value and token.
  void verbose(Logger& logger);
  const std::optional<Element>& element() const { return element_; }

 private:
  Element& description();
  Element appendEntry(Element dependency, const char* propertyName);

  std::optional<Element> element_;
  std::map<std::string, Element> recorded_;
};

// A whole FLUIDDescription and the views on its sections. The UI, data (with its
// ParamTupleList) and validation sections must be present (ValueError otherwise); the
// dependency section may be absent.
class xmlFluidDescription {
 public:
  explicit xmlFluidDescription(Element element);

  xmlFluidUI& ui() { return ui_; }
  xmlParamTupleListDict& data() { return data_; }
  xmlFluidValidation& validation() { return validation_; }
  xmlFluidDependency& dependency() { return dependency_; }
  const Element& element() const { return element_; }

 private:
  Element element_;
  xmlFluidUI ui_;
  xmlParamTupleListDict data_;
  xmlFluidValidation validation_;
  xmlFluidDependency dependency_;
};

}  // namespace zyn
