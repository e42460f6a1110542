#include <gtest/gtest.h>

#include <cmath>

#include "codec_support.h"

using namespace codec_test;

TEST(TextWriter, DeclarationAndEmptyRoot) {
  EXPECT_EQ(kDecl.size(), 38u + 2u);
  TN_XMLBasedObject_DOM root(Q(nullptr, "plain"));
  EXPECT_EQ(Text(root), kDecl + "<plain/>\r\n");
}

TEST(TextWriter, DefaultDeclarationsWhereTheNamespaceChanges) {
  Tree root(new TN_XMLBasedObject_DOM(Q(Ver(), "Version")));
  auto* same = Add(root.get(), Q(Ver(), "Item"));
  Add(same, Q(Ver(), "Leaf"));
  auto* other = Add(root.get(), Q(Tst(), "Box"));
  Add(other, Q(Tst(), "Inner"));
  // The root declares tst for its subtree; the child in tst declares it again as default.
  EXPECT_EQ(Text(*root), kDecl +
                             "<Version xmlns=\"file:///Revision.xsd\" xmlns:tst=\"file:///CodecTest.xsd\">\r\n"
                             "\t<Item>\r\n"
                             "\t\t<Leaf/>\r\n"
                             "\t</Item>\r\n"
                             "\t<Box xmlns=\"file:///CodecTest.xsd\">\r\n"
                             "\t\t<Inner/>\r\n"
                             "\t</Box>\r\n"
                             "</Version>\r\n");
}

TEST(TextWriter, AttributePrefixes) {
  TN_XMLBasedObject_DOM root(Q(Ver(), "Version"));
  root.StoreUnknownAttribute(Q(Tst(), "kind"), XMLPD_WString(u"x"));
  EXPECT_EQ(Text(root), kDecl +
                            "<Version xmlns=\"file:///Revision.xsd\" xmlns:tst=\"file:///CodecTest.xsd\""
                            " tst:kind=\"x\"/>\r\n");
  TN_XMLBasedObject_DOM own(Q(Ver(), "Version"));
  own.StoreUnknownAttribute(Q(Ver(), "kind"), XMLPD_WString(u"y"));
  EXPECT_EQ(Text(own), kDecl + "<Version xmlns=\"file:///Revision.xsd\" kind=\"y\"/>\r\n");
}

TEST(TextWriter, ElementWithoutNamespaceBelowANamespacedOne) {
  Tree root(new TN_XMLBasedObject_DOM(Q(Ver(), "Version")));
  Add(root.get(), Q(nullptr, "free"));
  EXPECT_EQ(Text(*root), kDecl +
                             "<Version xmlns=\"file:///Revision.xsd\">\r\n"
                             "\t<free xmlns=\"\"/>\r\n"
                             "</Version>\r\n");
}

TEST(TextWriter, NamespacedAttributeOnAPlainElement) {
  TN_XMLBasedObject_DOM root(Q(nullptr, "plain"));
  root.StoreUnknownAttribute(Q(Tst(), "kind"), XMLPD_WString(u"z"));
  EXPECT_EQ(Text(root),
            kDecl + "<plain xmlns:tst=\"file:///CodecTest.xsd\" tst:kind=\"z\"/>\r\n");
}

TEST(TextWriter, NamespaceWithoutPrefixGetsAGeneratedOne) {
  Tree root(new TN_XMLBasedObject_DOM(Q(Ver(), "Version")));
  Add(root.get(), Q(NoPrefix(), "np"));
  std::string text = Text(*root);
  // Declared with some prefix at the root, then as the child's default.
  EXPECT_NE(text.find(" xmlns:ns"), std::string::npos) << text;
  EXPECT_NE(text.find("\t<np xmlns=\"http://example.org/np\"/>\r\n"), std::string::npos) << text;
}

TEST(TextWriter, GenericTextUsesValueEscapingWithoutLineBreak) {
  TN_XMLBasedObject_DOM root(Q(nullptr, "t"));
  root.Text().value = u"a<b\nc";
  EXPECT_EQ(Text(root), kDecl + "<t>\r\na&lt;b&#xA;c</t>\r\n");
}

TEST(TextWriter, ContentEscaping) {
  WriterProbe p;
  p.writer.WriteText(u"a<b>\"&'\tx\ry\nz\u0001\u001f\u0007");
  EXPECT_EQ(p.Bytes(), "a&lt;b&gt;&quot;&amp;'\tx\ry\r\nz[0x1][0x1f][0x7]\r\n");
}

TEST(TextWriter, AttributeEscaping) {
  WriterProbe wide;
  wide.writer.WriteEscaped(std::u16string_view(u"\t\n\r\"&<>\u000b\u00e9"));
  EXPECT_EQ(wide.Bytes(), "&#x9;&#xA;&#xD;&quot;&amp;&lt;&gt;[0xb]\xC3\xA9");
  WriterProbe narrow;
  narrow.writer.WriteEscaped(std::string_view("\t\n\r\"&<>\x01\x1f\x7f" "\xE9" "\0", 12));
  // Control bytes are marked as in the UTF-16 form (XML text cannot carry them); bytes from
  // 0x80 on are Latin-1 characters in UTF-8.
  EXPECT_EQ(narrow.Bytes(), "&#x9;&#xA;&#xD;&quot;&amp;&lt;&gt;[0x1][0x1f]\x7f\xC3\xA9[0x0]");
}

TEST(TextWriter, SurrogatesStayValidUTF8) {
  WriterProbe p;
  const char16_t units[] = {u'a', 0xD83D, 0xDE00, 0xD800, u'b', 0xDC00, 0xD800};
  p.writer.WriteEscaped(std::u16string_view(units, 7));
  EXPECT_EQ(p.Bytes(), "a\xF0\x9F\x98\x80\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextWriter, CDATA) {
  WriterProbe p;
  p.writer.WriteCDATA(u"a]]>b]>c]]]>");
  EXPECT_EQ(p.Bytes(), "<![CDATA[a]]&gt;b]>c]]]&gt;]]>\r\n");
}

TEST(TextWriter, RealNumbers) {
  struct Case {
    double value;
    uint32_t mode;
    const char* text;
  };
  const Case cases[] = {
      {2.5, 0, "2.5"},         {1, 0, "1"},
      {1.0 / 3, 0, "0.333333"}, {1.0 / 3, SAVE_TEN_DECIMALS, "0.3333333333"},
      {2.0000001, 0, "2."},    {-0.5, 0, "-0.5"},
      {NAN, 0, "NaN"},         {-INFINITY, 0, "-Infinity"},
  };
  for (const Case& c : cases) {
    WriterProbe p(c.mode);
    p.writer.WriteDouble(c.value, false);
    EXPECT_EQ(p.Bytes(), c.text) << c.value;
  }
  WriterProbe blank;
  blank.writer.WriteDouble(1e300, true);
  std::string big = blank.Bytes();
  EXPECT_EQ(big.size(), 1u + 301u);
  EXPECT_EQ(big.substr(0, 2), " 1");
}

TEST(TextWriter, BinaryValues) {
  WriterProbe p;
  p.writer.WriteBinaryValue(reinterpret_cast<const uint8_t*>("abc"), 3);
  EXPECT_EQ(p.Bytes(), "3 YWJj");
  // Beyond the 4096-character buffer the text stays whole.
  std::vector<uint8_t> bytes(10000, 0xFF);
  WriterProbe large;
  large.writer.WriteBinaryValue(bytes.data(), bytes.size());
  std::string out = large.Bytes();
  size_t chars = 0;
  for (char c : out.substr(6)) chars += c == '/';
  EXPECT_EQ(out.substr(0, 6), "10000 ");
  EXPECT_EQ(chars, 13333u);  // 3333 groups of "////", then "/w==" for the last byte
}
