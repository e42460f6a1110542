// Parameter sets stored in the server's item store, as the role table and the database
// commands read them.
#pragma once

#include <optional>
#include <string>

#include "support/db/ZynIS2.h"
#include "support/xml/ZynFLUID.h"

namespace zyn::diag {

// A FLUID parameter dictionary whose get gives none instead of failing.
class xmlParamTupleListDictWrapper {
 public:
  explicit xmlParamTupleListDictWrapper(xmlParamTupleListDict dict) : dict_(std::move(dict)) {}
  // The plain value of the parameter, fallback when it is missing or does not read.
  Value get(const std::string& key, const Value& fallback = Value()) const;
  const xmlParamTupleListDict& dict() const { return dict_; }

 private:
  xmlParamTupleListDict dict_;
};

// The node at the "/"-separated path below root; none when a step fails.
IS2StructPtr resolvePath(const IS2StructPtr& root, const std::string& path);
// The XML text of the property at path (a text or an XML blob); none when it is missing.
std::optional<std::string> getXMLDataForPath(const IS2StructPtr& root, const std::string& path);
// The property at path, parsed as XML: none when it is missing or its document has no
// ParamTupleList; a root other than FLUIDDataDescription is a ValueError.
std::optional<xmlParamTupleListDictWrapper> getFLUIDDataForPath(const IS2StructPtr& root, const std::string& path);

}  // namespace zyn::diag
