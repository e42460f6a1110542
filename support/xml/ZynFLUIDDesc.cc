/*
 * Wraps the sections of a FLUID description in views that find elements by name or key and edit
 * the XML in place. The constructors check the root tag and index child elements, while values are
 * read from and written to the elements themselves. The indexes hold handles into the tree, so
 * code that adds or removes an indexed element must change both. The dependency view also alters
 * the tree when it is built, by merging rules, and when it is validated, by removing what does not
 * belong. The whole description combines these views and treats only the dependency section as
 * optional.
 */
#include "support/xml/ZynFLUIDDesc.h"

#include <algorithm>
#include <set>

namespace zyn {

// Names without prefix, because validate compares them with LocalName. A tag left out here would
// be removed from dependency entries and triggers by validate.
const std::vector<std::string> ParamValueUnionList{
    "ValidationConstraint", "ParamValue_Boolean",    "ParamValue_Integer", "ParamValue_Real",
    "ParamValue_Binary",    "ParamValue_AnsiString", "ParamValue_String",  "ParamValue_DateTime",
    "ParamValue_Date",      "ParamValue_Time",       "ParamValueList",     "ParamTupleList",
    "ParamValue_Token",     "ParamValue_URI",        "ParamValue_XYPair"};

// kNA is not a tag but the value given to a ParamTuple without a value element, so such a tuple
// counts as simple too.
const std::vector<std::string> ParamValue_Simple{
    "ParamValue_String", "ParamValue_Integer", "ParamValue_Real", "ParamValue_Boolean",
    "ParamValue_Token",  "ParamValue_Time",    std::string(kNA)};

const std::vector<std::string> ParamValue_Complex{"ParamTupleList", "ParamValueList",
                                                  "ValidationConstraint"};

const std::vector<std::string> DiffFluidTypes{
    "ComponentData", "ComponentView", "FLUIDDataDescription", "FLUIDDescription",
    "TaskProcClass", "Operation",     "TPGroup"};

namespace {

// Looks at direct children only and compares local names, so a prefixed tag matches as well. The
// result is a separate vector, which lets callers remove children from the tree while looping over
// it.
std::vector<Element> Children(const Element& e, std::string_view local) {
  std::vector<Element> out;
  for (const auto& c : e.elems())
    if (LocalName(c.type()) == local) out.push_back(c);
  return out;
}

bool HasToken(const Element& dependency) { return !Children(dependency, "ParamValue_Token").empty(); }

// A missing ParamName reads as an empty string, so elements without one share the key "".
std::string ParamName(const Element& e) { return e.getAttribute_None("ParamName").value_or(""); }

// The tag as written, or with the vocabulary's prefix.
bool IsFluidTag(std::string_view tag, std::string_view wanted) {
  // "fluid:UIGroup" matches "UIGroup" because the first six characters are the prefix and the rest
  // is equal. The second substr runs only once the prefix has matched, so it cannot start past the
  // end of a short tag.
  return tag == wanted || (tag.substr(0, 6) == "fluid:" && tag.substr(6) == wanted);
}

// A view's root.
void CheckRoot(const Element& e, std::string_view tag) {
  if (!IsFluidTag(e.type(), tag)) throw ValueError("not a " + std::string(tag) + ": " + e.type());
}

// For sections that must exist: a missing one raises ValueError here instead of giving an empty
// optional to the caller.
Element Section(const Element& e, std::string_view tag) {
  auto s = e.getElement(tag);
  if (!s) throw ValueError(e.type() + " has no " + std::string(tag));
  return *s;
}

// The one element a LookupSource or LookupTranslation must hold.
Element OnlyElement(const Element& lookupValue, std::string_view tag) {
  auto part = lookupValue.getElement(tag);
  // A missing part is treated like an empty one, so both end in the same error with a count of 0.
  std::vector<Element> inside = part ? part->elems() : std::vector<Element>{};
  if (inside.size() != 1)
    throw FluidStructureError(std::string(tag) + " must hold exactly one element, holds " +
                              std::to_string(inside.size()));
  return inside[0];
}

// Edits the tree and logs a warning for each removal. Attribute names are compared as written,
// child tags by local name. Only one level is checked, so validate calls it again for the levels
// below.
void Check(Element e, const std::set<std::string>& attrs, const std::set<std::string>& children,
           Logger& logger) {
  for (const auto& a : e.attrKeys()) {
    if (attrs.count(a)) continue;
    logger.warning("Removing Unexpected Attribute " + a + " from " + e.type());
    e.removeAttribute(a);
  }
  for (const auto& c : e.elems()) {
    if (children.count(std::string(LocalName(c.type())))) continue;
    logger.warning("Removing Unexpected Element " + c.type() + " from " + e.type());
    e.removeChild(c);
  }
}

void AddTrigger(Element& entry, const FluidTrigger& trigger) {
  std::vector<std::pair<std::string, Value>> attrs{{"ParamName", Value(trigger.paramName)}};
  // Equal is written only when it is false. A trigger without the attribute means equality, which
  // is also how verbose reads it.
  if (!trigger.equal) attrs.emplace_back("Equal", Value("false"));
  Element t = entry.appendElement("DependencyTrigger", attrs);
  createFLUIDValue(t, trigger.value);
}

std::string OrNone(const std::optional<Value>& v) { return v ? v->str() : "None"; }

}  // namespace

// The two prefixes differ at the fifth character ("_" against "a"), so the same path never gives
// the same name in both functions.
std::string JDFPath2FluidParam(const std::string& path) { return "jdfp_" + path; }
std::string JDFPathActive2FluidParam(const std::string& path) { return "jdfpa_" + path; }

// Gives the tag two levels up, or the nearest one there is: for a UIField in a UIGroup in a
// FLUIDUIDescription that is FLUIDUIDescription. A child of the root gets the root's tag, and an
// element without a parent gets its own.
std::string FluidParent(const Element& element) {
  auto parent = element.parent();
  if (!parent) return element.type();
  auto grand = parent->parent();
  return grand ? grand->type() : parent->type();
}

int FindMaxLevel(const Element& uiElement, const std::string& levelAttribute) {
  // Walk up rather than recurse: a deep UI tree cannot exhaust the stack.
  std::optional<Element> e = uiElement;
  while (e) {
    std::string tag = e->type();
    // Tested before the attribute, so a level set on FLUIDUIDescription itself has no effect and
    // the default applies.
    if (IsFluidTag(tag, "FLUIDUIDescription")) return DefaultUILevel;
    if (!IsFluidTag(tag, "UIField") && !IsFluidTag(tag, "UIGroup"))
      throw ValueError("FindMaxLevel: unsupported element " + tag);
    // The search starts at the element itself, so its own level wins over that of a group around
    // it, and an inner group wins over an outer one.
    if (e->hasAttribute(levelAttribute)) {
      std::string text = e->getAttribute(levelAttribute);
      try {
        std::size_t used = 0;
        int level = std::stoi(text, &used);
        // The whole text must be the number: for "3x" stoi gives 3 but used is 1 and the size is
        // 2, so the error below is raised. Empty or overflowing text makes stoi throw, is caught,
        // and ends in the same error.
        if (used == text.size()) return level;
      } catch (const std::exception&) {
      }
      throw ValueError("FindMaxLevel: " + levelAttribute + " is not an integer: " + text);
    }
    e = e->parent();
  }
  // Reached when the parents run out, as with a group that is not attached to a UI description.
  throw ValueError("FindMaxLevel: no FLUIDUIDescription above the element");
}

// --- elements by name ---

const Element& NamedElements::at(std::string_view name, std::string_view what) const {
  // `what` is used only in the error text, to say which kind of element was looked for.
  auto it = map_.find(name);
  if (it == map_.end()) throw KeyError("no " + std::string(what) + " for " + QuoteText(name));
  return it->second;
}

void NamedElements::put(const std::string& name, const Element& element) {
  // A repeated name takes the new element but keeps its first place in order_, so order_ holds a
  // name once and matches the keys of map_.
  auto [it, added] = map_.insert_or_assign(name, element);
  if (added) order_.push_back(name);
}

void NamedElements::drop(std::string_view name) {
  auto it = map_.find(name);
  if (it == map_.end()) return;
  // order_ must be cleaned first, because the search uses the key stored in the map node that the
  // next line destroys. An unknown name is ignored above, so find always has a match here.
  order_.erase(std::find(order_.begin(), order_.end(), it->first));
  map_.erase(it);
}

// --- option translations ---

xmlOptionTranslation::xmlOptionTranslation(Element element) : element_(std::move(element)) {
  CheckRoot(element_, "OptionTranslation");
  // With a repeated Option the last entry is the one found by name; the earlier one stays in the
  // XML.
  for (const auto& entry : Children(element_, "OptionTranslationEntry"))
    put(entry.getAttribute_None("Option").value_or(""), entry);
}

std::vector<Element> xmlOptionTranslation::values() const {
  std::vector<Element> out;
  for (const auto& k : keys()) out.push_back((*this)[k]);
  return out;
}

Element xmlOptionTranslation::operator[](std::string_view option) const {
  return at(option, "OptionTranslationEntry");
}

void xmlOptionTranslation::insert(const std::string& option, const std::string& translation) {
  // Checked before anything is appended, so a refused insert leaves the tree and the index as they
  // were.
  if (contains(option)) throw ValueError("option " + QuoteText(option) + " is translated already");
  put(option, element_.appendElement("OptionTranslationEntry", {{"Option", Value(option)},
                                                                {"Translation", Value(translation)}}));
}

void xmlOptionTranslation::erase(std::string_view option) {
  // The lookup throws KeyError for an unknown option before anything changes. The element leaves
  // the tree first, while the index can still find it.
  element_.removeChild((*this)[option]);
  drop(option);
}

// --- lookup lists ---

xmlLookupValueList::xmlLookupValueList(Element element) : element_(std::move(element)) {
  CheckRoot(element_, "LookupValueList");
  for (const auto& lookup : Children(element_, "LookupValue")) {
    Value key = ParamValuePy(OnlyElement(lookup, "LookupSource"));
    // index_ maps a source value to a position in entries_. With sources A, B, A the third
    // LookupValue replaces the first at position 0, B stays at 1, and the last duplicate wins.
    if (const Value* at = index_.find(key)) {
      entries_[static_cast<size_t>(at->asInt())] = lookup;
      continue;
    }
    // The size before push_back is the position the new entry will get, so these two lines must
    // keep their order.
    index_.set(key, Value(entries_.size()));
    entries_.push_back(lookup);
  }
}

Value xmlLookupValueList::operator[](const Value& key) const {
  const Value* at = index_.find(key);
  if (!at) throw KeyError("no LookupValue for " + key.repr());
  // The translation is read from the XML on every lookup, so later edits to it show. Source values
  // were read once by the constructor and are not indexed again.
  return ParamValuePy(OnlyElement(entries_[static_cast<size_t>(at->asInt())], "LookupTranslation"));
}

Dict xmlLookupValueList::asDict() const {
  Dict out;
  for (const auto& [key, at] : index_) out.set(key, (*this)[key]);
  return out;
}

// Searches one entry after another and returns the first key whose translation equals the value. A
// malformed LookupTranslation met on the way throws instead of being skipped.
std::optional<Value> xmlLookupValueList::getKeyForValue(const Value& value) const {
  for (const auto& [key, at] : index_)
    if ((*this)[key] == value) return key;
  return std::nullopt;
}

// --- UI description ---

xmlFluidUI::xmlFluidUI(Element element) : element_(std::move(element)) {
  CheckRoot(element_, "FLUIDUIDescription");
  for (const auto& group : Children(element_, "UIGroup")) record(group);
}

// Visits the group, then its nested groups, then its own fields. Later finds replace earlier ones,
// so when a Key is repeated, a field directly in the group wins over one in a nested group.
void xmlFluidUI::record(const Element& group) {
  if (auto key = group.getAttribute_None("Key")) byKey_.insert_or_assign(*key, group);
  for (const auto& sub : Children(group, "UIGroup")) record(sub);
  for (const auto& field : Children(group, "UIField")) {
    if (auto key = field.getAttribute_None("Key")) byKey_.insert_or_assign(*key, field);
    // Only fields are indexed by ParamName, so setUILevelByParamName cannot reach a group.
    if (auto name = field.getAttribute_None("ParamName")) byParamName_.insert_or_assign(*name, field);
  }
}

void xmlFluidUI::setUILevelByKey(const std::string& key, const std::string& levelAttribute,
                                 int level) {
  auto it = byKey_.find(key);
  if (it == byKey_.end()) throw KeyError("no UI element with Key " + QuoteText(key));
  // The map holds a handle to the element, so this writes to the UI description itself, where
  // FindMaxLevel reads the level.
  it->second.setAttribute(levelAttribute, Value(level));
}

void xmlFluidUI::setUILevelByParamName(const std::string& paramName,
                                       const std::string& levelAttribute, int level) {
  auto it = byParamName_.find(paramName);
  if (it == byParamName_.end()) throw KeyError("no UIField for " + QuoteText(paramName));
  it->second.setAttribute(levelAttribute, Value(level));
}

// --- validation description ---

xmlFluidValidation::xmlFluidValidation(Element element) : element_(std::move(element)) {
  CheckRoot(element_, "FLUIDValidationDescription");
  for (const auto& constraint : Children(element_, "ValidationConstraint"))
    put(ParamName(constraint), constraint);
}

Element xmlFluidValidation::operator[](std::string_view paramName) const {
  return at(paramName, "ValidationConstraint");
}

void xmlFluidValidation::setMinMax(const std::string& paramName, const std::optional<Value>& min,
                                   const std::optional<Value>& max) {
  // An unknown parameter is only reported here, while setList and getList throw KeyError for one.
  if (!contains(paramName)) {
    Print("Error: finishing fluid validation: setMinMax does not know key: " + paramName +
          "; min: " + OrNone(min) + " ; max: " + OrNone(max));
    return;
  }
  auto rules = (*this)[paramName].elems();
  if (rules.empty()) throw FluidStructureError("ValidationConstraint " + paramName + " is empty");
  // The bounds go on the first child element, whatever its tag. A bound that is not given leaves
  // the existing attribute alone.
  if (min) rules[0].setAttribute("Min", *min);
  if (max) rules[0].setAttribute("Max", *max);
}

void xmlFluidValidation::setList(const std::string& paramName,
                                 const std::vector<FluidValue>& values) {
  // Both lookups come before the removal, so an unknown parameter or a constraint without a list
  // throws with the old values still in place.
  auto list = (*this)[paramName].getElement("ParamValueList");
  if (!list) throw FluidStructureError("ValidationConstraint " + paramName + " holds no list");
  for (const auto& c : list->elems()) list->removeChild(c);
  for (const auto& v : values) createFLUIDValue(*list, v);
}

std::vector<FluidValue> xmlFluidValidation::getList(const std::string& paramName) const {
  Element constraint = (*this)[paramName];
  std::vector<FluidValue> out;
  if (auto list = constraint.getElement("ParamValueList")) {
    for (const auto& c : list->elems()) out.push_back(ParamValue(c));
    return out;
  }
  // A range is returned as two items, Min then Max: bounds 1 and 9 give {1, 9}, not the numbers
  // between them. A list, when present, is used instead of the range.
  if (auto range = constraint.getElement("ParamValidation_Integer")) {
    out.emplace_back(range->getInteger("@Min", 0));
    out.emplace_back(range->getInteger("@Max", 0));
    return out;
  }
  throw FluidKindError("ValidationConstraint " + paramName + " holds neither a list nor an "
                       "integer range");
}

// --- dependency description ---

xmlFluidDependency::xmlFluidDependency(std::optional<Element> element)
    : element_(std::move(element)) {
  // Without an element the view stays empty: remove, validate and verbose do nothing, and adding a
  // rule raises UsageError through description().
  if (!element_) return;
  CheckRoot(*element_, "FLUIDDependencyDescription");
  for (const auto& dep : Children(*element_, "Dependency")) {
    if (HasToken(dep)) continue;  // token rules stay apart
    auto it = recorded_.find(ParamName(dep));
    if (it == recorded_.end()) {
      recorded_.emplace(ParamName(dep), dep);
      continue;
    }
    // Moves the children of a repeated Dependency into the first one of that name: two rules for A
    // with entries e1 and e2 become one rule with e1, e2. The copies must be made before the
    // repeated element is removed.
    for (const auto& child : dep.elems()) it->second.appendCopy(child);
    element_->removeChild(dep);
  }
}

Element& xmlFluidDependency::description() {
  if (!element_) throw UsageError("there is no dependency description to change");
  return *element_;
}

// Returns the single recorded rule for the parameter. A new one is recorded at once, so the next
// call finds it instead of appending a second. Token rules are not recorded and so are not
// returned.
Element xmlFluidDependency::get(const std::string& paramName, bool add) {
  auto it = recorded_.find(paramName);
  if (it != recorded_.end()) return it->second;
  if (!add) throw KeyError("no Dependency for " + paramName);
  Element dep = description().appendElement("Dependency", {{"ParamName", Value(paramName)}});
  recorded_.emplace(paramName, dep);
  return dep;
}

Element xmlFluidDependency::appendEntry(Element dependency, const char* propertyName) {
  return dependency.appendElement("DependencyEntry", {{"PropertyName", Value(propertyName)}});
}

void xmlFluidDependency::setValue(const std::string& paramName, const FluidValue& value,
                                  const FluidTriggers& triggers,
                                  const std::optional<std::string>& valueParamName) {
  // Every call appends another entry; earlier Value entries of the parameter stay.
  Element entry = appendEntry(get(paramName), "Value");
  if (valueParamName) entry.setAttribute("ValueParamName", Value(*valueParamName));
  createFLUIDValue(entry, value);
  for (const auto& t : triggers) AddTrigger(entry, t);
}

void xmlFluidDependency::setValidation(const std::string& paramName,
                                       const std::vector<FluidValue>& values,
                                       const std::vector<ValidationRule>& rules) {
  Element dep = get(paramName);
  auto addEntry = [&](const std::vector<FluidValue>& allowed, const FluidTriggers& triggers) {
    Element entry = appendEntry(dep, "Validation");
    Element constraint =
        entry.appendElement("ValidationConstraint", {{"ParamName", Value(paramName)}});
    // FluidList wraps the values so that they are written as one list element inside the
    // constraint, not as separate values.
    createFLUIDValue(constraint, FluidList{allowed});
    for (const auto& t : triggers) AddTrigger(entry, t);
  };
  // Collects the opposite of each trigger for the closing entry. If one rule picks {1, 2} for A ==
  // x and another {3} for B == y, the result is an entry for each, then one with all values and
  // the triggers A != x and B != y.
  FluidTriggers otherwise;
  for (const auto& [pick, triggers] : rules) {
    // Runs once per rule; each of its triggers then gets an entry of its own with the same picked
    // values.
    std::vector<FluidValue> allowed = pick(values);
    for (const auto& t : triggers) {
      addEntry(allowed, {t});
      otherwise.push_back({t.paramName, !t.equal, t.value});
    }
  }
  // Without any rules this is the only entry, and it has no triggers.
  addEntry(values, otherwise);
}

void xmlFluidDependency::setEditable(const std::string& paramName,
                                     const std::vector<std::string>& otherKeys,
                                     const std::string& triggerParam,
                                     const std::vector<FluidValue>& triggerValues) {
  // With other keys a new Dependency is made on each call and left out of recorded_, as the
  // constructor does with token rules. Otherwise get would hand it out for rules that concern the
  // parameter alone.
  Element dep = otherKeys.empty() ? get(paramName)
                                  : description().appendElement(
                                        "Dependency", {{"ParamName", Value(paramName)}});
  for (const auto& key : otherKeys) createFLUIDValue(dep, PV_Token{key});
  auto editable = [](bool enabled) {
    return Value(Dict{{Value("Enabled"), Value(enabled)}, {Value("Option"), Value("UIField")}});
  };
  // For trigger values a and b this gives an enabled entry for == a, one for == b, and a disabled
  // one carrying both != a and != b. With no trigger values only the disabled entry is written,
  // without triggers.
  FluidTriggers otherwise;
  for (const auto& v : triggerValues) {
    Element entry = appendEntry(dep, "Editable");
    createFLUIDValue(entry, editable(true));
    AddTrigger(entry, {triggerParam, true, v});
    otherwise.push_back({triggerParam, false, v});
  }
  Element entry = appendEntry(dep, "Editable");
  createFLUIDValue(entry, editable(false));
  for (const auto& t : otherwise) AddTrigger(entry, t);
}

void xmlFluidDependency::remove(const std::optional<std::string>& paramName,
                                const std::optional<std::string>& propertyName,
                                const std::optional<std::vector<std::string>>& triggerNames) {
  if (!element_) return;
  for (auto dep : Children(*element_, "Dependency")) {
    if (paramName && ParamName(dep) != *paramName) continue;
    for (const auto& entry : Children(dep, "DependencyEntry")) {
      // An entry without PropertyName compares as an empty optional, so it never matches a given
      // name and is kept.
      if (propertyName && entry.getAttribute_None("PropertyName") != propertyName) continue;
      if (!triggerNames) {
        dep.removeChild(entry);
        continue;
      }
      Element e = entry;
      for (const auto& trig : Children(entry, "DependencyTrigger")) {
        const auto& names = *triggerNames;
        if (std::find(names.begin(), names.end(), ParamName(trig)) == names.end()) e.removeChild(trig);
      }
      if (Children(entry, "DependencyTrigger").empty()) dep.removeChild(entry);
    }
    if (Children(dep, "DependencyEntry").empty() && !dep.elems().empty()) {
      // Only token children or the like are left: the rule has nothing to do.
      for (auto rit = recorded_.begin(); rit != recorded_.end(); ++rit)
        if (rit->second == dep) {
          // Found by element and not by name, since a token rule may share its name with a
          // recorded rule that must stay. The record goes before the element, so get cannot return
          // a removed one, and the loop stops because erase invalidates the iterator.
          recorded_.erase(rit);
          break;
        }
      element_->removeChild(dep);
    }
  }
}

// Changes the description as well as reporting on it. It works from the outside in, fetching
// children after their parent was checked, so nothing already removed is visited. The contents of
// the value elements are not checked.
void xmlFluidDependency::validate(Logger& logger) {
  if (!element_) return;
  std::set<std::string> values(ParamValueUnionList.begin(), ParamValueUnionList.end());
  std::set<std::string> entryChildren = values;
  entryChildren.insert("DependencyTrigger");
  Check(*element_, {"ParamName"}, {"Dependency"}, logger);
  logger.inc();
  for (const auto& dep : Children(*element_, "Dependency")) {
    Check(dep, {"ParamName"}, {"DependencyEntry", "ParamValue_Token"}, logger);
    for (const auto& entry : Children(dep, "DependencyEntry")) {
      Check(entry, {"PropertyName"}, entryChildren, logger);
      for (const auto& trig : Children(entry, "DependencyTrigger"))
        Check(trig, {"ParamName", "Equal"}, values, logger);
    }
  }
  logger.dec();
}

void xmlFluidDependency::verbose(Logger& logger) {
  if (!element_) return;
  // Listing a description can therefore change it. The formatting below relies on this call,
  // because it passes children that are not entries or triggers to ParamValuePy.
  validate(logger);
  // Lines first: a value that does not read must not leave the logger indented.
  std::vector<std::pair<std::string, int>> lines;
  // validate left only the allowed children, so every other child is a value element.
  for (const auto& dep : Children(*element_, "Dependency")) {
    lines.emplace_back("Dependency: " + ParamName(dep), 0);
    for (const auto& child : dep.elems()) {
      if (LocalName(child.type()) != "DependencyEntry") {
        lines.emplace_back(ParamValuePy(child).repr(), 1);
        continue;
      }
      lines.emplace_back("Entry: " + child.getAttribute_None("PropertyName").value_or(""), 1);
      for (const auto& part : child.elems()) {
        if (LocalName(part.type()) != "DependencyTrigger") {
          lines.emplace_back(ParamValuePy(part).repr(), 2);
          continue;
        }
        // Only the exact text "false" means inequality; a missing attribute or any other text is
        // shown as " == ".
        bool equal = part.getAttribute_None("Equal").value_or("true") != "false";
        auto value = part.elems();
        lines.emplace_back("Trigger: " + ParamName(part) + (equal ? " == " : " != ") +
                               (value.empty() ? Value() : ParamValuePy(value[0])).str(),
                           2);
      }
    }
  }
  logger.inc();
  // The second item is the extra depth: 0 for a Dependency, 1 for its entries and tokens, 2 for
  // the values and triggers in an entry.
  for (const auto& [text, extra] : lines) logger.info(text, extra);
  logger.dec();
}

// --- whole description ---

xmlFluidDescription::xmlFluidDescription(Element element)
    : element_((CheckRoot(element, "FLUIDDescription"), std::move(element))),
      ui_(Section(element_, "FLUIDUIDescription")),
      data_(Section(Section(element_, "FLUIDDataDescription"), "ParamTupleList")),
      validation_(Section(element_, "FLUIDValidationDescription")),
      dependency_(element_.getElement("FLUIDDependencyDescription")) {}

}  // namespace zyn
