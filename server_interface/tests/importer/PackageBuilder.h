// Resource packages for the importer's tests, written with the support library's MIME
// writer: one XML part per resource (a ResourcePackage document) and its data part.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/data/ZynMIME.h"
#include "support/xml/XMLUtil.h"

namespace importer_test {

namespace fs = std::filesystem;

// An aggregate, so the tests fill it by position: category, name, display name, groups, links,
// version, data, inner. Adding or moving a member shifts the values in the existing brace lists.
struct Res {
  std::string category, name, dn;
  std::vector<std::string> groups = {"g1"};
  std::vector<std::pair<std::string, std::string>> links = {};
  std::string version = "1.0.0.0";  // empty: no Version element
  std::string data = {};            // empty: no data part
  std::string inner = {};           // more children, as XML text
};

// Attribute values are escaped, but inner goes in as it stands before the closing tag, so it must
// be well-formed and use the ver and fluid prefixes declared here.
inline std::string ResourceXML(const Res& r) {
  const auto q = [](const std::string& s) { return zyn::AttrEscape(s); };
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                  "<ResourcePackage xmlns=\"file:///ResourcePackage.xsd\" xmlns:ver=\"file:///Version.xsd\" "
                  "xmlns:fluid=\"file:///Fluid.xsd\" Name=\"" + q(r.name) + "\" DisplayName=\"" + q(r.dn) +
                  "\" Category=\"" + q(r.category) + "\" ResourceSharingLevel=\"shared\"";
  // The path must match the part name WritePackage gives the data, the resource name plus ".dat".
  if (!r.data.empty()) x += " DataPath=\"file:///" + q(r.name) + ".dat\"";
  x += ">";
  for (const std::string& g : r.groups) x += "<ResourceSharingGroup Name=\"" + q(g) + "\"/>";
  for (const auto& [c, n] : r.links) x += "<ResourceLink CategoryId=\"" + q(c) + "\" ResourceName=\"" + q(n) + "\"/>";
  if (!r.version.empty()) {
    std::string v[4];
    size_t at = 0;
    // With no dot left, at moves to the end of the text and the remaining parts come out empty:
    // "1.2" gives "1", "2", "", "". Anything after a fourth dot is dropped.
    for (int i = 0; i < 4; ++i) {
      const size_t dot = r.version.find('.', at);
      v[i] = r.version.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
      at = dot == std::string::npos ? r.version.size() : dot + 1;
    }
    x += "<ver:Version Major=\"" + v[0] + "\" Minor=\"" + v[1] + "\" Patch=\"" + v[2] + "\" Build=\"" + v[3] + "\"/>";
  }
  return x + r.inner + "</ResourcePackage>";
}

// Parts are attached in the order of resources, each XML part directly before its data part.
inline void WritePackage(const fs::path& path, const std::vector<Res>& resources) {
  fs::create_directories(path.parent_path());
  zyn::Multipart mp;
  for (const Res& r : resources) {
    mp.attach(std::make_shared<zyn::SubPart>(ResourceXML(r), r.name + ".xml", "unknown/xml"));
    if (!r.data.empty()) mp.attach(std::make_shared<zyn::SubPart>(r.data, r.name + ".dat", "unknown/none"));
  }
  mp.saveAs(path.string());
}

// Binary mode keeps line ends as given, so ReadText can compare byte for byte.
inline void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Deletes what an earlier run left; asking twice for one name empties the first caller's folder.
inline fs::path FreshDir(const std::string& name) {
  const fs::path dir = fs::path(ZYN_TEST_OUTPUT_DIR) / "importer" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace importer_test
