// The working view of one job ticket (root `JobDescription`): its flow operations and their
// settings, the flow graph, administration fields and versions, media data and embedded
// resources, written back in the ticket's attribute order. Element names match by local
// name. The document is the XML layer's (support/xml/XMLUtil.h); the model and the views it
// hands out edit it in place and belong to one thread at a time. Broken invariants of a
// ticket are zyn::Error kinds naming the offending value; nothing partial is returned.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/core/Value.h"
#include "support/data/ZynDataGraph.h"
#include "support/xml/XMLUtil.h"
#include "support/xml/ZynFLUID.h"

namespace zyn {
class Logger;
}

namespace ZynJobDescription {

using zyn::Element;
using Settings = zyn::xmlParamTupleListDict;

// The writer's layout of a ticket: for the listed elements their attributes first in the
// listed order (one per line where marked), the others alphabetically.
const zyn::AttributeSorter& AttributeOrderMap();

// The settings view of an operation element: the dictionary over
// FOperationSettings/fluid:FLUIDDataDescription/ParamTupleList, nothing without
// FOperationSettings; KeyError when FOperationSettings lacks the list.
std::optional<Settings> GetOperationSettings(const Element& operation);

class ZynFOperation {
 public:
  explicit ZynFOperation(Element element);

  const Element& element() const { return element_; }
  const std::string& OperationID() const { return operationID_; }  // the kind: "output", ...
  const std::string& FOperationID() const { return fOperationID_; }  // unique in the ticket
  const std::string& FTPGroupRef() const { return fTPGroupRef_; }
  const std::string& FSignatureID() const { return fSignatureID_; }

  // Built on first use; null when the operation has no settings. Changing it changes the
  // document. The pointer lives as long as this operation.
  Settings* getSettings();
  zyn::Value getEngineType();  // "EP_EngineType", none when absent
  zyn::Value getDeviceName();  // "EP_DeviceName"
  bool isDigitalPress();       // the engine type is "DP"
  bool isSignAndDisplay();     // "EP_SDType" is the text "True"
  zyn::Dict EPMap();           // every setting whose key begins with "EP_"
  std::vector<Element> getWunList() const;
  std::vector<Element> elemsOfType(std::string_view name) const;
  std::string str() const;  // "<FOperation output-op_3>"

 private:
  Element element_;
  std::string operationID_, fOperationID_, fTPGroupRef_, fSignatureID_;
  bool settingsRead_ = false;
  std::optional<Settings> settings_;
};

struct MediaData {
  bool ByName = false;
  std::optional<std::string> Name;  // the medium's id, by name only
  zyn::Value Type, Substrate, Thickness;
  bool Sheet = true;  // false for a roll
  double Width = 0, Height = 0;
  bool Polarity = true;  // positive
  bool DoubleSided = false;
  // "MediaData[ByName=m1|plate|alu|Sheet|100.0x200.0|0.3|POS|SS]"
  std::string str() const;
};

// Media data of an output operation; nothing when it has no settings. ValueError for
// another media category, KeyError for a missing media property.
std::optional<MediaData> GetMediaDataFromOperation(ZynFOperation& operation);

// A run-list position: (document number - 1, page), or both nothing for a blank page.
using RunListEntry = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;

class ZynJobDescription {
 public:
  // ValueError when two FOperations share one FOperationID; KeyError without
  // FlowDescription/FOperationList.
  explicit ZynJobDescription(Element root);
  // Stored description data (XML text, binary XML, or data for the installation's decoder),
  // read by XMLFromData.
  static ZynJobDescription FromData(std::string_view bytes);
  static ZynJobDescription Open(const std::string& fileName);

  Element& xml() { return xml_; }
  const Element& xml() const { return xml_; }
  // What the XML layer's XPath finds below the root.
  zyn::XMLItem operator[](std::string_view xpath) const;

  std::string asData() const;  // written with AttributeOrderMap
  // With an encoder the file receives the encoder's result for asData.
  void saveAs(const std::string& fileName,
              const std::function<std::string(std::string_view)>& encoder = {}) const;

  std::array<std::int64_t, 4> version() const;  // Major, Minor, Patch, Build of Version
  void setVersion(const std::array<std::int64_t, 4>& version);
  std::string versionStr() const;
  // The four parts of a dotted text, set as they are (ValueError without four parts).
  void upgrade(std::string_view version = "4.0.0.0");

  std::optional<std::string> getJobDescType() const;
  std::optional<std::string> getOrdernumber() const;  // Administration/JobInfo
  void setOrdernumber(std::string_view number);
  // Only for "JTManual" tickets (ValueError otherwise).
  std::optional<std::string> getJobname() const;
  void setJobname(std::string_view name);

  // ---- operations and groups ----
  // In document order; with an id only those of that OperationID.
  std::vector<ZynFOperation*> getOperations(std::optional<std::string_view> operationID = {});
  std::vector<Element> getTPGroups() const;
  std::vector<ZynFOperation*> getOperationsForTPGroup(const Element& group);
  std::map<std::string, Settings*> getOperationSettingsForTPGroup(const Element& group);
  ZynFOperation& getOperationForFOperationID(std::string_view id);  // KeyError when unknown
  std::vector<ZynFOperation*> getOperationsForFOperationID(std::string_view id);
  std::vector<ZynFOperation*> getOperationsForOperationID(std::string_view operationID);
  Settings* getOperationSettingsForOperation(std::string_view operationID);
  std::vector<ZynFOperation*> getOperationSettingsListForOperation(std::string_view operationID);
  std::vector<ZynFOperation*> getOperationSettingsListForOperation(
      const std::function<void(ZynJobDescription&, std::vector<ZynFOperation*>&)>& fill);

  // FlowDescription/FlowEdgeList, LeftOpID -> RightOpID; built once.
  const zyn::Graph& getGraph();
  std::vector<ZynFOperation*> getPrevOperations(const ZynFOperation& operation);
  std::vector<ZynFOperation*> getNextOperations(const ZynFOperation& operation);
  // Back through the previous operations of the same group; ValueError on a cycle.
  ZynFOperation& getFirstOperation(ZynFOperation& operation);

  void applyActionForOperation(std::string_view groupSignature, std::string_view actionId);
  void applyParamSetUpdate(zyn::Logger& logger, std::string_view sharingGroup,
                           const zyn::Dict& params);
  void UpdateFilePaths(const std::function<std::string(const std::string&)>& newPath);
  void renameTP(std::string_view from, std::string_view to);  // no effect

  // ---- products and resources ----
  std::vector<Element> getProducts() const;
  Element getProduct() const;  // KeyError without products
  std::vector<Element> getProductParts(const Element& product) const;
  std::vector<Element> getParts() const;
  std::optional<Element> findProduct() const;
  std::optional<Element> findWunResource(std::string_view id) const;
  std::optional<Element> findPropertySet(std::string_view id) const;
  // Nothing without the settings of the "runlist" operation; ValueError when a value does
  // not name a page or the positions are not 0..n-1.
  std::optional<std::vector<RunListEntry>> findRunListMapping();
  std::optional<Element> findLayout();  // "Layout_BIN" of "impose", nothing when absent
  Element findAXI();                    // "AXI_Object" of "impose", KeyError when absent
  // FSignatureID -> media data of every "output" operation (ValueError for an empty id).
  std::map<std::string, MediaData> getMediaDataMap();

  // The names decoded from binary OriginalName attributes; the document is not changed.
  std::vector<std::string> RevertOriginalName(zyn::Logger& logger) const;

 private:
  Element xml_;
  std::vector<std::unique_ptr<ZynFOperation>> operations_;
  std::map<std::string, ZynFOperation*, std::less<>> byFOperationID_;
  std::optional<zyn::Graph> graph_;
};

// FOperationID -> setting -> (first value, second value) of the settings that differ.
// ValueError unless both tickets have the same operations in the same order.
using DiffResult = std::map<std::string, std::map<std::string, std::pair<zyn::Value, zyn::Value>>>;
DiffResult Diff(ZynJobDescription& a, ZynJobDescription& b);

// Decodes every binary OriginalName of the tree with the code page "cp" + its Encoding;
// an Encoding that is not the number of a code page the converter knows is skipped with a
// warning. Returns the decoded names in document order and changes nothing.
std::vector<std::string> ApplyRevertOriginalName(const Element& element, zyn::Logger& logger);

}  // namespace ZynJobDescription
