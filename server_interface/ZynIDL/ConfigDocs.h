// The documents of the core server's configuration operations, without the ORB: views
// (plain XML or a MIME multipart message), the parameter list of a configuration, the
// system configuration document and the difference to the defaults.
#pragma once

#include <optional>
#include <string_view>

#include "support/core/Value.h"
#include "support/xml/XMLUtil.h"
#include "support/xml/ZynFLUID.h"

namespace ZynIDL::WrapCoreServer {

// A configuration: the dictionary view over the ParamTupleList of its document (changes
// through it change the document).
using ConfigDict = zyn::xmlParamTupleListDict;

// A configuration view blob as XML: a blob that begins with "MIME" must be a multipart
// message (zyn::MimeFormatError otherwise), whose first part's decoded payload is read.
// Binary XML goes through the installed converter.
zyn::Element ParseMimeXML(std::string_view blob);
// The dictionary over the view's FLUIDDataDescription/ParamTupleList; nothing without one.
std::optional<ConfigDict> ParseViewPTL(std::string_view blob);
// The ParamTupleList of the first FLUIDDataDescription (the element itself or below it)
// that holds one, in document order.
std::optional<zyn::Element> FindDataParamTupleList(const zyn::Element& element);
// The dictionary over FindDataParamTupleList of the document; nothing without one.
std::optional<ConfigDict> ConfigOf(const zyn::Element& document);

// A new ComponentData document (default namespace "file:///ComponentData.xsd", ComponentID
// "System", version 65535.65535.65535.65535 first) holding a copy of the element that holds
// the dictionary's list (the list itself when it is a root), with the namespaces it uses.
zyn::Element SystemConfigurationDocument(const ConfigDict& config);

// Key -> current value of every key of the defaults whose current value differs (plain
// values compared); keys only in the current configuration are not reported.
zyn::Dict ConfigurationDiff(const ConfigDict& current, const ConfigDict& defaults);

}  // namespace ZynIDL::WrapCoreServer
