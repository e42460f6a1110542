// ToBinary of XML text and FromBinary of binary XML take paths without the element tree for
// generic content: they must give the bytes, the status and the traces of the conversion
// through the tree for every input. Both run in one process on the same input, after one
// conversion through the tree has entered the input's namespaces into the registry, so that
// both see the same registry.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec_documents.h"
#include "codec_records.h"
#include "module/TN_XMLConvert.h"
#include "psio/TNPSBinDataIO.h"
#include "psio/TNPSBinDataWriter.h"
#include "psio/TNPSStream.h"
#include "quillet/quillet.h"
#include "runtime/TNKTracer.h"
#include "xml/TN_XMLBasedObject.h"
#include "xml/TN_XMLBinFormat.h"

namespace {

// Every trace of a conversion, by level and text (sites may lie elsewhere).
class TraceRecorder : public TNK::Tracer {
 public:
  TraceRecorder() {
    levelMask = -1;
    installed_ = TNK::TracerList::Instance().Add("system", this);
  }
  ~TraceRecorder() override {
    if (installed_) TNK::TracerList::Instance().Remove("system");
  }
  void trace(int32_t level, const std::string& message, int32_t, const char*) override {
    traces += std::to_string(level) + " " + message + "\n";
  }
  bool Installed() const { return installed_; }
  std::string traces;

 private:
  bool installed_;
};

struct Outcome {
  bool ok;
  std::string bytes;
  std::string traces;
};

Outcome ConvertBoth(const std::string& input, uint32_t mode, bool tree) {
  TraceRecorder recorder;
  EXPECT_TRUE(recorder.Installed());
  TNPS_StringOutputStream out(kOutputStart, kOutputStep);
  const bool ok = tree ? XMLConvertThroughTree(input.data(), input.size(), out, mode)
                       : XMLConvert(input.data(), input.size(), out, mode);
  return {ok, std::string(out.View()), std::move(recorder.traces)};
}

constexpr uint32_t kToBinaryModes[] = {SAVE_BINARY | SAVE_COMPRESSED, SAVE_BINARY};
constexpr uint32_t kToTextModes[] = {0, SAVE_TEN_DECIMALS};
constexpr uint32_t kToText[] = {0};

// Empty when both paths agree, else what differs.
template <size_t N = 2>
std::string Differences(const std::string& input, const uint32_t (&modes)[N] = kToBinaryModes) {
  initQuillet();  // the typed vocabularies register with the module
  std::string report;
  for (uint32_t mode : modes) {
    ConvertBoth(input, mode, true);
    const Outcome tree = ConvertBoth(input, mode, true);
    const Outcome direct = ConvertBoth(input, mode, false);
    if (tree.traces != direct.traces)
      report += "mode " + std::to_string(mode) + ": traces differ:\n" + tree.traces.substr(0, 2000) +
                "--- direct:\n" + direct.traces.substr(0, 2000);
    if (tree.ok == direct.ok && tree.bytes == direct.bytes) continue;
    size_t at = 0;
    while (at < tree.bytes.size() && at < direct.bytes.size() && tree.bytes[at] == direct.bytes[at]) ++at;
    report += "mode " + std::to_string(mode) + ": tree " + (tree.ok ? "ok" : tree.bytes) + " (" +
              std::to_string(tree.bytes.size()) + " bytes), direct " +
              (direct.ok ? "ok" : direct.bytes) + " (" + std::to_string(direct.bytes.size()) +
              " bytes), first difference at " + std::to_string(at) + "\n";
  }
  return report;
}

// Random documents: namespaces declared, redeclared and left at every level, prefixes that
// collide with the writer's own (ns1, none), attributes of one local name in several
// namespaces, texts with references and CDATA around children, and elements of the FLUID
// vocabulary (typed) with generic content inside and around them.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string Document() {
    out_.clear();
    if (Below(2)) out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::vector<std::string> prefixes;
    Element(0, prefixes, 2 + Below(6));
    return out_;
  }

 private:
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  std::string Uri() {
    // URIs of their own: a prefix or a URI another test registers first would change what
    // that test's documents read in this process.
    static const char* const kUris[] = {
        "http://direct-a.example/x", "http://direct-b.example/y", "HTTP://DIRECT-A.EXAMPLE/x",
        "http://direct-c.example:80/z", "urn:direct-not-a-url", "cid:direct-part1",
        "ftp://direct-d.example/w", "http://direct-e.example/v#frag", "direct/relative/path"};
    if (Below(6) == 0) return "http://direct-n" + std::to_string(Below(40)) + ".example/";
    return kUris[Below(sizeof kUris / sizeof *kUris)];
  }

  std::string Value() {
    static const char* const kValues[] = {
        "", "abc", "  spaced out  ", "&amp;&lt;&gt;&quot;&apos;", "&#x1F600; smile", "&#xE9;t&#xE9;",
        "tab&#9;line&#10;end", "12", "-3.25", "true", "2024-02-29", "2023-05-01T10:20:30+02:00",
        "1 2 3 4", "3 AQID", "file:///x.icc", "\xE4\xB8\xAD\xE6\x96\x87", "x\r\ny"};
    return kValues[Below(sizeof kValues / sizeof *kValues)];
  }

  void Text() {
    switch (Below(7)) {
      case 0: out_ += "  some text "; break;
      case 1: out_ += "\n    "; break;
      case 2: out_ += "<![CDATA[ <raw> & ]]>"; break;
      case 3: out_ += "a&amp;b&#x10348;"; break;
      case 4: out_ += "<!-- note -->"; break;
      case 5: out_ += "<?pi data?>"; break;
      default: break;
    }
  }

  std::string Local() {
    static const char* const kLocals[] = {"a", "b", "c", "item", "x.y", "v-2", "Job"};
    return kLocals[Below(sizeof kLocals / sizeof *kLocals)];
  }

  void Typed(std::vector<std::string>& prefixes) {
    static const char* const kValues[] = {
        "<ParamValue_Integer value=\"-42\"/>", "<ParamValue_Real value=\"2.5\"/>",
        "<ParamValue_Boolean value=\"true\"/>", "<ParamValue_String value=\"Gr&#xFC;n\"/>",
        "<ParamValue_AnsiString value=\"code-7\"/>", "<ParamValue_Date value=\"2024-01-31\"/>",
        "<ParamValue_DateTime value=\"2023-04-15T12:30:05\"/>",
        "<ParamValue_XYPair value=\"10 20.5\"/>", "<ParamValue_Binary value=\"3 AQID\"/>",
        "<ParamValue_URI value=\"file:///p.icc\"/>", "<ParamValue_Integer/>"};
    const char* value = kValues[Below(sizeof kValues / sizeof *kValues)];
    switch (Below(4)) {
      case 0:
        out_ += "<ParamTupleList xmlns=\"file:///Fluid.xsd\"><ParamTuple ParamName=\"A\">";
        out_ += value;
        if (Below(2)) {
          std::vector<std::string> inner = prefixes;
          Element(1, inner, 1);
        }
        out_ += "</ParamTuple></ParamTupleList>";
        break;
      case 1:
        out_ += "<df:ParamTuple xmlns:df=\"file:///Fluid.xsd\" ParamName=\"B\" other=\"o\"><df:";
        out_ += value + 1;
        out_ += "</df:ParamTuple>";
        break;
      case 2:
        out_ += "<Version xmlns=\"file:///Fluid.xsd\" Major=\"3\" Minor=\"1\"/>";
        break;
      default:
        out_ += "<ParamTuple xmlns=\"file:///Fluid.xsd\" ParamName=\"C\">";
        out_ += value;
        out_ += "text inside</ParamTuple>";
    }
  }

  void Element(int depth, std::vector<std::string>& prefixes, uint32_t children) {
    const size_t inScope = prefixes.size();
    std::string attributes;
    // Declarations first, so that the element's own name may use them.
    if (Below(3) == 0) attributes += Below(4) ? " xmlns=\"" + Uri() + "\"" : " xmlns=\"\"";
    for (uint32_t n = Below(3); n > 0; --n) {
      // ns1, none and none1 are names the writers make up; they keep one URI each.
      static const char* const kPrefixes[] = {"dp", "dq", "dr", "ns1", "none", "none1"};
      const std::string p = kPrefixes[Below(sizeof kPrefixes / sizeof *kPrefixes)];
      if (attributes.find(" xmlns:" + p + "=") != std::string::npos) continue;
      const std::string uri = p == "ns1"     ? "http://direct-ns1.example/"
                              : p == "none"  ? "http://z.example/"
                              : p == "none1" ? "http://direct-none1.example/"
                                             : Uri();
      attributes += " xmlns:" + p + "=\"" + uri + "\"";
      prefixes.push_back(p);
    }
    std::string name = Local();
    if (!prefixes.empty() && Below(2)) name = prefixes[Below(static_cast<uint32_t>(prefixes.size()))] + ":" + name;
    else if (Below(12) == 0) name = "undeclared:" + name;
    std::vector<std::string> used;
    for (uint32_t n = Below(6); n > 0; --n) {
      std::string a = Local();
      const uint32_t kind = Below(5);
      if (kind == 0 && !prefixes.empty()) a = prefixes[Below(static_cast<uint32_t>(prefixes.size()))] + ":" + a;
      else if (kind == 1) a = "undeclared:" + a;
      else if (kind == 2) a = "xmlnsish" + a;
      bool repeated = false;
      for (const std::string& u : used) repeated = repeated || u == a;
      if (repeated) continue;
      used.push_back(a);
      attributes += " " + a + "=\"" + Value() + "\"";
    }
    out_ += "<" + name + attributes;
    if (children == 0 && Below(2)) {
      out_ += "/>";
    } else {
      out_ += ">";
      for (uint32_t i = 0; i < children; ++i) {
        Text();
        if (Below(10) == 0)
          Typed(prefixes);
        else
          Element(depth + 1, prefixes, depth > 4 ? 0 : Below(3));
      }
      Text();
      out_ += "</" + name + ">";
    }
    prefixes.resize(inScope);
  }

  std::mt19937 rng_;
  std::string out_;
};

TEST(DirectToBinary, RandomDocumentsGiveTheTreesBytes) {
  int converted = 0;
  const int kDocuments = 150;
  for (int i = 0; i < kDocuments; ++i) {
    const std::string doc = Generator(static_cast<uint32_t>(i)).Document();
    EXPECT_EQ(Differences(doc), "") << doc;
    std::string out;
    converted += XMLConvertToBinary(doc.data(), doc.size(), out) ? 1 : 0;
  }
  // Most documents must convert, or the comparison shows little.
  EXPECT_GT(converted, kDocuments * 3 / 4);
}

TEST(DirectToBinary, GeneratedDocumentKindsGiveTheTreesBytes) {
  for (codec_docs::Kind kind : codec_docs::kKinds) {
    std::string text = codec_docs::Generate(kind, 300000);
    if (codec_docs::IsBinary(kind)) {
      std::string back;
      ASSERT_TRUE(XMLConvertFromBinary(text.data(), text.size(), back)) << back;
      text = back;
    }
    EXPECT_EQ(Differences(text), "") << codec_docs::KindName(kind);
  }
}

std::string Repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(DirectToBinary, EdgesAndFailuresGiveTheTreesBytesAndMessages) {
  std::string manyNamespaces = "<a>";
  for (int i = 0; i < 5000; ++i)
    manyNamespaces += "<b xmlns='http://many" + std::to_string(i) + ".example/'/>";
  manyNamespaces += "</a>";
  std::string manyPrefixes = "<a";
  for (int i = 0; i < 300; ++i)
    manyPrefixes += " xmlns:m" + std::to_string(i) + "='http://mp" + std::to_string(i % 150) + ".example/'" +
                    " m" + std::to_string(i) + ":v='" + std::to_string(i) + "'";
  manyPrefixes += "><m7:c m9:w='1' m299:w='2'/></a>";
  // Values whose record lengths lie around where a length takes one more byte.
  std::string lengths = "<a>";
  for (size_t n : {123, 124, 125, 126, 16379, 16380, 16381, 16382, 16383})
    lengths += "<b v='" + std::string(n, 'x') + "' w='" + Repeat("\xC3\xA9", n / 2) + "'>" +
               std::string(n, 't') + "</b>";
  lengths += "</a>";
  const std::string cases[] = {
      "",
      "   ",
      "hello",
      "<a><b></a>",
      "<a x='1' x='2'/>",
      "<a/><b/>",
      "<a/>text",
      "TARNXMLBI",
      "TARNXMLBIN",
      "TARNXMLBINZ",
      std::string("TARNXMLBIN\x03\x00<a/>", 15),
      std::string("TARNXMLBINZIP\x01\x00<a/>", 18),
      "<?xml version='1.0'?><!DOCTYPE a SYSTEM 'http://127.0.0.1:1/a.dtd'><a/>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM 'file:///etc/hostname'>]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY e 'x'>]><a>" + Repeat("&e;", 300) + "</a>",
      "<!DOCTYPE a [<!ENTITY e 'x'>]><a v='&e;'>&e;</a>",
      "<a xmlns='http://direct-a.example/x'><b xmlns=''><c xmlns='http://direct-a.example/x' v='1'/></b></a>",
      "<dp:a xmlns:dp='http://direct-a.example/x' xmlns:dq='http://direct-a.example/x' dp:v='1' dq:v='2' v='3'/>",
      "<a xmlns='http://direct-a.example/x' xmlns:dp='http://direct-a.example/x' v='1' dp:v='2' xmlnsv='3'/>",
      "<a xmlns:ns1='http://direct-ns1.example/' xmlns='http://fresh-default.example/'><b/></a>",
      "<a xmlns:none='http://z.example/' xmlns='http://direct-b.example/y' undeclared:v='1' v='2'/>",
      "<a><ParamValue_Boolean xmlns='file:///Fluid.xsd' value='TRUE'/></a>",
      "<ParamTupleList xmlns='file:///Fluid.xsd'><ParamTuple ParamName='A'>"
      "<ParamValue_Integer value='1'/><x xmlns='http://direct-a.example/x'><y/></x></ParamTuple></ParamTupleList>",
      "<a xmlns='file:///Fluid.xsd'><ParamTuple ParamName='A'/><b/><ParamTuple/></a>",
      "<r><a xmlns='http://direct-a.example/x'/><b xmlns='http://direct-b.example/y'/></r>",
      // Attribute namespaces that no record declared yet: one, then several in one tag,
      // then again once declared, and under a renamed prefix.
      "<r><b xmlns:tbp='http://direct-p.example/' tbp:x='1' tbp:y='2' z='3'/>"
      "<c xmlns:tbp='http://direct-p.example/' xmlns:tbq='http://direct-q.example/' xmlns:tbs='http://direct-s.example/'"
      " tbq:x='1' tbp:y='2' tbs:z='3' tbq:w='4'/><d xmlns:tbt='http://direct-q.example/' tbt:x='1' tbt:y='2'/></r>",
      "<r xmlns:tbp='http://direct-p.example/'><tbp:b tbp:x='1'/><b xmlns='http://direct-a.example/x' tbp:x='1' v='2'/>"
      "<tbp:c xmlns:tbp='http://direct-q.example/' tbp:x='1'/></r>",
      "<a>" + Repeat("<b v='1'>t</b>", 20000) + "</a>",
      "<a " + Repeat("", 0) + "v='" + std::string(100000, 'x') + "'>" + std::string(200000, 'y') + "</a>",
      Repeat("<d>", kXMLMaxDepth - 1) + "<ParamTuple xmlns='file:///Fluid.xsd'/>" +
          Repeat("</d>", kXMLMaxDepth - 1),
      Repeat("<d>", kXMLMaxDepth - 1) + "<ParamTuple xmlns='file:///Fluid.xsd'><x/></ParamTuple>" +
          Repeat("</d>", kXMLMaxDepth - 1),
      Repeat("<d>", kXMLMaxDepth) + Repeat("</d>", kXMLMaxDepth),
      Repeat("<d>", kXMLMaxDepth + 1) + Repeat("</d>", kXMLMaxDepth + 1),
      Repeat("<d xmlns='http://direct-a.example/x'><e xmlns=''>", kXMLMaxDepth / 2) +
          Repeat("</e></d>", kXMLMaxDepth / 2),
      manyNamespaces,
      manyPrefixes,
      lengths,
      // A prefix bound again and back, each binding met before.
      "<a xmlns:tbr='http://direct-a.example/x'><b xmlns:tbr='http://direct-b.example/y'><tbr:c tbr:v='1'/></b>"
      "<tbr:d xmlns:tbr='http://direct-a.example/x' tbr:v='2'/><tbr:e xmlns:tbr='http://direct-b.example/y'/></a>",
  };
  for (const std::string& input : cases)
    EXPECT_EQ(Differences(input), "") << input.substr(0, 300);
}

// A start tag met again with the same name and attribute names may be read as before only
// while its names mean what they meant: each case repeats tags around what changes that.
TEST(DirectToBinary, RepeatedStartTagsGiveTheTreesBytes) {
  const std::string e = "<e shp:v='1' w='2'/>";
  std::string distinct = "<r>";
  for (int i = 0; i < 1500; ++i) distinct += "<e a" + std::to_string(i) + "='" + std::to_string(i) + "'/>";
  distinct += Repeat("<e a7='x'/><e a1499='y'/>", 20) + "</r>";
  std::string seldom = "<r>" + Repeat("<e b='1'/>", 300);
  for (int i = 0; i < 600; ++i) seldom += "<f c" + std::to_string(i) + "='1'/>";
  seldom += Repeat("<e b='2'/>", 10) + "</r>";
  // Names resolved at every tag once few repeat: prefixed, unknown, rebound after that.
  std::string unkept = "<r xmlns:shp='http://shape-a.example/'>";
  for (int i = 0; i < 400; ++i) unkept += "<e d" + std::to_string(i) + "='1' shp:d='2'/>";
  unkept += Repeat("<shp:e shp:v='1' v='2'/><e shu:v='3' w='4'/><e xmlns:shp='http://shape-b.example/' shp:v='5'/>", 3) +
            "</r>";
  const std::string cases[] = {
      // The prefix bound again, to another namespace and back, between repetitions.
      "<r xmlns:shp='http://shape-a.example/'>" + e + e + "<f xmlns:shp='http://shape-b.example/'/>" + e +
          "<g xmlns:shp='http://shape-a.example/'/>" + e + "</r>",
      // The tag that repeats declares its prefix itself, the same or another.
      "<r>" + Repeat("<e xmlns:shp='http://shape-a.example/' shp:v='1' w='2'/>", 3) +
          "<e xmlns:shp='http://shape-b.example/' shp:v='3' w='4'/><e xmlns:shp='http://shape-a.example/' shp:v='5' w='6'/></r>",
      // Two names of one namespace: the last value counts, at every repetition.
      "<r xmlns:shp='http://shape-a.example/' xmlns:shq='http://shape-a.example/'>" +
          Repeat("<e shp:v='1' shq:v='2' w='3'/><e shq:v='4' shp:v='5' w='6'/>", 3) + "</r>",
      // An unknown prefix traces at each tag.
      "<r>" + Repeat("<e shu:v='1' w='2'/>", 3) + "</r>",
      "<r>" + Repeat(e, 2) + "<f xmlns:shp='http://shape-a.example/'/>" + Repeat(e, 2) + "</r>",
      // The same names in the element's namespace and out of it.
      "<r><e v='1'/><x xmlns='http://shape-a.example/'><e v='2'/><e xmlns='' v='3'/></x><e v='4'/></r>",
      "<r xmlns:shp='http://shape-a.example/'>" + Repeat("<shp:e shp:v='1' v='2'/><e shp:v='3' v='4'/>", 3) + "</r>",
      // The same names in another order, and in a namespace met first under the tag.
      "<r>" + Repeat("<e a='1' b='2'/><e b='3' a='4'/>", 3) + "</r>",
      "<r>" + Repeat("<e ab='1' c='2'/><e a='3' bc='4'/><e a='5' b='6'/>", 3) + "</r>",
      "<r>" + Repeat("<e xmlns:shr='http://shape-c.example/' shr:a='1'><f shr:a='2'/></e>", 3) + "</r>",
      // More shapes than are kept, and documents whose tags seldom repeat.
      distinct,
      seldom,
      unkept,
  };
  for (const std::string& input : cases)
    EXPECT_EQ(Differences(input), "") << input.substr(0, 300);
}

// ---- FromBinary ------------------------------------------------------------------------

std::string ToBinary(const std::string& text, uint32_t mode) {
  TNPS_StringOutputStream out(kOutputStart, kOutputStep);
  return XMLConvertThroughTree(text.data(), text.size(), out, mode) ? std::string(out.View()) : "";
}

// Binary XML records written value by value: namespaces declared and redeclared at every
// level, names in and out of them, attributes repeated and of every value kind, texts
// repeated and around children, elements of the typed vocabulary with generic content
// inside, ends missing or in excess.
class RecordGenerator {
 public:
  explicit RecordGenerator(uint32_t seed) : rng_(seed), out_(4096, 4096), values_(out_) {}

  std::string Records() {
    Element(0, 2 + Below(5));
    if (Below(10) == 0) Element(0, 1);  // a second root
    return std::string(out_.View());
  }

 private:
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  void Byte(uint8_t b) { out_.Put(b); }
  void Atom(std::string_view text) { values_.WriteAtom(TNPSAtom(std::string(text).c_str())); }

  void NameSpace() {
    static const char* const kUris[] = {"http://direct-a.example/x", "http://direct-b.example/y",
                                        "http://direct-c.example:80/z", "urn:direct-bin", "", "direct/rel"};
    static const char* const kPrefixes[] = {"bp", "bq", "ns1", "none", "df"};
    Byte(TN_XMLBin::XMLTAG_NAMESPACE);
    const bool prefixed = Below(3) != 0;
    Atom(prefixed ? "xmlns" : "");
    Atom(prefixed ? kPrefixes[Below(5)] : "xmlns");
    std::string uri = kUris[Below(6)];
    if (Below(5) == 0) uri = "http://direct-bn" + std::to_string(Below(30)) + ".example/";
    values_.WriteUnicodeString(std::u16string(uri.begin(), uri.end()));
  }

  void Name() {
    static const char* const kPrefixes[] = {"", "", "bp", "bq", "ns1", "df", "undeclared"};
    static const char* const kLocals[] = {"a", "b", "v", "x.y", "Job", "xmlnsq"};
    Atom(kPrefixes[Below(7)]);
    Atom(kLocals[Below(30) == 0 ? 5 : Below(5)]);
  }

  void Value() {
    using namespace TNPSBinData;
    static const std::u16string kTexts[] = {
        u"", u"plain", u"q\"uo<te>&amp", u"tab\tline\nret\r", u"\u00E9\u4E2D", u"\U0001F600",
        u"ctl\x01\x1F\xFFFE", u"  lead and trail  ", std::u16string(1, u'\xD800') + u"x",
        std::u16string(1, u'\xDC00')};
    uint32_t kind = Below(13);
    if (kind == 10 && Below(20) != 0) kind = 11;
    switch (kind) {
      case 0: {
        const double d[] = {1.5, -2.25, 1e20, 0.1234567891};
        values_.WriteDoubleArray(d, Below(5));
        break;
      }
      case 1: values_.WriteBoolean(Below(2)); break;
      case 2: values_.WriteTypeAndLength(BD_UNSIGNED, rng_()); break;
      case 3: values_.WriteSignedLong(static_cast<int32_t>(rng_())); break;
      case 4: values_.WriteDouble(Below(2) ? 0.5 : -1234.56789012345); break;
      case 5: values_.WriteDate(2450000 + static_cast<int32_t>(Below(20000))); break;
      case 6: values_.WriteDateTime(rng_()); break;
      case 7: Atom(Below(2) ? "atomvalue" : "a&b"); break;
      case 8: values_.WriteASCIIString("ascii<&>", 8); break;
      case 9: values_.WriteBinaryString("\x00\x01\xFF bin", 8); break;
      case 10: Byte(MakeTypeByte(BD_ARRAY, 0) | 0x08); break;  // a kind without a text form
      default: values_.WriteUnicodeString(kTexts[Below(40) == 0 ? 8 + Below(2) : Below(8)]);
    }
  }

  void Element(int depth, uint32_t children) {
    for (uint32_t n = Below(3); n > 0; --n) NameSpace();
    Byte(TN_XMLBin::XMLTAG_START_ELEMENT);
    Name();
    for (uint32_t n = Below(7); n > 0; --n) {
      Byte(TN_XMLBin::XMLTAG_ATTRIBUTE);
      Name();
      Value();
    }
    for (uint32_t i = 0; i < children; ++i) {
      if (Below(3) == 0) Text();
      if (Below(8) == 0)
        Typed();
      else
        Element(depth + 1, depth > 4 ? 0 : Below(4));
    }
    if (Below(3) == 0) Text();
    if (Below(40) != 0 || depth == 0) Byte(TN_XMLBin::XMLTAG_END_ELEMENT);
  }

  void Text() {
    Byte(TN_XMLBin::XMLTAG_TEXT);
    static const std::u16string kTexts[] = {u"text", u"", u"a<b>&\"c\"\r\n", u"\u00FC\U00010348"};
    values_.WriteUnicodeString(kTexts[Below(4)]);
  }

  // The typed vocabulary's elements by their own records.
  void Typed() {
    Byte(TN_XMLBin::XMLTAG_NAMESPACE);
    Atom("");
    Atom("xmlns");
    values_.WriteUnicodeString(u"file:///Fluid.xsd");
    Byte(TN_XMLBin::XMLTAG_START_ELEMENT);
    Atom("");
    Atom("ParamTuple");
    Byte(TN_XMLBin::XMLTAG_ATTRIBUTE);
    Atom("");
    Atom(Below(4) ? "ParamName" : "other");
    if (Below(30) == 0)
      Value();
    else
      values_.WriteUnicodeString(u"A");
    if (Below(2)) {
      Byte(TN_XMLBin::XMLTAG_START_ELEMENT);
      Atom("");
      static const char* const kValues[] = {"ParamValue_Integer", "ParamValue_Real", "ParamValue_String",
                                            "ParamValue_Boolean", "ParamValue_Date", "Unknown"};
      const uint32_t kind = Below(6);
      Atom(kValues[kind]);
      Byte(TN_XMLBin::XMLTAG_ATTRIBUTE);
      Atom("");
      Atom("value");
      static const std::u16string kFitting[] = {u"12", u"2.5", u"text", u"true", u"2024-01-31", u"u"};
      if (Below(30) == 0)
        Value();
      else
        values_.WriteUnicodeString(kFitting[kind]);
      if (Below(3) == 0) Element(5, 1);  // generic content inside typed content
      Byte(TN_XMLBin::XMLTAG_END_ELEMENT);
    }
    if (Below(4) == 0) Text();
    if (Below(10) != 0) Byte(TN_XMLBin::XMLTAG_END_ELEMENT);
  }

  std::mt19937 rng_;
  TNPS_StringOutputStream out_;
  TNPSBinDataWriter values_;
};

TEST(DirectFromBinary, GeneratedRecordsGiveTheTreesText) {
  int converted = 0;
  const int kDocuments = 200;
  for (int i = 0; i < kDocuments; ++i) {
    const std::string records = RecordGenerator(static_cast<uint32_t>(i)).Records();
    const std::string plain = codec_test::Plain(records);
    EXPECT_EQ(Differences(plain, kToTextModes), "") << "document " << i;
    if (i % 4 == 0) {
      EXPECT_EQ(Differences(codec_test::Compressed(records), kToTextModes), "") << "document " << i;
    }
    std::string out;
    converted += XMLConvertFromBinary(plain.data(), plain.size(), out) ? 1 : 0;
  }
  // Most documents must convert, or the comparison shows little.
  EXPECT_GT(converted, kDocuments / 5);
}

TEST(DirectFromBinary, ConvertedTextDocumentsGiveTheTreesText) {
  for (int i = 0; i < 100; ++i) {
    const std::string text = Generator(static_cast<uint32_t>(1000 + i)).Document();
    for (uint32_t mode : kToBinaryModes) {
      const std::string binary = ToBinary(text, mode);
      if (binary.empty()) continue;
      EXPECT_EQ(Differences(binary, kToTextModes), "") << text;
    }
  }
  for (codec_docs::Kind kind : codec_docs::kKinds) {
    std::string binary = codec_docs::Generate(kind, 300000);
    if (!codec_docs::IsBinary(kind)) binary = ToBinary(binary, SAVE_BINARY | SAVE_COMPRESSED);
    EXPECT_EQ(Differences(binary, kToTextModes), "") << codec_docs::KindName(kind);
  }
}

// Typed subtrees whose names lie in the root's namespace alone are written without a walk
// of them for their namespaces; a name elsewhere at any depth, or one dropped by the tree,
// must still be declared as the tree's writer declares it.
TEST(DirectTyped, SubtreesOfOneNamespaceOrMoreGiveTheTreesBytesAndText) {
  const std::string head = "<ParamTupleList xmlns='file:///Fluid.xsd' xmlns:dp='http://direct-a.example/x'"
                           " xmlns:df='file:///Fluid.xsd'><ParamTuple ParamName='A'>";
  const std::string tail = "</ParamTuple></ParamTupleList>";
  const std::string cases[] = {
      head + "<ParamValue_Integer value='1'/>" + tail,
      head + "<ParamValue_Integer value='1' dp:v='2'/>" + tail,
      head + "<ParamValue_Integer value='1' v='2'/>" + tail,
      head + "<ParamValue_Integer df:value='1' df:w='3'/>" + tail,
      head + "<ParamValue_Integer value='1'/><x xmlns=''><y/></x>" + tail,
      head + "<ParamValue_Integer value='1'/><dp:y/>" + tail,
      // The single member keeps the last value: the first one's namespace is gone.
      head + "<ParamValue_Integer value='1' dp:v='2'/><ParamValue_Integer value='3'/>" + tail,
      "<r><ParamTuple xmlns='file:///Fluid.xsd' ParamName='A'/><ParamTuple xmlns='file:///Fluid.xsd'"
      " xmlns:dp='http://direct-b.example/y' dp:v='1' ParamName='B'/><ParamTuple xmlns='file:///Fluid.xsd'/></r>",
      "<a xmlns='http://direct-a.example/x'><ParamTuple xmlns='file:///Fluid.xsd' ParamName='A'>"
      "<ParamValue_Integer value='1'/></ParamTuple><b/></a>",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(Differences(text), "") << text;
    for (uint32_t mode : kToBinaryModes) {
      const std::string binary = ToBinary(text, mode);
      ASSERT_FALSE(binary.empty()) << text;
      EXPECT_EQ(Differences(binary, kToTextModes), "") << text;
    }
  }
}

// Every prefix and some spoilt bytes of a document with every kind of record: truncated
// and corrupt input, claimed lengths and counts that lie.
TEST(DirectFromBinary, TruncatedAndCorruptInputGivesTheTreesMessages) {
  const std::string records = RecordGenerator(7).Records();
  const std::string plain = codec_test::Plain(records);
  for (size_t n = 0; n < plain.size(); n += 1 + n / 64)
    EXPECT_EQ(Differences(plain.substr(0, n), kToText), "") << "prefix " << n;
  std::mt19937 rng(3);
  for (int i = 0; i < 300; ++i) {
    std::string spoilt = plain;
    for (int k = 0; k < 1 + i % 3; ++k)
      spoilt[12 + rng() % records.size()] = static_cast<char>(i % 2 ? rng() : 0xFF);
    EXPECT_EQ(Differences(spoilt, kToText), "") << "spoilt " << i;
  }
  const std::string compressed = codec_test::Compressed(records);
  for (size_t n = 15; n < compressed.size(); n += 1 + n / 16)
    EXPECT_EQ(Differences(compressed.substr(0, n), kToText), "") << "compressed prefix " << n;
}

std::string Start(std::string_view local) {
  return std::string("\x01\x12") + static_cast<char>(0x32) + static_cast<char>(local.size()) +
         std::string(local);
}

TEST(DirectFromBinary, EdgesAndFailuresGiveTheTreesTextAndMessages) {
  const std::string d = Start("d");
  // After its definition the atom is reference 0.
  const std::string again = "\x01\x12\x07";
  auto deep = [&](size_t n, const std::string& inner) {
    std::string r = d;
    for (size_t i = 1; i < n; ++i) r += again;
    return r + inner + Repeat("\x02", n);
  };
  std::string siblings = d;
  for (int i = 0; i < 20000; ++i) siblings += again + "\x03\x12\x07\x31\x01\x05\x02";
  const std::string typed = std::string("\x04\x12\x32\x05xmlns", 9) + "\x33\x12\x11" + "file:///Fluid.xsd" +
                            Start("ParamTuple") + "\x02";
  // A Unicode text of ASCII bytes with its 4-byte lengths.
  auto text4 = [](const std::string& bytes) {
    std::string out = "\x73";
    for (uint32_t n : {static_cast<uint32_t>(bytes.size() + 4), static_cast<uint32_t>(bytes.size())})
      for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + bytes;
  };
  // Records longer than the list's blocks, alone and after short ones.
  const std::string longValue = Repeat("x&y<z", 20000);
  const std::string longRecords = d + "\x03\x12\x32\x01v" + text4(longValue) + "\x05" + text4(Repeat("t\"u", 70000)) +
                                  siblings.substr(d.size(), 7000) + again + "\x03\x12\x07" + text4(longValue) + "\x02\x02";
  const std::string cases[] = {
      "",
      longRecords,
      "\x02",
      "\x05\x13",
      "\x07",
      d + "\x02" + "\x05\x13",
      d + "\x02" + "\x02",
      d + "\x02" + Start("e") + "\x02",
      d + "\x09",
      d + std::string("\x03\x12\x32\x01v\x13", 6) + std::string("\x03\x12\x27\x01\x31\x01x", 7),
      d,
      d + again,
      deep(kXMLMaxDepth, ""),
      deep(kXMLMaxDepth + 1, ""),
      deep(100000, ""),
      deep(kXMLMaxDepth - 1, typed),
      deep(kXMLMaxDepth, typed),
      siblings,
      d + "\x33\xFF\xFF\xFF",
      d + std::string("\x03\x12\x32\x01v\x73\xFF\xFF\xFF\x7F\xFF\xFF\xFF\x7F", 14),
      d + std::string("\x03\x12\x32\x01v\x60\xFF\xFF\xFF\x7F", 10),
  };
  for (const std::string& records : cases) {
    EXPECT_EQ(Differences(codec_test::Plain(records), kToText), "") << records.substr(0, 40);
    if (records.size() < 1000) {
      EXPECT_EQ(Differences(codec_test::Compressed(records), kToText), "") << records.substr(0, 40);
    }
  }
  for (const std::string& input : {std::string("TARNXMLBIN\x03\x00", 12) + d,
                                   std::string("TARNXMLBINZIP\x01\x00", 15), std::string("TARNXMLBIN"),
                                   std::string("TARNXMLBINZIP\x02\x00garbage", 22), std::string("<a/>")})
    EXPECT_EQ(Differences(input, kToText), "") << input;
}

// Values of every kind with the units and bytes that escaping treats apart (controls, NUL,
// the non-characters, lone and split surrogates, bytes from 0x80 on in atoms and byte
// strings), in generic attributes and texts and in typed ones, some longer than the
// writer's block so that a surrogate pair may fall on a block's edge.
TEST(DirectFromBinary, ValuesOfEveryKindGiveTheTreesText) {
  std::u16string units;
  for (char16_t u = 0; u < 0x80; ++u) units += u;
  units += u"\u0080\u07FF\u0800\uFFFD\uFFFE\uFFFF\U0001F600";
  units += std::u16string(1, u'\xDBFF') + u"x" + std::u16string(1, u'\xDC00') + u"y";
  std::u16string longText;
  while (longText.size() < 20000) longText += u"ab\U00010348<&>\n\t\r\u00E9\u4E2D";
  std::u16string highAtEnd = u"end";
  highAtEnd += u'\xD800';
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);

  TNPS_StringOutputStream out(4096, 4096);
  TNPSBinDataWriter values(out);
  auto byte = [&](uint8_t b) { out.Put(b); };
  auto atom = [&](std::string_view text) { values.WriteAtom(TNPSAtom(std::string(text).c_str())); };
  auto rawAtom = [&](std::string_view text) {  // bytes the atom table may not take as they are
    byte(0x32);
    byte(static_cast<uint8_t>(text.size()));
    out.Write(text.data(), text.size());
  };
  auto start = [&](std::string_view local) {
    byte(TN_XMLBin::XMLTAG_START_ELEMENT);
    atom("");
    atom(local);
  };
  auto named = [&](std::string_view local) {
    byte(TN_XMLBin::XMLTAG_ATTRIBUTE);
    atom("");
    atom(local);
  };
  int attributes = 0;
  auto attribute = [&] { named("a" + std::to_string(attributes++)); };
  start("r");
  for (const std::u16string& text : {units, longText, highAtEnd, std::u16string(1, u'\xDC00')}) {
    attribute();
    values.WriteUnicodeString(text);
  }
  attribute();
  values.WriteASCIIString(bytes.data(), bytes.size());
  attribute();
  values.WriteBinaryString(bytes.data(), bytes.size());
  for (std::string_view text : {std::string_view("caf\xC3\xA9"), std::string_view("caf\xE9"),
                                std::string_view("\x01<\x7F>")}) {
    attribute();
    rawAtom(text);
  }
  const double reals[] = {-0.0, 1e300, -1.0 / 3, 0.5};
  attribute();
  values.WriteDoubleArray(reals, 4);
  attribute();
  values.WriteDoubleArray(reals, 0);
  attribute();
  values.WriteSignedLong(INT32_MIN);
  attribute();
  values.WriteTypeAndLength(TNPSBinData::BD_UNSIGNED, UINT32_MAX);
  byte(TN_XMLBin::XMLTAG_TEXT);
  values.WriteUnicodeString(longText + units);
  // Typed: an attribute value and a text through the typed classes' writing.
  byte(TN_XMLBin::XMLTAG_NAMESPACE);
  atom("");
  atom("xmlns");
  values.WriteUnicodeString(u"file:///Fluid.xsd");
  start("ParamTuple");
  named("ParamName");
  values.WriteUnicodeString(units + longText);
  start("ParamValue_String");
  named("value");
  values.WriteUnicodeString(longText + highAtEnd);
  byte(TN_XMLBin::XMLTAG_END_ELEMENT);
  byte(TN_XMLBin::XMLTAG_TEXT);
  values.WriteUnicodeString(u"wxyz" + longText + units);  // a pair across the block's edge
  byte(TN_XMLBin::XMLTAG_END_ELEMENT);
  byte(TN_XMLBin::XMLTAG_END_ELEMENT);
  const std::string records(out.View());
  EXPECT_EQ(Differences(codec_test::Plain(records), kToTextModes), "");
  EXPECT_EQ(Differences(codec_test::Compressed(records), kToText), "");
  std::string text;
  ASSERT_TRUE(XMLConvertFromBinary(codec_test::Plain(records).data(), codec_test::Plain(records).size(), text));
  // What the format asks of the text, whichever path wrote it.
  for (std::string_view expected : {"[0x0][0x1]", "[0xfffe][0xffff]", "&#x9;&#xA;[0xb][0xc]&#xD;",
                                    "\xEF\xBF\xBDx\xEF\xBF\xBDy", "caf\xC3\x83\xC2\xA9", "\xF0\x9F\x98\x80",
                                    "a0=\"", "a12=\"4294967295\""})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
}

}  // namespace
