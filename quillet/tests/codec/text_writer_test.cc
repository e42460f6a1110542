#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "codec_support.h"
#include "psio/TNPSException.h"
#include "psio/TNPSHashTable.h"
#include "psio/TNPSUTF8.h"
#include "schemas/ver/ver_Classes.h"
#include "xml/TN_XMLNameSpaceUse.h"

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

TEST(TextWriter, IndentationBeyondSixteenLevels) {
  // A chain of 40 elements: a tab per level before every start and end tag.
  constexpr int kLevels = 40;
  Tree root(new TN_XMLBasedObject_DOM(Q(nullptr, "e")));
  TN_XMLBasedObject* at = root.get();
  for (int i = 1; i < kLevels; ++i) at = Add(at, Q(nullptr, "e"));
  std::string expected = kDecl;
  for (int i = 0; i + 1 < kLevels; ++i) expected += std::string(i, '\t') + "<e>\r\n";
  expected += std::string(kLevels - 1, '\t') + "<e/>\r\n";
  for (int i = kLevels - 2; i >= 0; --i) expected += std::string(i, '\t') + "</e>\r\n";
  EXPECT_EQ(Text(*root), expected);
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

// Unprefixed, an own-namespace attribute and a same-named one without namespace would be one
// attribute repeated: the own-namespace one takes its namespace's prefix, declared on the
// element unless an enclosing declaration covers it.
TEST(TextWriter, OwnNamespaceAttributeBesideASameNamedOneWithoutNamespace) {
  struct Case {
    const char* what;
    std::vector<StartTag> tags;
  };
  Tree pair(new TN_XMLBasedObject_DOM(Q(Ver(), "e")));
  auto* plain = static_cast<TN_XMLBasedObject_DOM*>(pair.get());
  plain->StoreUnknownAttribute(Q(Ver(), "v.2"), XMLPD_WString(u"own"));
  plain->StoreUnknownAttribute(Q(nullptr, "v.2"), XMLPD_WString(u"none"));
  plain->StoreUnknownAttribute(Q(Tst(), "v.2"), XMLPD_WString(u"foreign"));
  plain->StoreUnknownAttribute(Q(Ver(), "k"), XMLPD_WString(u"1"));

  // Box (tst) declares rev for its subtree, Item (rev) declares tst for its own.
  Tree nested(new TN_XMLBasedObject_DOM(Q(Tst(), "Box")));
  auto* item = Add(nested.get(), Q(Ver(), "Item"));
  item->StoreUnknownAttribute(Q(Ver(), "k"), XMLPD_WString(u"own"));
  item->StoreUnknownAttribute(Q(nullptr, "k"), XMLPD_WString(u"none"));
  auto* leaf = Add(item, Q(Tst(), "Leaf"));
  leaf->StoreUnknownAttribute(Q(Tst(), "k"), XMLPD_WString(u"own"));
  leaf->StoreUnknownAttribute(Q(nullptr, "k"), XMLPD_WString(u"none"));
  Add(leaf, Q(Tst(), "Inner"))->StoreUnknownAttribute(Q(Tst(), "k"), XMLPD_WString(u"deep"));

  // No namespace begins below the root: the first clash declares rev, the next one uses it.
  Tree same(new TN_XMLBasedObject_DOM(Q(Ver(), "r")));
  auto* c = Add(same.get(), Q(Ver(), "c"));
  auto* g = Add(c, Q(Ver(), "g"));
  for (TN_XMLBasedObject_DOM* e : {c, g}) {
    e->StoreUnknownAttribute(Q(Ver(), "k"), XMLPD_WString(u"own"));
    e->StoreUnknownAttribute(Q(nullptr, "k"), XMLPD_WString(u"none"));
  }

  // A name first written unprefixed still clashes on a later element.
  Tree later(new TN_XMLBasedObject_DOM(Q(Ver(), "r")));
  Add(later.get(), Q(Ver(), "a"))->StoreUnknownAttribute(Q(Ver(), "k"), XMLPD_WString(u"1"));
  auto* b = Add(later.get(), Q(Ver(), "b"));
  b->StoreUnknownAttribute(Q(Ver(), "k"), XMLPD_WString(u"own"));
  b->StoreUnknownAttribute(Q(nullptr, "k"), XMLPD_WString(u"none"));
  Add(later.get(), Q(Ver(), "c"))->StoreUnknownAttribute(Q(Ver(), "k"), XMLPD_WString(u"2"));

  const Case cases[] = {
      {"one element", {{"e", {"xmlns=\"file:///Revision.xsd\"", "xmlns:rev=\"file:///Revision.xsd\"",
                              "xmlns:tst=\"file:///CodecTest.xsd\"", "rev:v.2=\"own\"",
                              "v.2=\"none\"", "tst:v.2=\"foreign\"", "k=\"1\""}}}},
      {"nested",
       {{"Box", {"xmlns=\"file:///CodecTest.xsd\"", "xmlns:rev=\"file:///Revision.xsd\""}},
        {"Item", {"xmlns=\"file:///Revision.xsd\"", "xmlns:tst=\"file:///CodecTest.xsd\"",
                  "rev:k=\"own\"", "k=\"none\""}},
        {"Leaf", {"xmlns=\"file:///CodecTest.xsd\"", "tst:k=\"own\"", "k=\"none\""}},
        {"Inner", {"k=\"deep\""}}}},
      {"same namespace below the root",
       {{"r", {"xmlns=\"file:///Revision.xsd\""}},
        {"c", {"xmlns:rev=\"file:///Revision.xsd\"", "rev:k=\"own\"", "k=\"none\""}},
        {"g", {"rev:k=\"own\"", "k=\"none\""}}}},
      {"plain before the clash",
       {{"r", {"xmlns=\"file:///Revision.xsd\""}},
        {"a", {"k=\"1\""}},
        {"b", {"xmlns:rev=\"file:///Revision.xsd\"", "rev:k=\"own\"", "k=\"none\""}},
        {"c", {"k=\"2\""}}}},
  };
  const TN_XMLBasedObject* trees[] = {pair.get(), nested.get(), same.get(), later.get()};
  for (size_t i = 0; i < 4; ++i) {
    std::string text = Text(*trees[i]);
    EXPECT_EQ(StartTags(text), cases[i].tags) << cases[i].what << "\n" << text;
  }
}

// More names than the writer keeps the text of: the ones past that bound are checked anew.
TEST(TextWriter, ManyAttributeNamesClashLater) {
  Tree root(new TN_XMLBasedObject_DOM(Q(Ver(), "r")));
  std::vector<StartTag> expected = {{"r", {"xmlns=\"file:///Revision.xsd\""}}};
  // Ten an element: the tags stay short for the test's own parse.
  TN_XMLBasedObject_DOM* a = nullptr;
  for (int i = 0; i < 1100; ++i) {
    if (i % 10 == 0) {
      a = Add(root.get(), Q(Ver(), "a"));
      expected.push_back({"a", {}});
    }
    const std::string name = "n" + std::to_string(i);
    a->StoreUnknownAttribute(Q(Ver(), name.c_str()), XMLPD_WString(u"v"));
    expected.back().items.insert(name + "=\"v\"");
  }
  auto* b = Add(root.get(), Q(Ver(), "b"));
  for (const char* name : {"n5", "n1099"}) {
    b->StoreUnknownAttribute(Q(Ver(), name), XMLPD_WString(u"own"));
    b->StoreUnknownAttribute(Q(nullptr, name), XMLPD_WString(u"none"));
  }
  Add(root.get(), Q(Ver(), "c"))->StoreUnknownAttribute(Q(Ver(), "n1099"), XMLPD_WString(u"x"));
  expected.push_back({"b", {"xmlns:rev=\"file:///Revision.xsd\"", "rev:n5=\"own\"", "n5=\"none\"",
                            "rev:n1099=\"own\"", "n1099=\"none\""}});
  expected.push_back({"c", {"n1099=\"x\""}});
  EXPECT_EQ(StartTags(Text(*root)), expected);
}

TEST(TextWriter, OwnNamespaceWithoutPrefixClashingGetsTheGeneratedPrefix) {
  TN_XMLBasedObject_DOM np(Q(NoPrefix(), "np"));
  np.StoreUnknownAttribute(Q(NoPrefix(), "k"), XMLPD_WString(u"own"));
  np.StoreUnknownAttribute(Q(nullptr, "k"), XMLPD_WString(u"none"));
  std::vector<StartTag> tags = StartTags(Text(np));
  ASSERT_EQ(tags.size(), 1u);
  std::string prefix;
  for (const std::string& item : tags[0].items)
    if (item.rfind("xmlns:", 0) == 0) prefix = item.substr(6, item.find('=') - 6);
  ASSERT_FALSE(prefix.empty()) << tags[0];
  EXPECT_EQ(tags[0].items, (std::set<std::string>{"xmlns=\"http://example.org/np\"",
                                                  "xmlns:" + prefix + "=\"http://example.org/np\"",
                                                  prefix + ":k=\"own\"", "k=\"none\""}));
}

// Unprefixed, a name starting with "xmlns" is a namespace declaration to every reader: in
// the element's own namespace it takes the prefix; without a namespace it has no text form.
TEST(TextWriter, AttributesNamedLikeNamespaceDeclarations) {
  TN_XMLBasedObject_DOM own(Q(Ver(), "e"));
  own.StoreUnknownAttribute(Q(Ver(), "xmlns"), XMLPD_WString(u""));
  own.StoreUnknownAttribute(Q(Ver(), "xmlnsX"), XMLPD_WString(u"1"));
  own.StoreUnknownAttribute(Q(Ver(), "xml"), XMLPD_WString(u"2"));
  const std::vector<StartTag> tags = StartTags(Text(own));
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].items, (std::set<std::string>{"xmlns=\"file:///Revision.xsd\"",
                                                  "xmlns:rev=\"file:///Revision.xsd\"",
                                                  "rev:xmlns=\"\"", "rev:xmlnsX=\"1\"",
                                                  "xml=\"2\""}));

  // Met again on a later element, such a name is prefixed again.
  Tree twice(new TN_XMLBasedObject_DOM(Q(Ver(), "r")));
  for (const char* name : {"a", "b"})
    Add(twice.get(), Q(Ver(), name))->StoreUnknownAttribute(Q(Ver(), "xmlnsX"), XMLPD_WString(u"1"));
  const std::vector<StartTag> again = {
      {"r", {"xmlns=\"file:///Revision.xsd\""}},
      {"a", {"xmlns:rev=\"file:///Revision.xsd\"", "rev:xmlnsX=\"1\""}},
      {"b", {"xmlns:rev=\"file:///Revision.xsd\"", "rev:xmlnsX=\"1\""}}};
  EXPECT_EQ(StartTags(Text(*twice)), again);

  const TN_XMLNameSpaceEntry* elements[] = {nullptr, Ver()};
  for (const TN_XMLNameSpaceEntry* element : elements) {
    TN_XMLBasedObject_DOM none(Q(element, "e"));
    none.StoreUnknownAttribute(Q(nullptr, "xmlns"), XMLPD_WString(u""));
    EXPECT_THROW(Text(none), TNPSException) << (element ? "in a namespace" : "plain");
  }
}

TEST(TextWriter, TypedAttributeBesideAnUnknownOneWithoutNamespace) {
  ver_Version v;
  v.Major = XMLPD_Integer(3);
  v.StoreUnknownAttribute(Q(nullptr, "Major"), XMLPD_WString(u"x"));
  // Typed attributes first, in their order, then the unknown one.
  EXPECT_EQ(Text(v), kDecl +
                         "<Version xmlns=\"file:///Version.xsd\" xmlns:ver=\"file:///Version.xsd\""
                         " ver:Major=\"3\" Minor=\"0\" Build=\"0\" Patch=\"0\" Major=\"x\"/>\r\n");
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

TEST(TextWriter, AttributeEscapingOfBytesAnywhereInALongValue) {
  // Each byte at every place of a value of 21 bytes, the others plain; among them bytes
  // whose codes neighbour those of the escaped ones.
  const struct {
    char byte;
    std::string_view written;
  } bytes[] = {
      {'\0', "[0x0]"},  {'\x1f', "[0x1f]"}, {'\t', "&#x9;"},  {'\n', "&#xA;"},      {'\r', "&#xD;"},
      {'"', "&quot;"},  {'&', "&amp;"},     {'<', "&lt;"},     {'>', "&gt;"},         {'\x80', "\xC2\x80"},
      {'\xFF', "\xC3\xBF"}, {' ', " "},    {'!', "!"},        {'#', "#"},            {'$', "$"},
      {'%', "%"},       {'\'', "'"},        {'=', "="},        {';', ";"},            {'?', "?"},
      {'\x7F', "\x7F"},  {'\x1e', "[0x1e]"},
  };
  for (const auto& b : bytes)
    for (size_t at = 0; at < 21; ++at) {
      std::string value(21, 'x');
      value[at] = b.byte;
      const std::string expected = std::string(at, 'x') + std::string(b.written) + std::string(20 - at, 'x');
      WriterProbe p;
      p.writer.WriteEscaped(std::string_view(value));
      EXPECT_EQ(p.Bytes(), expected) << "byte " << static_cast<int>(static_cast<unsigned char>(b.byte)) << " at " << at;
      std::string appended = "pre";
      TN_XMLTextWriter::AppendEscaped(appended, std::string_view(value));
      EXPECT_EQ(appended, "pre" + expected);
      // As the value stream's UTF-8 of a unit per byte, a byte from 0x80 on is no text: the
      // value is refused and the string left.
      std::string ascii = "pre";
      const bool taken = TN_XMLTextWriter::AppendEscapedUTF8(ascii, value, value.size());
      EXPECT_EQ(taken, static_cast<unsigned char>(b.byte) < 0x80);
      EXPECT_EQ(ascii, taken ? "pre" + expected : "pre");
    }
  // A byte from 0x80 on after an escaped one, claiming a unit per byte.
  std::string ascii = "pre";
  EXPECT_FALSE(TN_XMLTextWriter::AppendEscapedUTF8(ascii, "a&b\xC3\xA9", 5));
  EXPECT_EQ(ascii, "pre");
}

TEST(TextWriter, AttributeEscapingOfValueStreamUTF8AsItsUnitsWouldGiveIt) {
  // The value stream's UTF-8 of a text and the unit count its record claims. Taken: the
  // bytes the UTF-16 form gives, escaped as those units would be; refused: `out` stays.
  const struct {
    std::string_view utf8;
    uint64_t units;
    bool taken;
    std::string_view written;
  } cases[] = {
      {"", 0, true, ""},
      {"plain text", 10, true, "plain text"},
      {"a&b<c>\"\t\n\r", 10, true, "a&amp;b&lt;c&gt;&quot;&#x9;&#xA;&#xD;"},
      {std::string_view("\0\x07\x1f", 3), 3, true, "[0x0][0x7][0x1f]"},
      {"\xC2\x80\xC3\xA9\xDF\xBF", 3, true, "\xC2\x80\xC3\xA9\xDF\xBF"},  // U+0080, U+00E9, U+07FF
      {"\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF", 3, true, "\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF"},
      {"\xEE\x80\x80\xEF\xBF\xBD", 2, true, "\xEE\x80\x80\xEF\xBF\xBD"},  // U+E000, U+FFFD
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 4, true,
       "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},  // two pairs
      {"\xE4\xB8\xAD&\xF0\x9F\x98\x80<", 5, true, "\xE4\xB8\xAD&amp;\xF0\x9F\x98\x80&lt;"},
      // As the server writes them: NUL as C0 80, each half of a pair on its own.
      {"\xC0\x80", 1, true, "[0x0]"},
      {"\xED\xA0\xBD\xED\xB8\x80", 2, true, "\xF0\x9F\x98\x80"},
      {"\xED\xA0\xBD", 1, true, "\xEF\xBF\xBD"},                          // lone high half
      {"\xED\xB8\x80\xED\xA0\xBD", 2, true, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // low before high
      {"\xED\xA0\xBD\xED\xA0\xBD\xED\xB8\x80", 3, true, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"\xED\xA0\xBD\xF0\x9F\x98\x80", 3, true, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", 2, true, "[0xfffe][0xffff]"},
      // Refused: overlong forms, other unit counts, bytes the decoder does not take.
      {"\xC1\x81", 1, false, ""},
      {"\xE0\x81\x81", 1, false, ""},
      {"\xF0\x80\x81\x81", 1, false, ""},
      {"\xC3\xA9", 2, false, ""},
      {"abc", 2, false, ""},
      {"a&c", 4, false, ""},
      {"\xF0\x9F\x98\x80", 1, false, ""},
      {"\xC3", 1, false, ""},
      {"\xE2\x82", 1, false, ""},
      {"\x80", 1, false, ""},
      {"\xF4\x90\x80\x80", 2, false, ""},
      {"\xF8\x88\x80\x80\x80", 1, false, ""},
  };
  for (const auto& c : cases)
    for (const bool wrapped : {false, true}) {
      // Also between bytes of both kinds, so that the runs before and after are kept.
      const std::string utf8 =
          wrapped ? "x\xC3\xA9" + std::string(c.utf8) + "&y" : std::string(c.utf8);
      const std::string written =
          wrapped ? "x\xC3\xA9" + std::string(c.written) + "&amp;y" : std::string(c.written);
      const uint64_t units = c.units + (wrapped ? 4 : 0);
      std::string out = "pre";
      const bool taken = TN_XMLTextWriter::AppendEscapedUTF8(out, utf8, units);
      EXPECT_EQ(taken, c.taken) << utf8;
      if (!taken) {
        EXPECT_EQ(out, "pre") << utf8;
        continue;
      }
      EXPECT_EQ(out, "pre" + written) << utf8;
      // The UTF-16 way the same text takes when it is not in place.
      std::string slow = "pre";
      TN_XMLTextWriter::AppendEscaped(
          slow, TNPSUTF8::FromUTF8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(),
                                   units));
      EXPECT_EQ(slow, out) << utf8;
    }
}

TEST(TextWriter, TokensEscapedAgainOnEveryWrite) {
  // Each token twice and then once more after the others in one output: a token escaping
  // leaves as it is and one it changes read the same each time.
  const struct {
    const char* token;
    std::string_view written;
  } tokens[] = {
      {"LEFT", "LEFT"},         {"a&b", "a&amp;b"},     {"x\"y", "x&quot;y"},
      {"<t>", "&lt;t&gt;"},     {"\x1f" "a", "[0x1f]a"},  {"a\tb", "a&#x9;b"},
      {"\xC3\xA9t", "\xC3\xA9t"}, {"\x7F", "\x7F"},       {"", ""},
  };
  WriterProbe p;
  std::string expected;
  for (const auto& t : tokens) {
    const XMLPD_NMTOKEN value{TNPSAtom(t.token)};
    value.WriteXML(p.writer);
    value.WriteXML(p.writer);
    expected += std::string(t.written) + std::string(t.written);
  }
  for (const auto& t : tokens) {
    XMLPD_NMTOKEN{TNPSAtom(t.token)}.WriteXML(p.writer);
    expected += t.written;
  }
  EXPECT_EQ(p.Bytes(), expected);
}

TEST(TextWriter, GatheredOutputIsTheDirectOne) {
  // Pieces small and large around the gathered block's size, texts escaped in slices, a
  // pair of surrogates at many places.
  std::u16string text;
  while (text.size() < 70000) text += u"a<\U0001F600\u00E9\n";
  auto write = [&](TN_XMLTextWriter& w) {
    for (size_t n : {1, 7, 100, 65535, 65536, 65537, 3, 200000, 9}) {
      w.WriteRaw(std::string(n, static_cast<char>('a' + n % 26)));
      w.WriteEscaped(std::u16string_view(text).substr(0, n % 70000));
      w.WriteText(std::u16string_view(text).substr(n % 5));
      w.WriteEscaped(std::string_view("x\"y&z"));
    }
  };
  WriterProbe direct;
  write(direct.writer);
  const std::string expected = direct.Bytes();
  // Over the UTF-8 writer and over a class of its own, into a stream that starts small.
  struct OtherWriter : TNPS_UTF8OutputWriter {
    using TNPS_UTF8OutputWriter::TNPS_UTF8OutputWriter;
  };
  for (const bool plain : {true, false}) {
    TNPS_StringOutputStream stream(16, 16);
    std::unique_ptr<TNPS_OutputWriter> chars = plain ? std::make_unique<TNPS_UTF8OutputWriter>(&stream, false)
                                                     : std::make_unique<OtherWriter>(&stream, false);
    TN_XMLTextWriter writer(*chars, false, 0, false);
    writer.Gather();
    write(writer);
    writer.Flush();
    EXPECT_EQ(stream.View(), expected) << (plain ? "UTF-8 writer" : "other writer");
  }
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

namespace {

// The slot order of a fresh table of ten entries' size (grown as it fills), over the
// entries' identities folded as the scan hashes them: the order declarations are written in.
struct IdentityOps {
  using Key = const TN_XMLNameSpaceEntry*;
  static uint32_t Hash(const TN_XMLNameSpaceEntry* e) {
    const uint64_t address = reinterpret_cast<uintptr_t>(e);
    const uint32_t h = static_cast<uint32_t>(address) ^ static_cast<uint32_t>(address >> 32);
    return h ^ (h >> 3);
  }
  static bool Matches(const TN_XMLNameSpaceEntry& e, const TN_XMLNameSpaceEntry* key) { return &e == key; }
  static const TN_XMLNameSpaceEntry* KeyOf(const TN_XMLNameSpaceEntry& e) { return &e; }
};

std::vector<const TN_XMLNameSpaceEntry*> TableOrder(const std::vector<const TN_XMLNameSpaceEntry*>& entries,
                                                    const TN_XMLNameSpaceEntry* leaveOut) {
  TNPSHashTable<const TN_XMLNameSpaceEntry, IdentityOps> table(10);
  for (const TN_XMLNameSpaceEntry* e : entries)
    if (e != nullptr && e != leaveOut && !table.Find(e)) table.Insert(e);
  std::vector<const TN_XMLNameSpaceEntry*> order;
  table.ForEach([&](const TN_XMLNameSpaceEntry& e) { order.push_back(&e); });
  return order;
}

}  // namespace

TEST(NamespaceSets, SlotOrderIsAFreshTablesOrderForEverySize) {
  // Entries a few bytes apart and far apart, so that their slots collide and spread.
  std::vector<TN_XMLNameSpaceEntry> near(16);
  std::vector<std::unique_ptr<TN_XMLNameSpaceEntry>> far;
  for (int i = 0; i < 16; ++i) far.push_back(std::make_unique<TN_XMLNameSpaceEntry>());
  struct Case {
    std::vector<int> picks;  // -1: no namespace
    int leaveOut;            // index into picks' entries, or -1
  };
  const Case cases[] = {
      {{0, 1}, -1},          {{1, 0, 1, 0}, -1},   {{0, 1, 2}, 1},          {{-1, 3, -1, 4, 3}, -1},
      {{0, 1, 2, 3, 4, 5, 6, 7}, -1},              {{7, 6, 5, 4, 3, 2, 1, 0, 7, 0}, 3},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8}, -1},           {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, -1},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 5},     {{15, 0, 14, 1, 13, 2, 12, 3, 11, 4, 10, 5, 9}, -1},
  };
  TN_XMLNameSpaceScan scan(TN_XMLNameSpaceScan::Points::kChanges);
  for (const bool close : {true, false}) {
    auto entry = [&](int i) -> const TN_XMLNameSpaceEntry* {
      if (i < 0) return nullptr;
      return close ? &near[static_cast<size_t>(i)] : far[static_cast<size_t>(i)].get();
    };
    // Each case twice in a row and again after the others: kept orders must not go stale.
    for (int round = 0; round < 2; ++round)
      for (const Case& c : cases)
        for (int again = 0; again < 2; ++again) {
          std::vector<const TN_XMLNameSpaceEntry*> entries;
          for (int i : c.picks) entries.push_back(entry(i));
          const TN_XMLNameSpaceEntry* leaveOut = entry(c.leaveOut);
          EXPECT_EQ(scan.SlotOrder(entries.data(), entries.size(), leaveOut), TableOrder(entries, leaveOut))
              << "case of " << c.picks.size() << " names, round " << round;
        }
  }
}
