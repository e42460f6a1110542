// The engine through the test vocabulary: Node (Name plain and required, Note if set,
// Weight on the heap, a single Head), Box derived from Node (Count, Flag on the heap, Size,
// a foreign ver:Version, a list of Nodes), Head, and Leaf derived from Node.
#include <gtest/gtest.h>

#include "schema_test_support.h"
#include "xml/TN_XMLBinFormat.h"
#include "xml/TN_XMLBinParser.h"

using namespace schema_test;

namespace {

class Engine : public ::testing::Test {
 protected:
  void SetUp() override { RegisterAll(); }
};

// A box with a foreign version, two items, a head, an unknown child and text.
std::unique_ptr<TN_XMLBasedObject> Filled() {
  return Root(E("tst:Box", {{u"Name", u"b"}},
                {E("tst:Head", {{u"Title", u"first"}}), E("tst:Leaf", {{u"Name", u"l1"}}),
                 E("fluid:Version"), E("ver:Version", {{u"Major", u"2"}}),
                 E("tst:Box", {{u"Name", u"inner"}}), E("tst:Head", {{u"Title", u"second"}})}));
}

}  // namespace

TEST_F(Engine, PresenceFormsInListingAndOutput) {
  tst_Box box;
  // Own attributes first, then the base's; the heap ones absent, the empty if-set one
  // unlisted, the plain empty token listed but not written.
  EXPECT_EQ(Names(box), (std::vector<std::string>{"tst:Count", "tst:Size", "tst:Name"}));
  EXPECT_EQ(Xml(box), "<tst:Box Count=\"3\" Size=\"1.500000\">\n</tst:Box>\n");
  EXPECT_EQ(box.xboGetAttribute(tst_Box::Attr_Flag()), nullptr);
  ASSERT_NE(box.xboGetAttribute(tst_Node::Attr_Note()), nullptr);
  EXPECT_FALSE(box.xboGetAttribute(tst_Node::Attr_Note())->IsSet());

  auto full = FromAttributes<tst_Box>({{u"xmlns:tst", u"Test.xsd"},
                                       {u"Weight", u"2.5"},
                                       {u"Note", u"hi"},
                                       {u"tst:Other", u"x"},
                                       {u"Flag", u"true"},
                                       {u"Name", u"a"}},
                                      {tst_NameSpace()});
  EXPECT_EQ(Names(*full), (std::vector<std::string>{"tst:Count", "tst:Flag", "tst:Size", "tst:Name",
                                                    "tst:Note", "tst:Weight", "tst:Other"}));
  EXPECT_EQ(Xml(*full),
            "<tst:Box Count=\"3\" Flag=\"true\" Size=\"1.500000\" Name=\"a\" Note=\"hi\" "
            "Weight=\"2.500000\" Other=\"x\">\n</tst:Box>\n");
  // A class without child members and without content closes at once.
  EXPECT_EQ(Xml(tst_Head()), "<tst:Head Title=\"untitled\"/>\n");
}

TEST_F(Engine, AttributeNamesAreQualifiedByTheElementsNamespace) {
  // An unprefixed name is the vocabulary's; the same local name elsewhere stays unknown.
  auto box = FromAttributes<tst_Box>({{u"xmlns:ver", u"Version.xsd"}, {u"ver:Count", u"7"}},
                                     {tst_NameSpace(), ver_NameSpace()});
  EXPECT_EQ(box->Count.value, 3);
  EXPECT_EQ(box->UnknownAttributeCount(), 1u);
  EXPECT_NE(box->xboGetAttribute(Q("ver:Count")), nullptr);
}

TEST_F(Engine, SetAttributeFromAValue) {
  tst_Box box;
  const XMLPD_Integer one(1);
  const XMLPD_Real two(2.0);
  const XMLPD_Boolean yes(true);
  const XMLPD_Real quarter(0.25);
  // The wrong type is refused and nothing is created.
  EXPECT_FALSE(box.xboSetAttribute(tst_Box::Attr_Flag(), &one));
  EXPECT_EQ(box.Flag, nullptr);
  EXPECT_FALSE(box.xboSetAttribute(tst_Box::Attr_Count(), &two));
  EXPECT_EQ(box.Count.value, 3);
  EXPECT_TRUE(box.xboSetAttribute(tst_Box::Attr_Flag(), &yes));
  ASSERT_NE(box.Flag, nullptr);
  EXPECT_TRUE(box.Flag->value);
  EXPECT_TRUE(box.xboSetAttribute(tst_Node::Attr_Weight(), &quarter));
  ASSERT_NE(box.Weight, nullptr);
  EXPECT_EQ(box.Weight->value, 0.25);
  EXPECT_FALSE(box.xboSetAttribute(Q("tst:Nothing"), &one));
}

TEST_F(Engine, SetAttributeFromNullRemovesOnlyHeapValues) {
  tst_Box box;
  box.xboSetAttribute(tst_Box::Attr_Count(), u"8");
  box.xboSetAttribute(tst_Node::Attr_Name(), u"n");
  box.xboSetAttribute(tst_Box::Attr_Flag(), u"false");
  const XMLPD_Base* none = nullptr;
  struct Case {
    TN_XMLQName name;
    bool typed;
  };
  const Case cases[] = {{tst_Box::Attr_Flag(), true},      // heap, own level
                        {tst_Node::Attr_Weight(), true},   // heap, absent already, base level
                        {tst_Box::Attr_Count(), true},     // inline integer
                        {tst_Node::Attr_Name(), true},     // inline token
                        {tst_Node::Attr_Note(), true},     // inline, unset
                        {Q("tst:Nothing"), false}};
  for (const Case& c : cases)
    EXPECT_EQ(box.xboSetAttribute(c.name, none), c.typed) << c.name.GetText(nullptr);
  EXPECT_EQ(box.Flag, nullptr);
  EXPECT_EQ(box.Weight, nullptr);
  EXPECT_EQ(box.Count.value, 8);
  EXPECT_EQ(box.Name.value.Text(), "n");
  EXPECT_EQ(Xml(box), "<tst:Box Count=\"8\" Size=\"1.500000\" Name=\"n\">\n</tst:Box>\n");
  // Set again after removal: created anew, written even when false.
  const XMLPD_Boolean no(false);
  EXPECT_TRUE(box.xboSetAttribute(tst_Box::Attr_Flag(), &no));
  ASSERT_NE(box.Flag, nullptr);
  EXPECT_FALSE(box.Flag->value);
  // An unknown attribute of the same local name in another namespace is not touched.
  EXPECT_FALSE(box.xboSetAttribute(Q("ver:Flag"), none));
}

TEST_F(Engine, FailedTextLeavesNoHeapValueAndTheFactoryNoElement) {
  tst_Box box;
  EXPECT_THROW(box.xboSetAttribute(tst_Box::Attr_Flag(), u"TRUE"), int);
  EXPECT_EQ(box.Flag, nullptr);
  // A present value is parsed in place; a good text afterwards takes.
  EXPECT_TRUE(box.xboSetAttribute(tst_Box::Attr_Flag(), u"true"));
  EXPECT_TRUE(box.xboSetAttribute(tst_Box::Attr_Flag(), u"false"));
  ASSERT_NE(box.Flag, nullptr);
  EXPECT_FALSE(box.Flag->value);
  // The half-built element is freed (the sanitizer build checks for the leak).
  EXPECT_THROW(FromAttributes<tst_Box>({{u"Name", u"n"}, {u"Flag", u"yes"}}, {}), int);
}

TEST_F(Engine, BinaryAttributesReadIntoEveryForm) {
  TNPS_StringOutputStream s(64, 64);
  TNPSBinDataWriter w(s);
  w.WriteSignedLong(9);
  w.WriteBoolean(true);
  w.WriteUnicodeString(u"note");
  BinSource in(std::string(s.View()));
  tst_Box box;
  EXPECT_TRUE(box.xboSetAttribute(tst_Box::Attr_Count(), in));
  EXPECT_TRUE(box.xboSetAttribute(tst_Box::Attr_Flag(), in));
  // A name the class does not have consumes nothing.
  EXPECT_FALSE(box.xboSetAttribute(Q("tst:Other"), in));
  EXPECT_TRUE(box.xboSetAttribute(tst_Node::Attr_Note(), in));
  EXPECT_EQ(box.Count.value, 9);
  ASSERT_NE(box.Flag, nullptr);
  EXPECT_TRUE(box.Flag->value);
  EXPECT_EQ(box.Note.value, u"note");
}

// Attribute records in another order than the class declares them, a name of the base
// between two of the derived class, a repeated name and an unknown one: each value
// reaches its member (the last of a repeated name), the unknown one the generic part.
TEST_F(Engine, BinaryAttributeRecordsInAnyOrderReachTheirMembers) {
  TNPS_StringOutputStream s(256, 256);
  TNPSBinDataWriter w(s);
  const auto tag = [&](uint8_t type) { s.Write(&type, 1); };
  const auto attribute = [&](const char* local) {
    tag(TN_XMLBin::XMLTAG_ATTRIBUTE);
    w.WriteAtom(TNPSAtom());
    w.WriteAtom(TNPSAtom(local));
  };
  tag(TN_XMLBin::XMLTAG_NAMESPACE);
  w.WriteAtom(TNPSAtom());
  w.WriteAtom(TNPSAtom("xmlns"));
  w.WriteUnicodeString(tst_Box::ClassName().ns->uri.value.ToString());
  tag(TN_XMLBin::XMLTAG_START_ELEMENT);
  w.WriteAtom(TNPSAtom());
  w.WriteAtom(TNPSAtom("Box"));
  attribute("Size");
  w.WriteDouble(2.5);
  attribute("Name");
  w.WriteAtom(TNPSAtom("n"));
  attribute("Count");
  w.WriteSignedLong(7);
  attribute("Other");
  w.WriteUnicodeString(u"x");
  attribute("Count");
  w.WriteSignedLong(-8);
  attribute("Weight");
  w.WriteDouble(0.5);
  attribute("Flag");
  w.WriteBoolean(true);
  tag(TN_XMLBin::XMLTAG_END_ELEMENT);
  TNPS_StringInputStream in(s.View().data(), s.View().size(), false);
  std::unique_ptr<TN_XMLBasedObject> root(TN_XMLBinParser::ParseXMLBin(in));
  auto* box = dynamic_cast<tst_Box*>(root.get());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Size.value, 2.5);
  EXPECT_EQ(box->Name.value.Text(), "n");
  EXPECT_EQ(box->Count.value, -8);
  ASSERT_NE(box->Weight, nullptr);
  EXPECT_EQ(box->Weight->value, 0.5);
  ASSERT_NE(box->Flag, nullptr);
  EXPECT_TRUE(box->Flag->value);
  EXPECT_EQ(AttributeText(*box, Q("tst:Other")), "x");
  EXPECT_EQ(box->UnknownAttributeCount(), 1u);
}

TEST_F(Engine, ChildrenGoToTheFirstMemberThatTakesThem) {
  auto root = Filled();
  auto& box = static_cast<tst_Box&>(*root);
  // Own members before the base's; the last head wins; the foreign version has a member,
  // the vocabulary's own "Version" of another namespace does not.
  ASSERT_NE(box.version, nullptr);
  EXPECT_EQ(box.version->Name(), Q("ver:Version"));
  ASSERT_EQ(box.items.size(), 2u);
  EXPECT_EQ(box.items[0]->xboGetClassName(), tst_Leaf::ClassName());
  EXPECT_EQ(box.items[1]->xboGetClassName(), tst_Box::ClassName());
  ASSERT_NE(box.head, nullptr);
  EXPECT_EQ(static_cast<tst_Head&>(*box.head).Title.value, u"second");
  EXPECT_EQ(box.head->Parent(), &box);
  ASSERT_EQ(box.UnknownChildCount(), 1u);
  EXPECT_EQ(box.UnknownChild(0)->Name(), Q("fluid:Version"));

  // Numbering follows the output: version, items, head, unknown; null past the end.
  ASSERT_EQ(box.xboGetChildCount(), 5u);
  EXPECT_EQ(box.xboGetChild(0), box.version.get());
  EXPECT_EQ(box.xboGetChild(2), box.items[1].get());
  EXPECT_EQ(box.xboGetChild(3), box.head.get());
  EXPECT_EQ(box.xboGetChild(4), box.UnknownChild(0));
  EXPECT_EQ(box.xboGetChild(5), nullptr);

  // Adding the held child again keeps it.
  TN_XMLBasedObject* head = box.head.get();
  box.xboAddChild(head);
  EXPECT_EQ(box.head.get(), head);
  EXPECT_EQ(box.xboGetChildCount(), 5u);
}

TEST_F(Engine, TextBeforeChildrenInXmlAfterThemInBinary) {
  auto root = Filled();
  root->Text().value = u"words";
  EXPECT_EQ(Xml(*root),
            "<tst:Box Count=\"3\" Size=\"1.500000\" Name=\"b\">\n"
            "words\n"
            "<ver:Version Major=\"2\" Minor=\"0\" Build=\"0\" Patch=\"0\"/>\n"
            "<tst:Leaf Name=\"l1\">\n</tst:Leaf>\n"
            "<tst:Box Count=\"3\" Size=\"1.500000\" Name=\"inner\">\n</tst:Box>\n"
            "<tst:Head Title=\"second\"/>\n"
            "<fluid:Version Major=\"0\" Minor=\"0\" Patch=\"0\" Build=\"0\"/>\n"
            "</tst:Box>\n");

  BinRecorder bin;
  root->xboWriteBinary(bin);
  const std::string bytes = bin.Bytes();
  // The text record stands right before the root's end record.
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes.back(), static_cast<char>(kEnd));
  EXPECT_NE(bytes.find("words"), std::string::npos);
  EXPECT_GT(bytes.find("words"), bytes.rfind("Version"));

  BinSource in(bytes);
  in.Declare(tst_NameSpace());
  in.Declare(ver_NameSpace());
  in.Declare(fluid_NameSpace());
  auto back = in.ReadTree();
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->xboIsEqual(*root));
  EXPECT_TRUE(root->xboIsEqual(*back));
  EXPECT_EQ(Xml(*back), Xml(*root));
}

TEST_F(Engine, Equality) {
  auto leaf = [](const char16_t* name) { return E("tst:Leaf", {{u"Name", name}}); };
  auto box = [](std::vector<TN_XMLBasedObject*> items, const char16_t* size = u"1.5") {
    return Root(E("tst:Box", {{u"Size", size}}, std::move(items)));
  };
  const double loose = 0.001;
  struct Case {
    const char* what;
    std::unique_ptr<TN_XMLBasedObject> a, b;
    bool exact, tolerant;
  };
  Case cases[] = {
      {"same", box({leaf(u"x")}), box({leaf(u"x")}), true, true},
      {"list order", box({leaf(u"x"), leaf(u"y")}), box({leaf(u"y"), leaf(u"x")}), true, true},
      {"[A,A] against [A,B]", box({leaf(u"x"), leaf(u"x")}), box({leaf(u"x"), leaf(u"y")}), true,
       true},
      {"[A,B] against [A,A]", box({leaf(u"x"), leaf(u"y")}), box({leaf(u"x"), leaf(u"x")}), false,
       false},
      {"list size", box({leaf(u"x")}), box({leaf(u"x"), leaf(u"x")}), false, false},
      {"real exact", box({}, u"0.5"), box({}, u"0.50001"), false, true},
      {"real apart", box({}, u"0.5"), box({}, u"0.51"), false, false},
      {"heap absent", Root(E("tst:Leaf")), Root(E("tst:Leaf", {{u"Weight", u"0"}})), false, false},
      {"heap values", Root(E("tst:Leaf", {{u"Weight", u"1"}})),
       Root(E("tst:Leaf", {{u"Weight", u"1"}})), true, true},
      {"derived against base", Root(E("tst:Leaf")), Root(E("tst:Node")), false, false},
      {"base against derived", Root(E("tst:Node")), Root(E("tst:Leaf")), true, true},
      {"unknown child", box({E("tst:Other")}), box({}), false, false},
      {"unknown attribute", Root(E("tst:Head", {{u"x", u"1"}})), Root(E("tst:Head")), false, false},
      {"foreign member", box({E("ver:Version")}), box({E("ver:Version", {{u"Build", u"1"}})}),
       false, false},
      // Out of place, the children are looked up by their exact parts: the reals, the
      // unknown content and a derived kind still decide as at the same position.
      {"real out of place", box({E("tst:Node", {{u"Name", u"n"}, {u"Weight", u"1"}}), leaf(u"x")}),
       box({leaf(u"x"), E("tst:Node", {{u"Name", u"n"}, {u"Weight", u"1.00001"}})}), false, true},
      {"base out of place against derived", box({E("tst:Node", {{u"Name", u"a"}}), leaf(u"z")}),
       box({leaf(u"z"), leaf(u"a")}), true, true},
      {"derived out of place against base", box({leaf(u"z"), leaf(u"a")}),
       box({E("tst:Node", {{u"Name", u"a"}}), leaf(u"z")}), false, false},
      {"unknown attribute out of place",
       box({E("tst:Leaf", {{u"Name", u"p"}, {u"x", u"1"}}), leaf(u"q")}),
       box({leaf(u"q"), leaf(u"p")}), false, false},
      {"unknown attribute matched out of place",
       box({E("tst:Leaf", {{u"Name", u"p"}, {u"x", u"1"}}), leaf(u"q")}),
       box({leaf(u"q"), E("tst:Leaf", {{u"Name", u"p"}, {u"x", u"1"}})}), true, true},
      {"present against absent out of place",
       box({E("tst:Leaf", {{u"Name", u"p"}, {u"Weight", u"0"}}), leaf(u"q")}),
       box({leaf(u"q"), leaf(u"p")}), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a->xboIsEqual(*c.b), c.exact) << c.what;
    EXPECT_EQ(c.a->xboIsEqual(*c.b, &loose), c.tolerant) << c.what;
  }
  // Long lists of a base and two derived kinds in reverse: every child is found, and [A,A]
  // still equals [A,B] one way only (the last child, a base, matches the first, derived).
  std::vector<TN_XMLBasedObject*> forward, backward, twice;
  for (int i = 0; i < 2000; ++i) {
    const std::u16string n = u"n" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                             std::u16string(1, static_cast<char16_t>(u'a' + i / 26 % 26)) +
                             std::u16string(1, static_cast<char16_t>(u'a' + i / 676));
    const char* kind = i % 3 == 0 ? "tst:Leaf" : i % 3 == 1 ? "tst:Node" : "tst:Box";
    forward.push_back(E(kind, {{u"Name", n.c_str()}}));
    backward.insert(backward.begin(), E(kind, {{u"Name", n.c_str()}}));
    twice.push_back(E(kind, {{u"Name", i == 1999 ? u"naaa" : n.c_str()}}));
  }
  auto f = box(forward), r = box(backward), t = box(twice);
  EXPECT_TRUE(f->xboIsEqual(*r));
  EXPECT_TRUE(r->xboIsEqual(*f, &loose));
  EXPECT_TRUE(t->xboIsEqual(*r));
  EXPECT_FALSE(r->xboIsEqual(*t));
  // Texts differ, whatever the tolerance.
  auto a = Root(E("tst:Head"));
  auto b = Root(E("tst:Head"));
  b->Text().value = u"t";
  EXPECT_FALSE(a->xboIsEqual(*b, &loose));
}

TEST_F(Engine, CloneAndFilteredClone) {
  auto root = Root(
      E("tst:Box", {{u"Name", u"r"}, {u"Weight", u"3"}},
        {E("tst:Leaf", {{u"Name", u"top"}}), E("tst:Node", {{u"Name", u"n"}}),
         E("tst:Box", {{u"Name", u"mid"}}, {E("tst:Leaf", {{u"Name", u"deep"}}), E("tst:Head")}),
         E("tst:Other", {}, {E("tst:Leaf")})}));
  std::unique_ptr<TN_XMLBasedObject> copy(root->xboClone());
  EXPECT_TRUE(copy->xboIsEqual(*root));
  EXPECT_EQ(copy->Parent(), nullptr);
  auto& c = static_cast<tst_Box&>(*copy);
  ASSERT_NE(c.Weight, nullptr);
  EXPECT_NE(c.Weight.get(), static_cast<tst_Box&>(*root).Weight.get());
  EXPECT_EQ(c.items[2]->Parent(), &c);

  // By the child's own class name at every depth; Leaf is a Node but stays.
  std::unique_ptr<TN_XMLBasedObject> noLeaf(
      root->xboClone(TN_XMLQNameSet{tst_Leaf::ClassName(), tst_Head::ClassName()}));
  EXPECT_EQ(Xml(*noLeaf),
            "<tst:Box Count=\"3\" Size=\"1.500000\" Name=\"r\" Weight=\"3.000000\">\n"
            "<tst:Node Name=\"n\">\n</tst:Node>\n"
            "<tst:Box Count=\"3\" Size=\"1.500000\" Name=\"mid\">\n</tst:Box>\n"
            "<tst:Other/>\n"
            "</tst:Box>\n");
  std::unique_ptr<TN_XMLBasedObject> noNode(root->xboClone(TN_XMLQNameSet{tst_Node::ClassName()}));
  EXPECT_EQ(static_cast<tst_Box&>(*noNode).items.size(), 2u);
  // The object itself is always copied.
  std::unique_ptr<TN_XMLBasedObject> self(root->xboClone(TN_XMLQNameSet{tst_Box::ClassName()}));
  EXPECT_EQ(self->xboGetClassName(), tst_Box::ClassName());
  EXPECT_EQ(static_cast<tst_Box&>(*self).items.size(), 2u);
}

TEST_F(Engine, ClearRemovesUnknownContentOfTheTypedSubtree) {
  auto root = Root(E("tst:Box", {{u"Name", u"r"}, {u"x", u"1"}},
                     {E("tst:Box", {{u"Name", u"in"}, {u"y", u"2"}}, {E("tst:Other")}),
                      E("tst:Other", {{u"z", u"3"}}, {E("tst:Other")})}));
  root->xboClear(false, true);
  auto& box = static_cast<tst_Box&>(*root);
  EXPECT_EQ(box.UnknownChildCount(), 0u);
  EXPECT_EQ(box.UnknownAttributeCount(), 1u);
  ASSERT_EQ(box.items.size(), 1u);
  auto& inner = static_cast<tst_Box&>(*box.items[0]);
  EXPECT_EQ(inner.UnknownChildCount(), 0u);
  EXPECT_EQ(inner.UnknownAttributeCount(), 1u);
  root->xboClear(true, false);
  EXPECT_EQ(box.UnknownAttributeCount(), 0u);
  EXPECT_EQ(inner.UnknownAttributeCount(), 0u);
  EXPECT_EQ(inner.Name.value.Text(), "in");
}

TEST_F(Engine, CheckRequired) {
  struct Case {
    const char* what;
    std::unique_ptr<TN_XMLBasedObject> tree;
    bool fails;
  };
  Case cases[] = {
      {"named", Root(E("tst:Box", {{u"Name", u"b"}})), false},
      {"unnamed root", Root(E("tst:Box")), true},
      {"empty name", Root(E("tst:Box", {{u"Name", u""}})), true},
      {"unnamed item", Root(E("tst:Box", {{u"Name", u"b"}}, {E("tst:Leaf")})), true},
      {"unnamed below an unknown child",
       Root(E("tst:Box", {{u"Name", u"b"}}, {E("tst:Other", {}, {E("tst:Leaf")})})), false},
      {"no required attribute", Root(E("tst:Head")), false},
  };
  for (const Case& c : cases) {
    bool threw = false;
    try {
      c.tree->xboCheckRequired();
    } catch (int code) {
      threw = true;
      EXPECT_EQ(code, 0) << c.what;
    }
    EXPECT_EQ(threw, c.fails) << c.what;
  }
}

TEST_F(Engine, DeepTypedNestingIsFreedWithoutRecursion) {
  auto* root = new tst_Box();
  TN_XMLBasedObject* tip = root;
  for (int i = 0; i < 200000; ++i) {
    auto* next = new tst_Box();
    tip->xboAddChild(next);
    tip = next;
  }
  delete root;
}

TEST_F(Engine, ReservedLookingNamesKeepTheirXMLName) {
  // The member is a legal identifier; the attribute is still "_private" in the document.
  auto leaf = Root(E("tst:Leaf", {{u"_private", u"p"}, {u"Name", u"l"}}));
  auto& typed = static_cast<tst_Leaf&>(*leaf);
  EXPECT_EQ(typed.private_.value, "p");
  EXPECT_EQ(tst_Leaf::Attr_private_(), Q("tst:_private"));
  EXPECT_EQ(Xml(*leaf), "<tst:Leaf _private=\"p\" Name=\"l\">\n</tst:Leaf>\n");
  EXPECT_EQ(typed.UnknownAttributeCount(), 0u);
}

namespace {

// Boxes nested through their item lists, `levels` elements from `top` down; the bottom
// one is a leaf with a head titled `bottom`. Returns the bottom leaf through `leaf`.
TN_XMLBasedObject* Chain(uint32_t levels, const char16_t* bottom, TN_XMLBasedObject** leaf) {
  TN_XMLBasedObject* e = E("tst:Leaf", {{u"Name", u"l"}}, {E("tst:Head", {{u"Title", bottom}})});
  if (leaf) *leaf = e;
  for (uint32_t i = 1; i < levels; ++i) {
    TN_XMLBasedObject* box = E("tst:Box", {{u"Name", u"b"}, {u"Weight", u"0.5"}});
    box->xboAddChild(e);
    e = box;
  }
  return e;
}

}  // namespace

TEST_F(Engine, TypedTreesAtTheReadersDepthBound) {
  const double tolerance = 0.001;
  auto tree = Root(Chain(kXMLMaxDepth, u"x", nullptr));
  std::unique_ptr<TN_XMLBasedObject> copy(tree->xboClone());
  EXPECT_TRUE(copy->xboIsEqual(*tree));
  EXPECT_TRUE(copy->xboIsEqual(*tree, &tolerance));
  // Filtered at every depth: only the bottom head goes.
  std::unique_ptr<TN_XMLBasedObject> headless(tree->xboClone(TN_XMLQNameSet{tst_Head::ClassName()}));
  EXPECT_FALSE(headless->xboIsEqual(*tree));
  EXPECT_FALSE(tree->xboIsEqual(*headless, &tolerance));
  TN_XMLBasedObject* bottom = nullptr;
  auto other = Root(Chain(kXMLMaxDepth, u"y", &bottom));
  EXPECT_FALSE(other->xboIsEqual(*tree));
  EXPECT_FALSE(tree->xboIsEqual(*other, &tolerance));
  static_cast<tst_Head&>(*static_cast<tst_Leaf&>(*bottom).head).Title.ReadText(u"x");
  EXPECT_TRUE(other->xboIsEqual(*tree));

  // Two chains under one box: the first candidate differs only at the bottom, the second
  // matches, so both items of the left box find a partner.
  auto pair = [](const char16_t* first) {
    TN_XMLBasedObject* box = E("tst:Box", {{u"Name", u"top"}});
    box->xboAddChild(Chain(kXMLMaxDepth - 1, first, nullptr));
    box->xboAddChild(Chain(kXMLMaxDepth - 1, u"x", nullptr));
    return Root(box);
  };
  auto same = pair(u"x");
  auto mixed = pair(u"z");
  EXPECT_TRUE(same->xboIsEqual(*mixed));
  EXPECT_TRUE(same->xboIsEqual(*mixed, &tolerance));
  EXPECT_FALSE(mixed->xboIsEqual(*same));
}
