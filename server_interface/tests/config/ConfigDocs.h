// Documents of the server's configuration vocabularies, written out for the tests.
#pragma once

#include <string>

namespace zyn_test::config {

// Builds configuration XML for the tests by joining strings: Str and Int each give one ParamTuple,
// callers add those together with +, and DataDoc or ViewDoc puts the result in a
// fluid:ParamTupleList under a ComponentData or ComponentView root. Nothing is escaped on the way,
// so names and values must already be valid attribute text, for example &quot; for a double quote.
// Hex and Unhex turn bytes into two lower-case digits each and back.
inline std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Takes two digits per step, so "4a6" gives the single byte 0x4a and the odd last digit is
// dropped. A pair such as "zz" makes std::stoi throw std::invalid_argument.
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

}  // namespace zyn_test::config
