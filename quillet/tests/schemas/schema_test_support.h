// Drivers for the schema classes: a text recorder in the writer's shape (prefixed element
// names, attribute names relative to their element, one tag per line, reals with six
// decimals) and builders of elements through the class registry.
#pragma once

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "../xml_model/xml_model_support.h"
#include "psio/TNPSBinDataReader.h"
#include "psio/TNPSBinDataWriter.h"
#include "psio/TNPSStream.h"
#include "schemas/TN_SchemaEngine.h"
#include "xml/TN_XMLBasedObject.h"
#include "xml/TN_XMLClassRegistry.h"
#include "xml/TN_XMLNameSpaceMgr.h"

namespace schema_test {

inline std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

class TextRecorder : public TN_XMLTextOutput {
 public:
  std::string out;

  void WriteStartTag(const TN_XMLBasedObject& e) override {
    open_.push_back(&e);
    out += "<" + e.Name().GetText(nullptr);
  }
  void WriteAttribute(const TN_XMLQName& name, const XMLPD_Base& value) override {
    out += " " + name.GetText(open_.empty() ? nullptr : open_.back()->Name().ns) + "=\"";
    value.WriteXML(*this);
    out += "\"";
  }
  void EndStartTag(const TN_XMLBasedObject&, uint32_t n) override {
    out += n == 0 ? "/>\n" : ">\n";
    if (n == 0) open_.pop_back();
  }
  void WriteEndTag(const TN_XMLBasedObject& e, uint32_t n) override {
    if (n == 0) return;
    out += "</" + e.Name().GetText(nullptr) + ">\n";
    open_.pop_back();
  }
  void WriteText(std::u16string_view t) override { out += Narrow(t) + "\n"; }
  void WriteCDATA(std::u16string_view t) override { out += "<![CDATA[" + Narrow(t) + "]]>\n"; }
  void WriteRaw(std::string_view s) override { out += s; }
  void WriteEscaped(std::string_view s) override { out += s; }
  void WriteEscaped(std::u16string_view s) override { out += Narrow(s); }
  void WriteDouble(double v, bool blank) override {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%.6f", blank ? " " : "", v);
    out += buf;
  }
  void WriteBinaryValue(const uint8_t* bytes, size_t n) override {
    out += std::to_string(n) + " <" + std::to_string(n) + " bytes>";
    (void)bytes;
  }

 private:
  std::vector<const TN_XMLBasedObject*> open_;
};

// Binary records and hand-built attribute lists as the element-model tests drive them.
using xmlm_test::Attributes;
using xmlm_test::BinRecorder;
using xmlm_test::BinSource;
using xmlm_test::kEnd;

inline TN_XMLQName Q(const char* text) {
  return TN_XMLNameSpaceMgr::instance().qualifiedName(text);
}

inline std::string Xml(const TN_XMLBasedObject& e) {
  TextRecorder r;
  e.xboWriteXML(r);
  return r.out;
}

inline std::string ValueText(const XMLPD_Base& v) {
  TextRecorder r;
  v.WriteXML(r);
  return r.out;
}

// The text of an attribute's value, "<absent>" when it has none.
inline std::string AttributeText(const TN_XMLBasedObject& e, const TN_XMLQName& name) {
  const XMLPD_Base* v = e.xboGetAttribute(name);
  return v ? ValueText(*v) : "<absent>";
}

// Builds `element` from start-tag attributes through its class's XML factory, as the
// text reader does; `nameSpaces` lists the prefixes the attributes may use.
template <class C>
std::unique_ptr<C> FromAttributes(const Attributes& list,
                                  std::initializer_list<const TN_XMLNameSpaceEntry*> nameSpaces) {
  TN_XMLDocNameSpaceMgr doc;
  for (const TN_XMLNameSpaceEntry* e : nameSpaces) doc.addPrefix(e->prefix, e->uri);
  return std::unique_ptr<C>(
      static_cast<C*>(C::CreateFromXML(C::ClassName(), TN_XMLSAXAttributes{list, doc})));
}

}  // namespace schema_test

namespace schema_test {

// Pointers, not strings: the many literal lists of the tests stay cheap to compile.
using AttributeItems = std::initializer_list<std::pair<const char16_t*, const char16_t*>>;

// Builds one element the way the text reader does: its registered factory (a generic
// element when none) with the start tag's attributes, then its children in order. The
// prefixes of the library's vocabularies and "tst" are declared. The caller owns the result.
inline TN_XMLBasedObject* E(const char* name, AttributeItems attributes = {},
                            std::vector<TN_XMLBasedObject*> children = {}) {
  TN_XMLDocNameSpaceMgr doc;
  for (const char* prefix : {"fluid", "ver", "tst", "CPROD", "lyt", "tnac", "tnop", "tpcl", "tpgr",
                             "ttd", "tnjd", "RMD"}) {
    const TN_XMLQName probe = Q((std::string(prefix) + ":x").c_str());
    doc.addPrefix(probe.ns->prefix, probe.ns->uri);
  }
  Attributes list(attributes.begin(), attributes.end());
  const TN_XMLQName qname = Q(name);
  TN_XMLFactory factory = TN_XMLClassRegistry::Instance().FindXMLFactory(qname);
  TN_XMLSAXAttributes sax{list, doc};
  TN_XMLBasedObject* e = factory ? factory(qname, sax) : new TN_XMLBasedObject_DOM(qname, sax);
  for (TN_XMLBasedObject* child : children) e->xboAddChild(child);
  return e;
}

inline std::unique_ptr<TN_XMLBasedObject> Root(TN_XMLBasedObject* e) {
  return std::unique_ptr<TN_XMLBasedObject>(e);
}

// The recorder's text of an element with a separate end tag, and of an empty element.
inline std::string Open(std::string_view name, std::string_view attributes = "") {
  std::string out = "<";
  out.append(name).append(attributes).append(">\n</").append(name).append(">\n");
  return out;
}
inline std::string Empty(std::string_view name, std::string_view attributes = "") {
  std::string out = "<";
  out.append(name).append(attributes).append("/>\n");
  return out;
}

inline std::vector<std::string> ChildNames(const TN_XMLBasedObject& e) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < e.xboGetChildCount(); ++i)
    out.push_back(e.xboGetChild(i)->Name().GetText(nullptr));
  return out;
}

inline std::vector<std::string> Names(const TN_XMLBasedObject& e) {
  std::vector<TN_XMLQName> names;
  e.xboGetAttributeNames(names);
  std::vector<std::string> out;
  for (const TN_XMLQName& n : names) out.push_back(n.GetText(nullptr));
  return out;
}

// True when xboCheckRequired throws the integer 0.
inline bool CheckFails(const TN_XMLBasedObject& e) {
  try {
    e.xboCheckRequired();
  } catch (int code) {
    return code == 0;
  }
  return false;
}

// Each name has both factories and builds an object of a schema class under that name.
template <size_t N>
void ExpectOwnClasses(const char* const (&names)[N]) {
  for (const char* name : names) {
    const TN_XMLQName q = Q(name);
    ASSERT_NE(TN_XMLClassRegistry::Instance().FindXMLFactory(q), nullptr) << name;
    ASSERT_NE(TN_XMLClassRegistry::Instance().FindBinaryFactory(q), nullptr) << name;
    auto e = Root(E(name));
    EXPECT_EQ(e->xboGetClassName(), q) << name;
    EXPECT_NE(dynamic_cast<TN_SchemaObject*>(e.get()), nullptr) << name;
  }
}

}  // namespace schema_test

#include "schemas/QuilletSchemaFamilies.h"
#include "schemas/fluid/fluid_Classes.h"
#include "schemas/tst/tst_Classes.h"
#include "schemas/ver/ver_Classes.h"

namespace schema_test {

// The library's vocabularies in their start-up order, then the test vocabulary; once.
inline void RegisterAll() {
  static const bool done = [] {
    TN_XMLStartUp(QuilletSchemaFamilies());
    tst_RegisterFamily();
    return true;
  }();
  (void)done;
}

}  // namespace schema_test
