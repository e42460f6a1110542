// The writer's layout, checked as exact bytes.
#include <gtest/gtest.h>

#include <sstream>

#include "support/xml/XMLUtil.h"
#include "support/tests/xml/xml_test_text.h"

namespace zyn {
namespace {

using xmltest::kDecl;

// The input goes through the parser first, so white space between tags is already gone before the
// writer lays out the tree.
std::string Write(const std::string& xml,
                  const AttributeSorter& sorter = DefaultAttributeSorter()) {
  return ParseBytes("<?xml version=\"1.0\"?>" + xml).asXML(sorter);
}

TEST(XMLWriter, SimpleLayouts) {
  // Tags are indented by tabs, but text lines start at the left margin. Text is normally trimmed
  // and escaped; the two rows with CDATA output keep it raw with its outer blanks. CDATA in the
  // input does not force CDATA in the output: the " plain <text> " row comes out escaped. Line
  // breaks and tabs in attributes become character references, since a parser would otherwise read
  // them back as blanks.
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"<r><e/></r>", "<r>\r\n\t<e/>\r\n</r>\r\n"},
      {"<r b='2' a='1'/>", "<r a=\"1\" b=\"2\"/>\r\n"},
      // Upper case before lower case; declarations sort among the other names.
      {"<r b='1' xmlns:v='u' B='2' a='3'/>", "<r B=\"2\" a=\"3\" b=\"1\" xmlns:v=\"u\"/>\r\n"},
      {"<r><e>hello</e></r>", "<r>\r\n\t<e>\r\nhello\r\n\t</e>\r\n</r>\r\n"},
      {"<r><e>  one\n\n   three  </e></r>",
       "<r>\r\n\t<e>\r\none\r\n\r\nthree\r\n\t</e>\r\n</r>\r\n"},
      {"<r>a &lt; b</r>", "<r>\r\na &lt; b\r\n</r>\r\n"},
      {"<r>x\ty\rz</r>", "<r>\r\nx&#x9;y\r\nz\r\n</r>\r\n"},
      {"<r>a &lt;/b&gt; c</r>", "<r>\r\n<![CDATA[\r\na </b> c\r\n]]>\r\n</r>\r\n"},
      {"<r> *bold\nline </r>", "<r>\r\n<![CDATA[\r\n *bold\nline \r\n]]>\r\n</r>\r\n"},
      {"<r v='l&#10;t&#9;q\"&amp;&lt;'/>", "<r v=\"l&#xA;t&#x9;q&quot;&amp;&lt;\"/>\r\n"},
      {"<r><e><![CDATA[ plain <text> ]]></e></r>",
       "<r>\r\n\t<e>\r\n\r\nplain &lt;text&gt;\r\n\t</e>\r\n</r>\r\n"},
      {"<r>\n<!-- c -->\n<?pi some data?>\n</r>",
       "<r>\r\n\t<!-- c -->\r\n<?pi some data?>\r\n</r>\r\n"},
      {"<r>t<e/></r>", "<r>\r\n\r\nt\r\n\t<e/>\r\n</r>\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Write(c.in), kDecl + c.out) << c.in;
}

TEST(XMLWriter, CDataHoldingItsEndIsSplit) {
  Element r = CreateNew("r", {});
  // The text contains the end mark of a CDATA section, so it is cut after "]]": the first section
  // closes there and a second one starts with ">".
  r.setText("a</b>]]>c");
  std::string out = r.asXML();
  // The line breaks just inside the section come from the writer, and text() trims them when
  // reading back.
  EXPECT_EQ(out, kDecl + "<r>\r\n<![CDATA[\r\na</b>]]]]><![CDATA[>c\r\n]]>\r\n</r>\r\n");
  // The split output reads back as the original text.
  EXPECT_EQ(ParseBytes(out).text(), "a</b>]]>c");
}

TEST(XMLWriter, MultiLineLayout) {
  // The sorter is looked up by local name, so x:Pkg uses the Pkg entry. The listed names come
  // first in the given order, then the others sorted by name.
  AttributeSorter sorter({{"Pkg", {true, std::vector<std::string>{"Category", "Name"}}}});
  EXPECT_EQ(Write("<x:Pkg xmlns:ver='u' Name='n' Extra='e' Category='c'/>", sorter),
            kDecl +
                "<x:Pkg\r\n"
                "\tCategory = \"c\"\r\n"
                "\tName = \"n\"\r\n"
                "\tExtra = \"e\"\r\n"
                "\txmlns:ver = \"u\"\r\n"
                "/>\r\n");
  // Attributes stand one tab deeper than their element, and the closing bracket returns to the
  // element's own level.
  EXPECT_EQ(Write("<r><Pkg Name='n' Category='c'><k/></Pkg></r>", sorter),
            kDecl +
                "<r>\r\n"
                "\t<Pkg\r\n"
                "\t\tCategory = \"c\"\r\n"
                "\t\tName = \"n\"\r\n"
                "\t>\r\n"
                "\t\t<k/>\r\n"
                "\t</Pkg>\r\n"
                "</r>\r\n");
  // Fewer attributes than the multi-line minimum: one line.
  EXPECT_EQ(Write("<Pkg Name='n'/>", sorter), kDecl + "<Pkg Name=\"n\"/>\r\n");
}

TEST(XMLWriter, SettingsChangeTheLayout) {
  AttributeSorter::Settings st;
  // A minimum of 1 lets even a single attribute use the multi-line form.
  st.minMultiAttrCnt = 1;
  st.multiAttrEqualSpace = false;
  st.indentCloseBeginElement = true;
  st.textNL = false;
  AttributeSorter sorter({{"e", {true, std::nullopt}}}, st);
  // Without a listed order the attributes are sorted by name. The bracket is indented with them,
  // and the text follows it directly because textNL is off, although a line break still comes
  // after the text.
  EXPECT_EQ(Write("<e b='2' a='1'>txt</e>", sorter),
            kDecl + "<e\r\n\ta=\"1\"\r\n\tb=\"2\"\r\n\t>txt\r\n</e>\r\n");
  // This encoding is refused when the sorter is constructed, before anything is written.
  EXPECT_THROW(AttributeSorter({}, AttributeSorter::Settings{2, true, false, "ISO-8859-1", true}),
               UsageError);
}

TEST(XMLWriter, DocumentTypes) {
  Element pub = CreateNew("x", {}, {}, DocTypeTuple{"x", "P", "S"});
  EXPECT_EQ(pub.asXML(), kDecl + "<!DOCTYPE x\r\n  PUBLIC 'P'\r\n  'S'>\r\n<x/>\r\n");
  // An empty public identifier selects the SYSTEM form.
  Element sys = CreateNew("x", {}, {}, DocTypeTuple{"x", "", "S"});
  EXPECT_EQ(sys.asXML(), kDecl + "<!DOCTYPE x\r\n  SYSTEM 'S'>\r\n<x/>\r\n");
  // An internal subset that was parsed is written back as it was.
  EXPECT_EQ(Write("<!DOCTYPE x [<!ELEMENT x ANY>]><x/>"),
            kDecl + "<!DOCTYPE x [<!ELEMENT x ANY>]>\r\n<x/>\r\n");
}

TEST(XMLWriter, DocumentLevelNodesAndEmptyText) {
  Element r = ParseBytes("<?xml version='1.0'?><!--top--><r/>");
  // Setting empty text leaves r without content, so it is still written as a self-closing tag. The
  // comment before the root keeps its place on a line of its own.
  r.setText("");
  EXPECT_EQ(r.asXML(), kDecl + "<!--top-->\r\n<r/>\r\n");
}

TEST(XMLWriter, Escapes) {
  // Element text keeps its quotes; only AttrEscape replaces double quotes, which would end an
  // attribute value.
  EXPECT_EQ(DefaultXMLEscape("&<>\n\r\t\"'"), "&amp;&lt;&gt;&#xA;&#xD;&#x9;\"'");
  EXPECT_EQ(EscapeXML("a&b"), "a&amp;b");
  EXPECT_EQ(AttrEscape("\"&\""), "&quot;&amp;&quot;");
  EXPECT_EQ(DefaultAttributeSorter().xmlEscapeText("  a\tb  "), "a&#x9;b");
}

// The no-break space is the byte pair C2 A0. Trimming has to take both bytes and leave the
// neighbouring pair C3 A9 whole.
TEST(XMLWriter, NoStrayBytesInUTF8) {
  // Non-ASCII text passes through; a no-break space at the edge is white space.
  EXPECT_EQ(Write("<r a='\xC3\xA9'>\xC2\xA0\xC3\xA9t\xC3\xA9\xC2\xA0</r>"),
            kDecl + "<r a=\"\xC3\xA9\">\r\n\xC3\xA9t\xC3\xA9\r\n</r>\r\n");
}

}  // namespace
}  // namespace zyn
