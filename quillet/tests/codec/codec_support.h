// Fixtures for the codec tests: byte builders for record streams written by hand from the
// format, small trees, and a name-aware tree comparison.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "codec_records.h"
#include "module/TN_XMLConvert.h"
#include "psio/TNPSStream.h"
#include "xml/TN_XMLBasedObject.h"
#include "xml/TN_XMLNameSpaceMgr.h"
#include "xml/TN_XMLTextWriter.h"

namespace codec_test {

inline std::string Deflate(std::string_view bytes) {
  uLongf n = compressBound(bytes.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n,
            reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 5);
  out.resize(n);
  return out;
}
inline std::string Inflate(std::string_view bytes) {
  std::string out(1 << 20, '\0');
  uLongf n = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                 reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()) != Z_OK)
    return "<inflate failed>";
  out.resize(n);
  return out;
}
inline std::string Compressed(std::string_view records) {
  return std::string("TARNXMLBINZIP\x02\x00", 15) + Deflate(records);
}

// The namespaces the tests use: two registered vocabularies and one met only as a default
// namespace (no prefix).
inline TN_XMLNameSpaceEntry* Ver() {
  static TN_XMLNameSpaceEntry* e = TN_XMLNameSpaceMgr::instance().registerNameSpace("rev", u"Revision.xsd");
  return e;
}
inline TN_XMLNameSpaceEntry* Tst() {
  static TN_XMLNameSpaceEntry* e = TN_XMLNameSpaceMgr::instance().registerNameSpace("tst", u"CodecTest.xsd");
  return e;
}
inline TN_XMLNameSpaceEntry* NoPrefix() {
  static TN_XMLNameSpaceEntry* e =
      TN_XMLNameSpaceMgr::instance().defaultFor(XMLPD_URI(TN_URL::Parse(u"http://example.org/np")));
  return e;
}

inline TN_XMLQName Q(const TN_XMLNameSpaceEntry* ns, const char* local) {
  return TN_XMLQName(ns, TNPSAtom(local));
}

inline TN_XMLBasedObject_DOM* Add(TN_XMLBasedObject* parent, const TN_XMLQName& name) {
  auto* e = new TN_XMLBasedObject_DOM(name);
  parent->xboAddChild(e);
  return e;
}

struct TreeDeleter {
  void operator()(TN_XMLBasedObject* e) const { TN_XMLBasedObject::DeleteTree(e); }
};
using Tree = std::unique_ptr<TN_XMLBasedObject, TreeDeleter>;

inline Tree Parse(std::string_view bytes) {
  return Tree(XMLParseFromString(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                 TN_XMLBasedObject::ClassName()));
}

inline std::string Text(const TN_XMLBasedObject& root, uint32_t mode = 0) {
  std::string out;
  XMLSaveToString(root, out, mode);
  return out;
}

inline std::string Convert(std::string_view in) {
  std::string out;
  XMLConvertFromBinary(in.data(), in.size(), out);
  return out;
}

// Same names (namespaces included) everywhere, same attribute names, and equal content.
inline bool SameTree(const TN_XMLBasedObject& a, const TN_XMLBasedObject& b) {
  std::vector<std::pair<const TN_XMLBasedObject*, const TN_XMLBasedObject*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x->Name() != y->Name() || x->xboGetChildCount() != y->xboGetChildCount()) return false;
    std::vector<TN_XMLQName> nx, ny;
    x->xboGetAttributeNames(nx);
    y->xboGetAttributeNames(ny);
    if (nx.size() != ny.size()) return false;
    for (const TN_XMLQName& n : nx)
      if (y->xboGetAttribute(n) == nullptr) return false;
    for (uint32_t i = 0; i < x->xboGetChildCount(); ++i)
      work.push_back({x->xboGetChild(i), y->xboGetChild(i)});
  }
  return a.xboIsEqual(b);
}

// Every document parses with an independent, namespace-aware parser (one interpreter run
// for all), which refuses a repeated attribute and an undeclared prefix.
inline bool WellFormed(const std::vector<std::string>& documents, const std::string& name) {
  std::string files;
  for (size_t i = 0; i < documents.size(); ++i) {
    std::string path = std::string(ZYN_TEST_OUTPUT_DIR) + "/" + name + std::to_string(i) + ".xml";
    std::ofstream(path, std::ios::binary) << documents[i];
    files += " '" + path + "'";
  }
  std::string cmd =
      "python3 -c \"import sys, xml.dom.minidom\nfor f in sys.argv[1:]: xml.dom.minidom.parse(f)\"" +
      files + " 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// A start tag of the text: its name and its declarations and attributes as written, as a
// set, so that expectations do not depend on the order of attributes.
struct StartTag {
  std::string name;
  std::set<std::string> items;
  bool operator==(const StartTag& o) const { return name == o.name && items == o.items; }
};
inline std::ostream& operator<<(std::ostream& out, const StartTag& tag) {
  out << "<" << tag.name;
  for (const std::string& item : tag.items) out << " " << item;
  return out << ">";
}
inline std::vector<StartTag> StartTags(const std::string& text) {
  static const std::regex tagPattern(R"(<([^\s/>!?]+)((?:\s+[^\s=]+="[^"]*")*)\s*/?>)");
  static const std::regex itemPattern(R"([^\s=]+="[^"]*")");
  std::vector<StartTag> tags;
  for (std::sregex_iterator t(text.begin(), text.end(), tagPattern), end; t != end; ++t) {
    StartTag tag{(*t)[1], {}};
    const std::string items = (*t)[2];
    for (std::sregex_iterator i(items.begin(), items.end(), itemPattern); i != end; ++i)
      tag.items.insert(i->str());
    tags.push_back(tag);
  }
  return tags;
}

// Drives a text writer directly; the bytes it wrote.
struct WriterProbe {
  TNPS_StringOutputStream stream{1024, 1024};
  TNPS_UTF8OutputWriter chars{&stream, false};
  TN_XMLTextWriter writer;
  explicit WriterProbe(uint32_t mode = 0) : writer(chars, false, mode, false) {}
  std::string Bytes() {
    chars.Flush();
    return std::string(stream.View());
  }
};

}  // namespace codec_test
