// What the configuration tests share: documents of the server's vocabularies, the fake's
// scenario pieces and the record's session members.
#pragma once

#include <string>

#include "server_interface/tests/services_orb/ServicesFixture.h"

namespace zyn_test::config {

// Supplies the text pieces from which the configuration tests build scenarios and expected record
// lines. Str and Int make tuples, DataDoc and ViewDoc wrap them into documents, and CachedBlob,
// Item and Component turn documents and names into JSON fragments that a test pastes into its
// scenario. kSession holds the members that follow "op" in a recorded line, without braces or
// outer commas, so the caller adds those. Hex through ViewDoc carry the same names and namespace
// as in tests/config/ConfigDocs.h, so a source file can include one of the two headers, not both.
inline const char kSession[] =
    R"("session_id":"COMPONENT_DefaultStorageServer","display_case":"isUTFString","display_name":"zyndiag")";

inline std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string s;
  // The loop variable is unsigned because a negative char would index before the digit table; the
  // byte 0xc3 gives "c3".
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Undoes Hex, which is how a test gets a document back out of a recorded blob. An odd last digit
// is ignored, and an empty string gives an empty result.
inline std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A configuration document of the server: ComponentData, its FLUID data description.
inline std::string DataDoc(const std::string& tuples, const std::string& id = "ImpositionService") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<ComponentData xmlns=\"file:///ComponentData.xsd\" xmlns:fluid=\"file:///Fluid.xsd\""
         " xmlns:ver=\"file:///Version.xsd\" ComponentID=\"" +
         id +
         "\"><ver:Version Major=\"1\" Minor=\"0\" Patch=\"0\" Build=\"0\"/>"
         "<fluid:FLUIDDataDescription><fluid:ParamTupleList>" +
         tuples + "</fluid:ParamTupleList></fluid:FLUIDDataDescription></ComponentData>";
}

// The value is pasted in as it is, so &, < and double quotes must come already escaped;
// backslashes in paths need nothing in XML.
inline std::string Str(const std::string& name, const std::string& value) {
  return "<ParamTuple ParamName=\"" + name + "\"><ParamValue_String value=\"" + value +
         "\"/></ParamTuple>";
}

inline std::string Int(const std::string& name, int value) {
  return "<ParamTuple ParamName=\"" + name + "\"><ParamValue_Integer value=\"" + std::to_string(value) +
         "\"/></ParamTuple>";
}

// A component view: ComponentView, its FLUID description holding the defaults.
inline std::string ViewDoc(const std::string& tuples) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<ComponentView xmlns=\"file:///ComponentView.xsd\" xmlns:fluid=\"file:///Fluid.xsd\""
         " ComponentID=\"ImpositionService\"><fluid:FLUIDDescription><fluid:FLUIDUIDescription/>"
         "<fluid:FLUIDDataDescription><fluid:ParamTupleList>" +
         tuples + "</fluid:ParamTupleList></fluid:FLUIDDataDescription></fluid:FLUIDDescription></ComponentView>";
}

// Hex digits need no JSON escaping, so the quotes and backslashes of the XML cannot break the
// scenario: a document starting with "<?" starts as 3c3f.
inline std::string CachedBlob(const std::string& doc) { return R"({"cfg_data": {"isBlob": ")" + Hex(doc) + R"("}})"; }

// Items of the fake's location service.
inline std::string Item(int id, const std::string& name, const std::string& dict) {
  // Here dict is the inside of a JSON array, a comma-separated run of ["key", {value}] pairs
  // without the outer brackets. The name is not escaped.
  return R"({"id": )" + std::to_string(id) + R"(, "name": ")" + name + R"(", "parent": 3, "dict": [)" + dict + "]}";
}
inline std::string Component(int id, const std::string& name, int status) {
  // Component(1, "PDF_1", 2) gives an item whose NameKey is the string PDF_1 and whose StatusKey
  // is the integer 2.
  return Item(id, name,
              R"(["NameKey", {"isString": ")" + name + R"("}], ["StatusKey", {"isInteger": )" + std::to_string(status) +
                  "}]");
}

}  // namespace zyn_test::config
