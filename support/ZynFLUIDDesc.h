// Views over the dependency section of a FLUID parameter description: rules that change a
// parameter's properties when other parameters take given values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Logger.h"
#include "XMLUtil.h"

namespace zyn {

// The value elements a dependency entry or trigger may hold.
extern const std::vector<std::string> ParamValueUnionList;

inline constexpr int DefaultUILevel = 5;

std::string JDFPath2FluidParam(const std::string& path);        // "jdfp_" + path
std::string JDFPathActive2FluidParam(const std::string& path);  // "jdfpa_" + path
// The tag of the element's grandparent, else of its parent, else its own.
std::string FluidParent(const Element& element);
// The level a UIField or UIGroup has, inherited up to the FLUIDUIDescription (which gives
// DefaultUILevel). Any other element: ValueError.
int FindMaxLevel(const Element& uiElement, const std::string& levelAttribute);

// element must be a FLUIDDependencyDescription (UsageError otherwise). At construction
// Dependencies for the same parameter without tokens merge into the first of them.
// The element's tree must outlive the view.
class xmlFluidDependency {
 public:
  explicit xmlFluidDependency(Element element);

  // The Dependency of that name; a missing one is appended and recorded when add is set,
  // else KeyError.
  Element get(const std::string& paramName, bool add = true);
  // Removes matching entries (all when no property name), keeping only triggers among
  // triggerNames when those are given; then Dependencies left with no entry but with other
  // children.
  void remove(const std::optional<std::string>& paramName = std::nullopt,
              const std::optional<std::string>& propertyName = std::nullopt,
              const std::optional<std::vector<std::string>>& triggerNames = std::nullopt);
  // Removes, with a warning each, the attributes and child elements not allowed.
  void validate(Logger& logger);
  const Element& element() const { return element_; }

 private:
  Element element_;
  std::map<std::string, Element> recorded_;
};

}  // namespace zyn
