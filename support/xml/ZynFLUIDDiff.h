// Walkers over the server's configuration documents down to their FLUID descriptions, and a
// differ that compares two such documents section by section and reports what differs.
//
// Walkers and differs work on the caller's element trees (building a dictionary view sorts
// the ParamTupleList it is built on) and belong to one thread at a time.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/core/Logger.h"
#include "support/xml/XMLUtil.h"
#include "support/xml/ZynFLUID.h"
#include "support/xml/ZynFLUIDDesc.h"
#include "support/xml/ZynXML.h"

namespace zyn {

// Finds the FLUID descriptions of a document (task-processor groups with their operation
// overrides, operations with their default UI, task-processor classes, component data and
// views) and hands each description's sections, UI first, then data, dependency and
// validation, to the four process...Description hooks, which do nothing here.
class FLUIDProcessor : public Processor {
 public:
  FLUIDProcessor(std::optional<Element> root, std::string fileName,
                 std::shared_ptr<Logger> logger);
  // The handlers hold this object.
  FLUIDProcessor(const FLUIDProcessor&) = delete;
  FLUIDProcessor& operator=(const FLUIDProcessor&) = delete;

 protected:
  // Each returns true to have the section's children visited.
  virtual bool processUIDescription(const Element&) { return false; }
  virtual bool processDataDescription(const Element&) { return false; }
  virtual bool processDependencyDescription(const Element&) { return false; }
  virtual bool processValidationDescription(const Element&) { return false; }

  // The data and validation of the description being walked; empty outside one.
  const std::optional<xmlParamTupleListDict>& currentData() const { return data_; }
  const std::optional<xmlFluidValidation>& currentValidation() const { return validation_; }

 private:
  bool processDescription(const Element& description);

  std::optional<xmlParamTupleListDict> data_;
  std::optional<xmlFluidValidation> validation_;
};

// The UI fields of one UI description, by ParamName.
struct FluidUIFields {
  Element description;
  std::map<std::string, Element> fields;
};

// Collects the parameter lists and the UI fields of a document; run() walks it. Inside UI
// descriptions any element but UIGroup, UIField, Action, UILayout and UITranslation is a
// ValueError that ends the walk.
class FLUIDDataCollector : public FLUIDProcessor {
 public:
  FLUIDDataCollector(std::optional<Element> root, std::string fileName,
                     std::shared_ptr<Logger> logger);

  // One view per data description that holds a ParamTupleList, in document order.
  const std::vector<xmlParamTupleListDict>& dataList() const { return dataList_; }
  // One entry per UI description, in the order they are reached.
  const std::vector<FluidUIFields>& uiList() const { return uiList_; }

 protected:
  bool processUIDescription(const Element& description) override;
  bool processDataDescription(const Element& description) override;
  bool processUnknownType(const Element& element) override;

 private:
  std::vector<xmlParamTupleListDict> dataList_;
  std::vector<FluidUIFields> uiList_;
  std::optional<std::size_t> currentUI_;  // index into uiList_
};

using FilePair = std::pair<std::string, std::string>;

// Where a pair of UI descriptions was compared: the files and FluidParent of the second.
struct UIDiffContext {
  FilePair files;
  std::string parent;
};

struct LevelDifference {
  std::string paramName;
  int first;
  int second;
};

// Compares two configuration documents and counts their differences. The reports go through
// the hooks below, which do nothing here (LogDiffer logs them); a different number of data or
// UI sections is logged as an error and counts one difference.
class Differ {
 public:
  // `logger` must not be null.
  explicit Differ(std::shared_ptr<Logger> logger);
  virtual ~Differ() = default;

  // Opens both files with openXML and compares them.
  int diff(const FilePair& fileNames);
  // Both roots must be of DiffFluidTypes, otherwise that is reported and counts one.
  int diffXML(const Element& root1, const Element& root2, const FilePair& fileNames);

  const std::shared_ptr<Logger>& logger() const { return logger_; }

 protected:
  // Reading the documents is the subclass's; here a UsageError.
  virtual std::pair<Element, Element> openXML(const FilePair& fileNames);

  virtual void reportUnknownTypes(const std::string&, const std::string&) {}
  // Around one comparison: the first root's tag and the files.
  virtual void reportStart(const std::string&, const FilePair&) {}
  virtual void reportEnd() {}
  // Around the common keys of the top-level parameter lists.
  virtual void reportCommonDataKeys(const std::string& /*path*/, std::size_t /*count*/) {}
  virtual void reportCommonDataKeysEnd() {}
  virtual void reportExtraDataKeys(const std::string& /*fileName*/,
                                   const std::vector<std::string>& /*sortedKeys*/) {}
  virtual void reportDifferentSimple(const std::string& /*path*/, const std::string& /*key*/,
                                     const Value&, const Value&) {}
  // A key whose value kinds differ; returns the number of differences to count (1 here).
  virtual int reportDifferentKinds(const std::string& path, const std::string& key,
                                   const std::string& kind1, const std::string& kind2,
                                   const FluidValue& value1, const FluidValue& value2);
  virtual void reportDifferentLength(const std::string& /*path*/, const Value&, const Value&) {}
  // Two lists of simple values of one length that differ.
  virtual void reportDifferentSimpleList(const std::string& /*path*/, const Value&,
                                         const Value&) {}
  virtual void reportNoData() {}
  virtual void reportExtraUIKeys(const std::string& /*fileName*/,
                                 const std::vector<std::string>& /*sortedNames*/,
                                 const UIDiffContext&) {}
  // The fields whose effective levelAttribute differs, at or above DefaultUILevel.
  virtual void reportLevels(const std::string& /*levelAttribute*/,
                            const std::vector<LevelDifference>&, const UIDiffContext&) {}

 private:
  int diffSections(const Element& root1, const Element& root2, const FilePair& fileNames);
  int diffData(const FluidValue& v1, const FluidValue& v2, const std::string& path,
               const FilePair& files);
  int diffDicts(const xmlParamTupleListDict& d1, const xmlParamTupleListDict& d2,
                const std::string& path, const FilePair& files);
  int diffCommon(const xmlParamTupleListDict& d1, const xmlParamTupleListDict& d2,
                 const std::vector<std::string>& common, const std::string& path,
                 const FilePair& files);
  int diffLists(const xmlParamValueListArray& l1, const xmlParamValueListArray& l2,
                const std::string& path, const FilePair& files);
  int diffUI(const std::map<std::string, Element>& ui1, const std::map<std::string, Element>& ui2,
             const UIDiffContext& context);

  std::shared_ptr<Logger> logger_;
};

// The differ whose reports are log lines.
class LogDiffer : public Differ {
 public:
  using Differ::Differ;

 protected:
  void reportUnknownTypes(const std::string& tag1, const std::string& tag2) override;
  void reportStart(const std::string& tag, const FilePair& files) override;
  void reportEnd() override;
  void reportCommonDataKeys(const std::string& path, std::size_t count) override;
  void reportCommonDataKeysEnd() override;
  void reportExtraDataKeys(const std::string& fileName,
                           const std::vector<std::string>& sortedKeys) override;
  void reportDifferentSimple(const std::string& path, const std::string& key, const Value& v1,
                             const Value& v2) override;
  int reportDifferentKinds(const std::string& path, const std::string& key,
                           const std::string& kind1, const std::string& kind2,
                           const FluidValue& value1, const FluidValue& value2) override;
  void reportDifferentLength(const std::string& path, const Value& l1, const Value& l2) override;
  void reportDifferentSimpleList(const std::string& path, const Value& l1,
                                 const Value& l2) override;
  void reportNoData() override;
  void reportExtraUIKeys(const std::string& fileName, const std::vector<std::string>& sortedNames,
                         const UIDiffContext& context) override;
  void reportLevels(const std::string& levelAttribute, const std::vector<LevelDifference>& levels,
                    const UIDiffContext& context) override;
};

}  // namespace zyn
