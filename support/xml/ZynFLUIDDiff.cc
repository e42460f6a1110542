/*
 * Compares two FLUID documents and counts their differences. Two FLUIDDataCollector walks gather
 * each document's parameter data and UI fields, and Differ then pairs the gathered sections by
 * position, so the order in which the walk appends them decides what is compared with what. Data
 * is compared recursively along a path of keys and list positions, UI fields by parameter name and
 * level. Findings go out through the report methods, which LogDiffer turns into log lines, while
 * the return values add up to the total.
 */
#include "support/xml/ZynFLUIDDiff.h"

#include <algorithm>
#include <functional>

namespace zyn {

namespace {

bool IsOneOf(std::string_view tag, const std::vector<std::string>& tags) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Value kinds by local name: lists and tuple lists may carry the vocabulary's prefix.
std::string Kind(const std::string& tag) { return std::string(LocalName(tag)); }

bool IsSimpleKind(const std::string& tag) { return IsOneOf(Kind(tag), ParamValue_Simple); }

// Sorted names of `a` that `b` lacks.
template <class Names, class Lookup>
std::vector<std::string> Missing(const Names& a, const Lookup& inB) {
  // The result is sorted so that a report doesn't depend on the order of keys in the document:
  // names c, a, b against a lookup knowing only b give a, c.
  std::vector<std::string> out;
  for (const auto& k : a)
    if (!inB(k)) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> MapKeys(const std::map<std::string, Element>& m) {
  std::vector<std::string> out;
  for (const auto& [k, e] : m) out.push_back(k);
  return out;
}

// Only a plain value can count as empty here. A FluidValue that holds a dictionary or a list gives
// a null pointer and so false, even when that container has no entries.
bool EmptyOrAbsent(const FluidValue& v) {
  const Value* plain = v.get<Value>();
  return plain && !plain->truthy();
}

std::string Pair(const Value& a, const Value& b) { return a.repr() + "<>" + b.repr(); }

// Runs body, then close, also when body fails: an unsupported element or kind ends the
// comparison, and the report still closes its indentation.
int Closed(const std::function<void()>& close, const std::function<int()>& body) {
  int count = 0;
  try {
    count = body();
  } catch (...) {
    close();
    throw;
  }
  // The normal close stands outside the try block: if it threw inside, the handler would run it a
  // second time and undo one indentation too many.
  close();
  return count;
}

// A different number of sections is logged; true when the numbers agree.
bool SameCount(Logger& logger, const char* what, std::size_t n1, std::size_t n2) {
  if (n1 == n2) return true;
  logger.error(std::string("Different ") + what + " Count " + std::to_string(n1) + "<>" +
               std::to_string(n2));
  return false;
}

}  // namespace

// --- walkers ---

FLUIDProcessor::FLUIDProcessor(std::optional<Element> root, std::string fileName,
                               std::shared_ptr<Logger> logger)
    : Processor(std::move(root), std::move(fileName), std::move(logger)) {
  registerHandler("TPGroup", [this](const Element& e) {
    if (auto overrides = e.getElement("OperationOverrideList"))
      for (const Element& c : overrides->elems()) visit(c);
    return false;
  });
  for (const char* tag : {"OperationOverride", "TaskProcClass", "ComponentData", "ComponentView"})
    registerHandler(tag, [this](const Element& e) {
      visit(e.getElement("FLUIDDescription"));
      return false;
    });
  registerHandler("Operation", [this](const Element& e) {
    if (auto ui = e.getElement("DefaultUI")) visit(ui->getElement("FLUIDDescription"));
    return false;
  });
  // The section handlers call the process methods when an element is visited, not while the base
  // is being constructed, so FLUIDDataCollector's own processUIDescription and
  // processDataDescription take part. They capture this, which ties them to the object that
  // registered them.
  registerHandler("FLUIDDescription", [this](const Element& e) { return processDescription(e); });
  registerHandler("FLUIDUIDescription", [this](const Element& e) { return processUIDescription(e); });
  registerHandler("FLUIDDataDescription",
                  [this](const Element& e) { return processDataDescription(e); });
  registerHandler("FLUIDDependencyDescription",
                  [this](const Element& e) { return processDependencyDescription(e); });
  registerHandler("FLUIDValidationDescription",
                  [this](const Element& e) { return processValidationDescription(e); });
}

bool FLUIDProcessor::processDescription(const Element& description) {
  // A description nested in an Action gives the outer one its sections back afterwards.
  auto outerData = std::move(data_);
  auto outerValidation = std::move(validation_);
  // Moving from an optional leaves it engaged with a moved-from view, so both members are reset
  // explicitly. Without that, a description lacking one of the sections would appear to have it.
  data_.reset();
  validation_.reset();
  // Both views are set before any section is visited, so handlers running under the UI section can
  // already use them although the data and validation sections come later.
  if (auto data = description.getElement("FLUIDDataDescription"))
    if (auto list = data->getElement("ParamTupleList")) data_.emplace(*list);
  if (auto validation = description.getElement("FLUIDValidationDescription"))
    validation_.emplace(*validation);
  // The order is fixed here and doesn't follow the document. As the UI comes first, a description
  // nested in an Action of the UI is finished before the outer data section is reached.
  for (const char* section : {"FLUIDUIDescription", "FLUIDDataDescription",
                              "FLUIDDependencyDescription", "FLUIDValidationDescription"})
    visit(description.getElement(section));
  data_ = std::move(outerData);
  validation_ = std::move(outerValidation);
  return false;
}

FLUIDDataCollector::FLUIDDataCollector(std::optional<Element> root, std::string fileName,
                                       std::shared_ptr<Logger> logger)
    : FLUIDProcessor(std::move(root), std::move(fileName), std::move(logger)) {
  registerHandler("UIGroup", [](const Element&) { return true; });
  registerHandler("UIField", [this](const Element& e) {
    // currentUI_ is set only while processUIDescription runs; without it there is no field map to
    // put the field into.
    if (!currentUI_) throw ValueError("UIField outside a UI description in " + file());
    // A field without a ParamName is left out of the comparison. When two fields of one UI
    // description share a name, the later one replaces the earlier.
    if (auto name = e.getAttribute_None("ParamName"))
      uiList_[*currentUI_].fields.insert_or_assign(*name, e);
    return false;
  });
  registerHandler("Action", [this](const Element& e) {
    visit(e.getElement("FLUIDDescription"));
    return false;
  });
  // These two elements need handlers that do nothing, because an element type without support ends
  // the walk with a ValueError in processUnknownType.
  for (const char* tag : {"UILayout", "UITranslation"})
    registerHandler(tag, [](const Element&) { return false; });
}

bool FLUIDDataCollector::processUIDescription(const Element& description) {
  auto outer = currentUI_;
  uiList_.push_back({description, {}});
  // The current UI is kept as an index and not as a pointer, since a nested description appends to
  // uiList_ and may move its elements. The entry is added before the children are visited, so
  // outer A with nested B gives A, B here but B, A in dataList_.
  currentUI_ = uiList_.size() - 1;
  for (const Element& c : description.elems()) visit(c);
  // Fields that follow a nested Action belong to the outer description again.
  currentUI_ = outer;
  return false;
}

bool FLUIDDataCollector::processDataDescription(const Element& description) {
  // A data description without a ParamTupleList adds no entry, so it also doesn't count when the
  // numbers of sections are compared.
  if (auto list = description.getElement("ParamTupleList")) dataList_.emplace_back(*list);
  return false;
}

bool FLUIDDataCollector::processUnknownType(const Element& element) {
  throw ValueError("FLUIDDataCollector: unsupported element " + element.type() + " in " + file());
}

// --- differ ---

Differ::Differ(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {
  if (!logger_) throw UsageError("a Differ needs a logger");
}

// diff depends on this to load the pair, so it works only in a Differ that supplies its own
// openXML. diffXML takes roots already loaded and never comes here.
std::pair<Element, Element> Differ::openXML(const FilePair&) {
  throw UsageError("this Differ cannot open documents; compare them with diffXML");
}

int Differ::diff(const FilePair& fileNames) {
  auto [root1, root2] = openXML(fileNames);
  return diffXML(root1, root2, fileNames);
}

int Differ::diffXML(const Element& root1, const Element& root2, const FilePair& fileNames) {
  // Each root is checked against the list on its own; the two tags need not be equal. This happens
  // before reportStart, so the early return leaves no indentation open, and it counts as one
  // difference.
  if (!IsOneOf(root1.type(), DiffFluidTypes) || !IsOneOf(root2.type(), DiffFluidTypes)) {
    reportUnknownTypes(root1.type(), root2.type());
    return 1;
  }
  reportStart(root1.type(), fileNames);
  return Closed([&] { reportEnd(); }, [&] { return diffSections(root1, root2, fileNames); });
}

int Differ::diffSections(const Element& root1, const Element& root2, const FilePair& fileNames) {
  FLUIDDataCollector c1(root1, fileNames.first, logger_);
  FLUIDDataCollector c2(root2, fileNames.second, logger_);
  // Both walks finish before anything is compared, so an unsupported element in either document
  // raises its error before a single difference is reported.
  c1.run();
  c2.run();
  int count = 0;
  const auto &data1 = c1.dataList(), &data2 = c2.dataList();
  // With unequal numbers, pairing by position would match unrelated sections, so none is compared
  // and the mismatch counts once: 3 against 2 adds 1. Data and UI are judged separately, so one
  // can still be compared when the other isn't.
  if (!SameCount(*logger_, "Data", data1.size(), data2.size())) {
    ++count;
  } else {
    for (std::size_t i = 0; i < data1.size(); ++i)
      count += diffData(FluidValue(data1[i]), FluidValue(data2[i]), "", fileNames);
  }
  const auto &ui1 = c1.uiList(), &ui2 = c2.uiList();
  if (!SameCount(*logger_, "UI", ui1.size(), ui2.size())) {
    ++count;
  } else {
    for (std::size_t i = 0; i < ui1.size(); ++i)
      count += diffUI(ui1[i].fields, ui2[i].fields, {fileNames, FluidParent(ui2[i].description)});
  }
  return count;
}

int Differ::reportDifferentKinds(const std::string&, const std::string&, const std::string&,
                                 const std::string&, const FluidValue&, const FluidValue&) {
  // The return value is added to the total by diffCommon, so an override also decides how much a
  // change of kind counts.
  return 1;
}

int Differ::diffData(const FluidValue& v1, const FluidValue& v2, const std::string& path,
                     const FilePair& files) {
  const auto* d1 = v1.get<xmlParamTupleListDict>();
  const auto* d2 = v2.get<xmlParamTupleListDict>();
  if (d1 && d2) return diffDicts(*d1, *d2, path, files);
  const auto* l1 = v1.get<xmlParamValueListArray>();
  const auto* l2 = v2.get<xmlParamValueListArray>();
  if (l1 && l2) return diffLists(*l1, *l2, path, files);
  // Reached when the two sides are not both dictionaries or both lists. Two empty values give a
  // notice and no difference; any other mix, such as a dictionary against a list or against an
  // empty value, is a TypeError.
  if (EmptyOrAbsent(v1) && EmptyOrAbsent(v2)) {
    reportNoData();
    return 0;
  }
  throw TypeError("DiffFluid: cannot compare " + v1.repr() + " with " + v2.repr() + " at " +
                  QuoteText(path));
}

int Differ::diffDicts(const xmlParamTupleListDict& d1, const xmlParamTupleListDict& d2,
                      const std::string& path, const FilePair& files) {
  int count = 0;
  auto only1 = Missing(d1.keys(), [&](const std::string& k) { return d2.contains(k); });
  auto only2 = Missing(d2.keys(), [&](const std::string& k) { return d1.contains(k); });
  if (!only1.empty()) reportExtraDataKeys(files.first, only1);
  if (!only2.empty()) reportExtraDataKeys(files.second, only2);
  // Missing keys count once per dictionary pair, however many there are: three keys only in the
  // first and two only in the second give two reports but add 1.
  if (!only1.empty() || !only2.empty()) ++count;

  // Common keys follow the order of the second dictionary, which sets the order of the reports.
  std::vector<std::string> common;
  for (const auto& k : d2.keys())
    if (d1.contains(k)) common.push_back(k);
  // Only the outermost dictionary has an empty path, as each recursion appends a "|". Nested ones
  // skip the heading and its indentation, so their findings stay on the level of the outer one.
  if (!path.empty()) return count + diffCommon(d1, d2, common, path, files);
  reportCommonDataKeys(path, common.size());
  return count + Closed([&] { reportCommonDataKeysEnd(); },
                        [&] { return diffCommon(d1, d2, common, path, files); });
}

int Differ::diffCommon(const xmlParamTupleListDict& d1, const xmlParamTupleListDict& d2,
                       const std::vector<std::string>& common, const std::string& path,
                       const FilePair& files) {
  int count = 0;
  for (const auto& key : common) {
    std::string kind1 = d1.typeOf(key), kind2 = d2.typeOf(key);
    FluidValue a = d1[key], b = d2[key];
    // Kinds are compared without prefix, so "fluid:ParamValueList" and "ParamValueList" count as
    // the same, while the report gets the tags as written.
    if (Kind(kind1) != Kind(kind2)) {
      count += reportDifferentKinds(path, key, kind1, kind2, a, b);
    } else if (IsSimpleKind(kind1)) {
      Value pa = a.plain(), pb = b.plain();
      if (pa == pb) continue;
      ++count;
      reportDifferentSimple(path, key, pa, pb);
    } else if (Kind(kind1) == "ParamValueList" || Kind(kind1) == "ParamTupleList") {
      // The path grows by key and separator: key "b" under path "a|" is compared with path "a|b|",
      // and a simple difference at "c" below it is reported as "a|b|c".
      count += diffData(a, b, path + key + "|", files);
    } else if (kind1 == "ParamValue_Binary") {
      Print(a.repr());
      Print(b.repr());
    } else {
      throw FluidKindError("DiffFluid: unsupported value kind " + kind1 + " of " + path + key);
    }
  }
  return count;
}

int Differ::diffLists(const xmlParamValueListArray& l1, const xmlParamValueListArray& l2,
                      const std::string& path, const FilePair& files) {
  // Lists of different length are one difference and are reported whole, since a single insertion
  // would shift every later element against its counterpart.
  if (l1.size() != l2.size()) {
    reportDifferentLength(path, l1.asPy(), l2.asPy());
    return 1;
  }
  // The first element of the first list decides how both are compared. The size test guards
  // typeOf(0); two empty lists pass on to the loop, which does nothing, and give 0.
  if (l1.size() != 0 && IsSimpleKind(l1.typeOf(0))) {
    Value p1 = l1.asPy(), p2 = l2.asPy();
    if (p1 == p2) return 0;
    reportDifferentSimpleList(path, p1, p2);
    return 1;
  }
  // Elements that are not simple are compared one by one, with the position as path step: the
  // first element of the list at "a|" has the path "a|0|".
  int count = 0;
  for (std::size_t i = 0; i < l1.size(); ++i)
    count += diffData(l1[i], l2[i], path + std::to_string(i) + "|", files);
  return count;
}

int Differ::diffUI(const std::map<std::string, Element>& ui1,
                   const std::map<std::string, Element>& ui2, const UIDiffContext& context) {
  int count = 0;
  auto only1 = Missing(MapKeys(ui1), [&](const std::string& k) { return ui2.count(k) != 0; });
  auto only2 = Missing(MapKeys(ui2), [&](const std::string& k) { return ui1.count(k) != 0; });
  if (!only1.empty()) reportExtraUIKeys(context.files.first, only1, context);
  if (!only2.empty()) reportExtraUIKeys(context.files.second, only2, context);
  if (!only1.empty() || !only2.empty()) ++count;

  // Each attribute adds at most 1, whatever the number of fields involved, so with the extra names
  // diffUI returns between 0 and 3.
  for (const char* levelAttribute : {"EditLevel", "ShowLevel"}) {
    std::vector<LevelDifference> differences;
    for (const auto& [name, field1] : ui1) {
      auto it = ui2.find(name);
      if (it == ui2.end()) continue;
      // Levels are inherited, so changing a group's level shows up at each field that takes its
      // level from that group. With a default of 5, levels 2 and 4 count as equal, while 4 and 5
      // or 6 and 7 differ.
      int a = FindMaxLevel(field1, levelAttribute), b = FindMaxLevel(it->second, levelAttribute);
      // Levels below the default are all the same to a user.
      if (a != b && !(a < DefaultUILevel && b < DefaultUILevel))
        differences.push_back({name, a, b});
    }
    if (differences.empty()) continue;
    ++count;
    reportLevels(levelAttribute, differences, context);
  }
  return count;
}

// --- log differ ---

void LogDiffer::reportUnknownTypes(const std::string& tag1, const std::string& tag2) {
  logger()->error("DiffFluid: Unknown xml types, found " + tag1 + "-" + tag2 + ", ");
}

void LogDiffer::reportStart(const std::string& tag, const FilePair& files) {
  logger()->info("Found " + tag);
  logger()->info(files.first, 1);
  logger()->info(files.second, 1);
  // Stays in force until reportEnd, which diffXML calls through Closed even when the comparison
  // throws.
  logger()->inc();
}

void LogDiffer::reportEnd() { logger()->dec(); }

void LogDiffer::reportCommonDataKeys(const std::string& path, std::size_t count) {
  logger()->info("Checking commmon FLUIDData keys " + path + " " + std::to_string(count));
  // Undone by reportCommonDataKeysEnd; the two must stay paired, or later log lines keep the wrong
  // indentation.
  logger()->inc();
}

void LogDiffer::reportCommonDataKeysEnd() { logger()->dec(); }

void LogDiffer::reportExtraDataKeys(const std::string& fileName,
                                    const std::vector<std::string>& sortedKeys) {
  logger()->warning("Extra FLUIDData keys in " + fileName);
  logger()->infoList(sortedKeys, 1);
}

void LogDiffer::reportDifferentSimple(const std::string& path, const std::string& key,
                                      const Value& v1, const Value& v2) {
  logger()->warning("Different Key (simple) " + path + key);
  logger()->info(Pair(v1, v2), 1);
}

int LogDiffer::reportDifferentKinds(const std::string& path, const std::string& key,
                                    const std::string& kind1, const std::string& kind2,
                                    const FluidValue&, const FluidValue&) {
  logger()->warning("Different Key (kind) " + path + key);
  logger()->info(kind1 + "<>" + kind2, 1);
  return 1;
}

void LogDiffer::reportDifferentLength(const std::string& path, const Value& l1, const Value& l2) {
  logger()->warning("Different Key (other) " + path);
  logger()->info(Pair(l1, l2), 1);
}

void LogDiffer::reportDifferentSimpleList(const std::string& path, const Value& l1,
                                          const Value& l2) {
  logger()->warning("Different Key (list) " + path);
  logger()->info(Pair(l1, l2), 1);
}

void LogDiffer::reportNoData() { logger()->warning("No FluidData found"); }

void LogDiffer::reportExtraUIKeys(const std::string& fileName,
                                  const std::vector<std::string>& sortedNames,
                                  const UIDiffContext&) {
  logger()->warning("Extra FLUIDUI keys in " + fileName);
  logger()->infoList(sortedNames, 1);
}

void LogDiffer::reportLevels(const std::string& levelAttribute,
                             const std::vector<LevelDifference>& levels, const UIDiffContext&) {
  // Writes one line per parameter, for example "Different Level width|EditLevel 5->7", although
  // diffUI counts the whole group as one difference.
  for (const auto& l : levels)
    logger()->warning("Different Level " + l.paramName + "|" + levelAttribute + " " +
                      std::to_string(l.first) + "->" + std::to_string(l.second));
}

}  // namespace zyn
