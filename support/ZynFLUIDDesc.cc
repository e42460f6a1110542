/*
 * Edits the dependency rules of a FLUID description in place and answers small questions about its
 * UI tree. Building the view folds duplicate rules together and indexes them by parameter name;
 * lookups and removals then keep that index in step with the tree. Validation walks the same tree
 * from the top down and strips what is not allowed.
 */
#include "ZynFLUIDDesc.h"

#include <algorithm>
#include <set>

namespace zyn {

const std::vector<std::string> ParamValueUnionList{
    "ValidationConstraint", "ParamValue_Boolean",    "ParamValue_Integer", "ParamValue_Real",
    "ParamValue_Binary",    "ParamValue_AnsiString", "ParamValue_String",  "ParamValue_DateTime",
    "ParamValue_Date",      "ParamValue_Time",       "ParamValueList",     "ParamTupleList",
    "ParamValue_Token",     "ParamValue_URI",        "ParamValue_XYPair"};

namespace {

std::string LocalName(const Element& e) {
  std::string t = e.type();
  auto colon = t.find(':');
  return colon == std::string::npos ? t : t.substr(colon + 1);
}

// Takes direct children only and returns them in a vector of their own, so callers can remove
// children from e while they loop over the result.
std::vector<Element> Children(const Element& e, const std::string& local) {
  std::vector<Element> out;
  for (const auto& c : e.elems())
    if (LocalName(c) == local) out.push_back(c);
  return out;
}

bool HasToken(const Element& dependency) { return !Children(dependency, "ParamValue_Token").empty(); }

std::string ParamName(const Element& e) { return e.getAttribute_None("ParamName").value_or(""); }

// The element is a handle taken by value: removals through it change the caller's tree. Attribute
// names are compared whole, child tags without their prefix.
void Check(Element e, const std::set<std::string>& attrs, const std::set<std::string>& children,
           Logger& logger) {
  for (const auto& a : e.attrKeys()) {
    if (attrs.count(a)) continue;
    logger.warning("Removing Unexpected Attribute " + a + " from " + e.type());
    e.removeAttribute(a);
  }
  for (const auto& c : e.elems()) {
    if (children.count(LocalName(c))) continue;
    logger.warning("Removing Unexpected Element " + c.type() + " from " + e.type());
    e.removeChild(c);
  }
}

}  // namespace

std::string JDFPath2FluidParam(const std::string& path) { return "jdfp_" + path; }
std::string JDFPathActive2FluidParam(const std::string& path) { return "jdfpa_" + path; }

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
    if (tag == "FLUIDUIDescription") return DefaultUILevel;
    if (tag != "UIField" && tag != "UIGroup")
      throw ValueError("FindMaxLevel: unsupported element " + tag);
    // The nearest element that carries the attribute decides, so a field without one takes its
    // group's level.
    if (e->hasAttribute(levelAttribute)) {
      std::string text = e->getAttribute(levelAttribute);
      try {
        std::size_t used = 0;
        int level = std::stoi(text, &used);
        // stoi stops at the first character it cannot use, so the whole text must be consumed: "3"
        // gives 3, while "3a" uses one of two characters and ends in the ValueError below.
        if (used == text.size()) return level;
      } catch (const std::exception&) {
      }
      throw ValueError("FindMaxLevel: " + levelAttribute + " is not an integer: " + text);
    }
    e = e->parent();
  }
  throw ValueError("FindMaxLevel: no FLUIDUIDescription above the element");
}

xmlFluidDependency::xmlFluidDependency(Element element) : element_(std::move(element)) {
  if (LocalName(element_) != "FLUIDDependencyDescription")
    throw UsageError("not a FLUIDDependencyDescription: " + element_.type());
  for (const auto& dep : Children(element_, "Dependency")) {
    if (HasToken(dep)) continue;  // token rules stay apart
    auto it = recorded_.find(ParamName(dep));
    if (it == recorded_.end()) {
      recorded_.emplace(ParamName(dep), dep);
      continue;
    }
    // Two Dependencies for A holding entries e1 and e2 end as one holding both, in that order. The
    // children must be copied before their parent is removed.
    for (const auto& child : dep.elems()) it->second.appendCopy(child);
    element_.removeChild(dep);
  }
}

// The index holds no token rules, so a parameter that has only a token Dependency counts as
// missing here and gets a second, plain one when add is set.
Element xmlFluidDependency::get(const std::string& paramName, bool add) {
  auto it = recorded_.find(paramName);
  if (it != recorded_.end()) return it->second;
  if (!add) throw KeyError("no Dependency for " + paramName);
  Element dep = element_.appendElement("Dependency", {{"ParamName", Value(paramName)}});
  recorded_.emplace(paramName, dep);
  return dep;
}

void xmlFluidDependency::remove(const std::optional<std::string>& paramName,
                                const std::optional<std::string>& propertyName,
                                const std::optional<std::vector<std::string>>& triggerNames) {
  for (auto dep : Children(element_, "Dependency")) {
    if (paramName && ParamName(dep) != *paramName) continue;
    for (const auto& entry : Children(dep, "DependencyEntry")) {
      // An entry without a PropertyName never equals a given one and is kept.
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
      // An entry needs a trigger to survive this filter: one whose triggers all went, or that had
      // none, is removed.
      if (Children(entry, "DependencyTrigger").empty()) dep.removeChild(entry);
    }
    if (Children(dep, "DependencyEntry").empty() && !dep.elems().empty()) {
      // Only token children or the like are left: the rule has nothing to do.
      for (auto rit = recorded_.begin(); rit != recorded_.end(); ++rit)
        if (rit->second == dep) {
          // Erased before the element leaves the tree, so that get cannot return a removed
          // Dependency; the break is needed because the iterator is no longer valid.
          recorded_.erase(rit);
          break;
        }
      element_.removeChild(dep);
    }
  }
}

void xmlFluidDependency::validate(Logger& logger) {
  std::set<std::string> values(ParamValueUnionList.begin(), ParamValueUnionList.end());
  std::set<std::string> entryChildren = values;
  entryChildren.insert("DependencyTrigger");
  Check(element_, {"ParamName"}, {"Dependency"}, logger);
  logger.inc();
  // Each level is checked before its children are visited, so nothing below a removed element is
  // looked at or reported.
  for (const auto& dep : Children(element_, "Dependency")) {
    Check(dep, {"ParamName"}, {"DependencyEntry", "ParamValue_Token"}, logger);
    for (const auto& entry : Children(dep, "DependencyEntry")) {
      Check(entry, {"PropertyName"}, entryChildren, logger);
      for (const auto& trig : Children(entry, "DependencyTrigger"))
        Check(trig, {"ParamName", "Equal"}, values, logger);
    }
  }
  logger.dec();
}

}  // namespace zyn
