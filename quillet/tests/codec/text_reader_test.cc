#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "codec_support.h"

using namespace codec_test;

TEST(TextReader, NormalisedOutput) {
  Ver();
  const std::string in =
      "<?xml version='1.0'?>\n<v:Version xmlns:v='file:///Revision.xsd'>\n"
      "  <v:Item a='1 &amp; 2'>  a  &amp;  b  </v:Item>\n  <Other/>\n</v:Version>";
  // Prefixes come from the registry, element names carry none; text is trimmed once.
  EXPECT_EQ(Convert(in), kDecl +
                             "<Version xmlns=\"file:///Revision.xsd\">\r\n"
                             "\t<Item a=\"1 &amp; 2\">\r\n"
                             "a  &amp;  b\t</Item>\r\n"
                             "\t<Other/>\r\n"
                             "</Version>\r\n");
}

// The pieces of one run of character data (split around references, CDATA sections or
// buffer edges) are trimmed as one; a tag ends the run, so the runs around a child are
// trimmed each by itself. Both text readers: the element tree's and the direct one to
// binary XML.
TEST(TextReader, TextPiecesAreGatheredBeforeTrimming) {
  struct Case {
    const char* xml;
    std::u16string text;
    std::u16string childText = u"";  // of the first child
  };
  const Case cases[] = {
      {"<t>  a b  </t>", u"a b"},
      {"<t>a &amp; b</t>", u"a & b"},
      {"<t> x &#x20; y </t>", u"x   y"},
      {"<t><![CDATA[ p ]]> q </t>", u"p  q"},
      {"<t> \r\n\t </t>", u""},
      {"<a>x <b/> y</a>", u"xy"},
      {"<a> x &amp; <b> in &amp; </b> &amp; y </a>", u"x && y", u"in &"},
      {"<a>x<b>y</b>z</a>", u"xz", u"y"},
      {"<a> <b/> w <c/> </a>", u"w"},
  };
  for (const Case& c : cases) {
    Tree root = Parse(c.xml);
    ASSERT_TRUE(root) << c.xml;
    std::string binary;
    ASSERT_TRUE(XMLConvertToBinary(c.xml, std::strlen(c.xml), binary)) << c.xml;
    Tree direct = Parse(binary);
    ASSERT_TRUE(direct) << c.xml;
    for (const TN_XMLBasedObject* r : {root.get(), direct.get()}) {
      EXPECT_EQ(r->Text().value, c.text) << c.xml;
      if (!c.childText.empty()) {
        EXPECT_EQ(r->xboGetChild(0)->Text().value, c.childText) << c.xml;
      }
    }
  }
}

TEST(TextReader, NamespaceResolution) {
  Tst();
  Tree root = Parse(
      "<r><f xmlns='file:///CodecTest.xsd'><g/><p:h xmlns:p='file:///CodecTest.xsd'/></f>"
      "<p:later/><q:undeclared/><free xmlns=''/></r>");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Name(), Q(nullptr, "r"));
  const TN_XMLBasedObject* f = root->xboGetChild(0);
  EXPECT_EQ(f->Name(), Q(Tst(), "f"));
  EXPECT_EQ(f->xboGetChild(0)->Name(), Q(Tst(), "g"));
  EXPECT_EQ(f->xboGetChild(1)->Name(), Q(Tst(), "h"));
  // A prefix mapping holds to the end of the document.
  EXPECT_EQ(root->xboGetChild(1)->Name(), Q(Tst(), "later"));
  EXPECT_EQ(root->xboGetChild(2)->Name(), Q(nullptr, "undeclared"));
  EXPECT_EQ(root->xboGetChild(3)->Name(), Q(nullptr, "free"));
}

// An unprefixed attribute takes its element's namespace, unless the same tag carries the
// local name prefixed with that namespace too: then it stays without namespace.
TEST(TextReader, UnprefixedAttributeBesideItsOwnNamespacePrefixedTwin) {
  Ver();
  Tst();
  struct Attr {
    const TN_XMLNameSpaceEntry* ns;
    const char* local;
    const char16_t* value;
  };
  struct Case {
    std::string xml;
    std::vector<Attr> attributes;
  };
  const std::string rev = "xmlns='file:///Revision.xsd'", revP = "xmlns:r='file:///Revision.xsd'";
  const Case cases[] = {
      {"<e " + rev + " " + revP + " r:k='1' k='2'/>", {{Ver(), "k", u"1"}, {nullptr, "k", u"2"}}},
      {"<e " + rev + " " + revP + " k='2' r:k='1'/>", {{Ver(), "k", u"1"}, {nullptr, "k", u"2"}}},
      // Any prefix bound to the element's namespace counts. (The registry keeps a prefix's
      // first URI process-wide, so the prefix is one no other test binds.)
      {"<e " + rev + " xmlns:twinp='file:///Revision.xsd' twinp:k='1' k='2'/>",
       {{Ver(), "k", u"1"}, {nullptr, "k", u"2"}}},
      {"<r:e " + revP + " r:k='1' k='2' j='3'/>",
       {{Ver(), "k", u"1"}, {nullptr, "k", u"2"}, {Ver(), "j", u"3"}}},
      // No twin in the element's namespace: nothing changes.
      {"<e " + rev + " k='2'/>", {{Ver(), "k", u"2"}}},
      {"<e " + rev + " xmlns:t='file:///CodecTest.xsd' t:k='1' k='2'/>",
       {{Tst(), "k", u"1"}, {Ver(), "k", u"2"}}},
      {"<e " + rev + " " + revP + " r:j='1' k='2'/>", {{Ver(), "j", u"1"}, {Ver(), "k", u"2"}}},
      {"<e " + revP + " r:k='1' k='2'/>", {{Ver(), "k", u"1"}, {nullptr, "k", u"2"}}},
      // A twin on another element does not count.
      {"<e " + rev + " " + revP + " r:k='1'><c k='2'/></e>", {{Ver(), "k", u"1"}}},
  };
  for (const Case& c : cases) {
    Tree root = Parse(c.xml);
    ASSERT_TRUE(root) << c.xml;
    std::vector<TN_XMLQName> names;
    root->xboGetAttributeNames(names);
    EXPECT_EQ(names.size(), c.attributes.size()) << c.xml;
    for (const Attr& a : c.attributes) {
      auto* value = static_cast<const XMLPD_WString*>(root->xboGetAttribute(Q(a.ns, a.local)));
      ASSERT_NE(value, nullptr) << c.xml << " " << a.local;
      EXPECT_EQ(value->value, a.value) << c.xml << " " << a.local;
    }
  }
  Tree nested = Parse(cases[8].xml);
  ASSERT_TRUE(nested);
  EXPECT_NE(nested->xboGetChild(0)->xboGetAttribute(Q(Ver(), "k")), nullptr);
}

// Tags repeating the same attribute names resolve them each in their own context: the
// element's namespace and the twin rule above.
TEST(TextReader, RepeatedAttributeNamesResolveInEachTag) {
  Ver();
  Tst();
  const std::string ver = "xmlns='file:///Revision.xsd'", tst = "xmlns='file:///CodecTest.xsd'";
  Tree root = Parse("<r xmlns:r='file:///Revision.xsd'><e k='1' r:j='2'/>"
                    "<g " + ver + "><e k='3' r:j='4'/></g>"
                    "<g " + tst + "><e k='5' r:j='6'/></g>"
                    "<g " + ver + "><e k='7' r:k='8'/></g>"
                    "<g " + tst + "><e k='9' r:k='10'/></g>"
                    "<e k='11' r:j='12'/></r>");
  ASSERT_TRUE(root);
  struct Attr {
    const TN_XMLNameSpaceEntry* ns;
    const char* local;
    const char16_t* value;
  };
  struct Case {
    uint32_t child;
    bool nested;  // the e inside that child
    Attr first, second;
  };
  const Case cases[] = {
      {0, false, {nullptr, "k", u"1"}, {Ver(), "j", u"2"}},
      {1, true, {Ver(), "k", u"3"}, {Ver(), "j", u"4"}},
      {2, true, {Tst(), "k", u"5"}, {Ver(), "j", u"6"}},
      {3, true, {nullptr, "k", u"7"}, {Ver(), "k", u"8"}},
      {4, true, {Tst(), "k", u"9"}, {Ver(), "k", u"10"}},
      {5, false, {nullptr, "k", u"11"}, {Ver(), "j", u"12"}},
  };
  ASSERT_EQ(root->xboGetChildCount(), 6u);
  for (const Case& c : cases) {
    const TN_XMLBasedObject* e = root->xboGetChild(c.child);
    if (c.nested) e = e->xboGetChild(0);
    std::vector<TN_XMLQName> names;
    e->xboGetAttributeNames(names);
    EXPECT_EQ(names.size(), 2u) << c.child;
    for (const Attr& a : {c.first, c.second}) {
      auto* value = static_cast<const XMLPD_WString*>(e->xboGetAttribute(Q(a.ns, a.local)));
      ASSERT_NE(value, nullptr) << c.child << " " << a.local;
      EXPECT_EQ(value->value, a.value) << c.child << " " << a.local;
    }
  }
}

TEST(TextReader, MalformedTextGivesNoRoot) {
  for (const char* xml : {"", "   ", "<a>", "<a/><b/>", "<a/>text", "<a></b>", "<a x='1' x='2'/>"}) {
    std::string out;
    EXPECT_FALSE(XMLConvertFromBinary(xml, std::strlen(xml), out)) << xml;
    EXPECT_EQ(out, kTN_ParsedEmptyObjectError) << xml;
  }
}

TEST(TextReader, DeepNestingIsRefused) {
  std::string xml;
  for (uint32_t i = 0; i < kXMLMaxDepth + 1; ++i) xml += "<d>";
  for (uint32_t i = 0; i < kXMLMaxDepth + 1; ++i) xml += "</d>";
  std::string out;
  EXPECT_FALSE(XMLConvertFromBinary(xml.data(), xml.size(), out));
}

namespace {

std::string OutputFile(const char* name, const std::string& content) {
  std::string path = std::string(ZYN_TEST_OUTPUT_DIR) + "/" + name;
  std::ofstream(path) << content;
  return path;
}

}  // namespace

TEST(TextReaderSafety, LocalFilesAreNeverRead) {
  std::string secret = OutputFile("codec_secret.txt", "SECRET-CONTENT");
  std::string dtd = OutputFile("codec_leak.dtd", "<!ENTITY leak 'LEAKED-ENTITY'>");
  const std::string docs[] = {
      "<!DOCTYPE a [<!ENTITY x SYSTEM 'file://" + secret + "'>]><a>&x;</a>",
      "<!DOCTYPE a SYSTEM 'file://" + dtd + "'><a>&leak;</a>",
      "<!DOCTYPE a SYSTEM '" + dtd + "'><a/>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM 'file://" + dtd + "'> %p;]><a>&leak;</a>",
  };
  for (const std::string& doc : docs) {
    std::string out = Convert(doc);
    EXPECT_EQ(out.find("SECRET"), std::string::npos) << doc;
    EXPECT_EQ(out.find("LEAKED"), std::string::npos) << doc;
  }
  // Only the external subset is skipped: the document itself still converts.
  EXPECT_EQ(Convert(docs[2]), kDecl + "<a/>\r\n");
}

TEST(TextReaderSafety, LoopbackURLsAreNeverOpened) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  ASSERT_EQ(listen(listener, 4), 0);
  fcntl(listener, F_SETFL, O_NONBLOCK);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
  Convert("<!DOCTYPE a SYSTEM '" + url + ".dtd'><a/>");
  Convert("<!DOCTYPE a [<!ENTITY e SYSTEM '" + url + "'>]><a>&e;</a>");
  EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "the reader connected";
  close(listener);
}

// Expanded, the bomb is 10^10 bytes: a reader without a limit runs out of memory or into
// the test's timeout long before it could fail.
TEST(TextReaderSafety, EntityExpansionBombIsRefused) {
  std::string doc = "<!DOCTYPE b [<!ENTITY e0 'aaaaaaaaaa'>";
  for (int i = 1; i < 10; ++i) {
    doc += "<!ENTITY e" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) doc += "&e" + std::to_string(i - 1) + ";";
    doc += "'>";
  }
  doc += "]><b>&e9;</b>";
  std::string out;
  EXPECT_FALSE(XMLConvertFromBinary(doc.data(), doc.size(), out));
  EXPECT_TRUE(out == kTN_ParsedEmptyObjectError || out == kTN_ParsingError) << out;
}

TEST(TextReaderSafety, InternalEntitiesStillExpand) {
  EXPECT_EQ(Convert("<!DOCTYPE a [<!ENTITY n 'named'>]><a v='&n;'/>"), kDecl + "<a v=\"named\"/>\r\n");
}
