// The product vocabulary as typed classes: defaults taken from the enumerations, children
// held by kind and written in member order, exact reals unless a tolerance is given, and
// the parameter blocks that take only their one fluid class.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "schema_test_support.h"
#include "schemas/CPROD/CPROD_Classes.h"
#include "schemas/lyt/lyt_Classes.h"

using namespace schema_test;

namespace {

// Builds elements of the product and layout vocabularies by qualified name and judges them by
// their written text, attribute names, child order, equality and clones. SetUp must have
// registered the classes before a name is looked up, so the tests that build elements directly run
// on this fixture. E hands back a raw pointer, which goes to Root, to a unique_ptr or into the
// child list of an enclosing E. The start-up test at the end stays off the fixture because it has
// to act before registration.
class Product : public ::testing::Test {
 protected:
  // Runs before each test of the fixture in the same process, so RegisterAll has to tolerate being
  // called again after the classes are registered.
  void SetUp() override { RegisterAll(); }
};

// The order matters: EmptyElementsOfEveryClass writes the elements in this sequence and compares
// them with one long text. A new class needs an entry here, a new count in
// EveryNameFindsItsOwnClass and its empty form in that text.
const char* const kProductClasses[] = {"CPROD:Products",
                                       "CPROD:Product",
                                       "CPROD:Parts",
                                       "CPROD:ProductionSets",
                                       "CPROD:Part",
                                       "CPROD:ProductionSet",
                                       "CPROD:PageRange",
                                       "CPROD:PageSize",
                                       "CPROD:Orientation",
                                       "CPROD:Colors",
                                       "CPROD:SpotColor",
                                       "CPROD:SideRange",
                                       "CPROD:ImpositionPagesSideMappings",
                                       "CPROD:ImpositionPagesSideMapping",
                                       "CPROD:ImpositionPagesFoldSheetMapping",
                                       "CPROD:ImpositionPagesBookSigMapping",
                                       "CPROD:ImpositionPressSheetNumbers",
                                       "CPROD:Bleed",
                                       "CPROD:CoverOverhang",
                                       "CPROD:ShinglingRules",
                                       "CPROD:BindingStyleData",
                                       "CPROD:MarginsData",
                                       "CPROD:CoverStyle",
                                       "CPROD:PressSheetLayoutData",
                                       "CPROD:GlueZoneData",
                                       "CPROD:JobPresets",
                                       "CPROD:JobPreset"};
// Written after the product classes in the empty-element test, so this order is tied to the
// expected text as well.
const char* const kLayoutClasses[] = {
    "lyt:Layout", "lyt:Signature",   "lyt:Surface",    "lyt:PlacedObject",         "lyt:PlacedPage",
    "lyt:Sheet",  "lyt:Subdivision", "lyt:PlacedMark", "lyt:PlacedMarkPlaceholder"};

// Default text of CTM on a placed page and a placed mark, and of Matrix on the placeholder. The
// writer gives reals six decimals, so the numbers are spelled that way here.
const char* const kIdentity = "1.000000 0.000000 0.000000 1.000000 0.000000 0.000000";

// Gives access to UnknownChildCount, which the tests reach through the DOM class. A cast of a
// reference throws std::bad_cast on a wrong object, so a mistake ends the test instead of yielding
// a null.
TN_XMLBasedObject_DOM& Dom(TN_XMLBasedObject& e) { return dynamic_cast<TN_XMLBasedObject_DOM&>(e); }

// Passing a tolerance selects the approximate comparison of reals; calling xboIsEqual with one
// argument compares them exactly. The pointer refers to this function's own parameter and is good
// for the duration of the call.
bool EqualWithin(const TN_XMLBasedObject& a, const TN_XMLBasedObject& b, double tolerance) {
  return a.xboIsEqual(b, &tolerance);
}

}  // namespace

TEST_F(Product, EveryNameFindsItsOwnClass) {
  // The counts pin the two tables, so an entry dropped by accident fails here instead of quietly
  // shrinking what the loops cover.
  ASSERT_EQ(std::size(kProductClasses), 27u);
  ASSERT_EQ(std::size(kLayoutClasses), 9u);
  std::vector<const char*> all(std::begin(kProductClasses), std::end(kProductClasses));
  all.insert(all.end(), std::begin(kLayoutClasses), std::end(kLayoutClasses));
  // A name needs both an XML and a binary factory. The null checks are ASSERTs because building an
  // element from a name without a factory would tell nothing about its class.
  for (const char* name : all) {
    const TN_XMLQName q = Q(name);
    ASSERT_NE(TN_XMLClassRegistry::Instance().FindXMLFactory(q), nullptr) << name;
    ASSERT_NE(TN_XMLClassRegistry::Instance().FindBinaryFactory(q), nullptr) << name;
    auto e = Root(E(name));
    // The class name shows that the factory built this very class, and the cast to TN_SchemaObject
    // tells a typed class from a generic element, which fails the same cast in the last check of
    // this test.
    EXPECT_EQ(e->xboGetClassName(), q) << name;
    EXPECT_NE(dynamic_cast<TN_SchemaObject*>(e.get()), nullptr) << name;
    EXPECT_TRUE(e->xboIsA(TN_XMLBasedObject_DOM::ClassName())) << name;
  }
  EXPECT_EQ(CPROD_Products::ClassName().ns->uri.value.ToString(), u"file:///CommonProduct.xsd");
  EXPECT_EQ(lyt_Layout::ClassName().ns->uri.value.ToString(), u"file:///layout.xsd");
  // One local name, one qualified name, whichever class asks.
  EXPECT_EQ(CPROD_Product::Attr_Key(), CPROD_ProductionSet::Attr_Key());
  EXPECT_EQ(lyt_PlacedPage::Attr_CTM(), lyt_PlacedMark::Attr_CTM());
  // Enumerations end with Unknown; the two grain directions default differently.
  EXPECT_EQ(CPROD_Product::PartType_Unknown().value.Text(), "Unknown");
  EXPECT_EQ(CPROD_Product().GrainDirection.value.Text(), "DontCare");
  EXPECT_EQ(CPROD_Part().GrainDirection.value.Text(), "Unknown");
  EXPECT_EQ(lyt_Surface::Side_Back().value.Text(), "Back");
  // Start-up: the product vocabulary before the framework's own step, the layout one after.
  auto at = [](std::string_view step) {
    // The result is a position in the start-up order. A step that is not in the table gives the
    // table's length, which is larger than the position of any real step.
    return std::find(std::begin(kTN_XMLRegistrationOrder), std::end(kTN_XMLRegistrationOrder),
                     step) -
           std::begin(kTN_XMLRegistrationOrder);
  };
  EXPECT_LT(at("CPROD"), at(kTN_XMLFrameworkStep));
  EXPECT_LT(at(kTN_XMLFrameworkStep), at("lyt"));
  std::vector<std::string> families;
  // The prefixes are gathered as std::string so that the searches below compare text.
  for (const TN_XMLFamily& f : QuilletSchemaFamilies()) families.push_back(f.prefix);
  EXPECT_NE(std::find(families.begin(), families.end(), "CPROD"), families.end());
  EXPECT_NE(std::find(families.begin(), families.end(), "lyt"), families.end());
  // A name of the vocabulary that no class has is a generic element.
  auto stranger = Root(E("CPROD:Stranger"));
  // Building the element still succeeds: an unregistered name gives a usable object, just not one
  // of the typed classes.
  EXPECT_EQ(dynamic_cast<TN_SchemaObject*>(stranger.get()), nullptr);
}

TEST_F(Product, EmptyElementsOfEveryClass) {
  // All 36 empty elements go into one string, products first, so the order of the two tables is
  // part of the expectation.
  std::string out;
  for (const char* name : kProductClasses) out += Xml(*Root(E(name)));
  for (const char* name : kLayoutClasses) out += Xml(*Root(E(name)));
  // Attribute fragments start with a space because they are joined directly to the element name.
  const std::string ctm = std::string(" CTM=\"") + kIdentity + "\"";
  // Open stands for a start tag and an end tag on separate lines, which these classes write even
  // without children; Empty is the self-closing form. The attributes shown are those with a
  // default. A required one without a default, such as Name on CPROD:Part, is not written, and
  // neither are optional ones that were not given.
  const std::string expected =
      Open("CPROD:Products") +
      Open("CPROD:Product",
           " Key=\"0\" ProductType=\"Bound\" ProductSubType=\"BoundText\" PatchColor=\"0\""
           " BindingEdge=\"Left\" GrainDirection=\"DontCare\" Orientation=\"Portrait\""
           " ApplyShingling=\"false\" UseLayoutEditor=\"false\" PartType=\"Default\""
           " AdvancedFoldSheetNumbering=\"false\" PartKeepPagesOnSeparateSignatures=\"false\""
           " PartIndependant=\"true\"") +
      Open("CPROD:Parts") + Open("CPROD:ProductionSets") +
      Open("CPROD:Part",
           " Key=\"0\" PatchColor=\"0\" Type=\"Default\" Independant=\"false\""
           " KeepPagesOnSeparateSignatures=\"false\" Orientation=\"Portrait\""
           " GrainDirection=\"Unknown\" KeepSignaturesOnSeparatePressSheets=\"false\"") +
      Open("CPROD:ProductionSet", " Key=\"0\" Default=\"false\"") + Empty("CPROD:PageRange") +
      Empty("CPROD:PageSize", " Width=\"0.000000\" Height=\"0.000000\"") +
      Empty("CPROD:Orientation") + Open("CPROD:Colors") +
      Empty("CPROD:SpotColor", " MustMatch=\"false\"") + Empty("CPROD:SideRange") +
      Open("CPROD:ImpositionPagesSideMappings") + Open("CPROD:ImpositionPagesSideMapping") +
      Open("CPROD:ImpositionPagesFoldSheetMapping") + Open("CPROD:ImpositionPagesBookSigMapping") +
      Open("CPROD:ImpositionPressSheetNumbers") + Empty("CPROD:Bleed") +
      Empty("CPROD:CoverOverhang") + Open("CPROD:ShinglingRules") + Open("CPROD:BindingStyleData") +
      Open("CPROD:MarginsData") +
      Empty("CPROD:CoverStyle",
            " SingleSided=\"false\" ContentAsSpread=\"false\" FrontFlap=\"false\""
            " BackFlap=\"false\" SpinePanel=\"false\" SpinePanelAutoWidth=\"false\""
            " SpineContentType=\"Page\"") +
      Open("CPROD:PressSheetLayoutData") + Open("CPROD:GlueZoneData") + Open("CPROD:JobPresets") +
      Open("CPROD:JobPreset") +
      // The layout vocabulary.
      Open("lyt:Layout") + Open("lyt:Signature") + Open("lyt:Surface") + Empty("lyt:PlacedObject") +
      Empty("lyt:PlacedPage", ctm +
                                  " RunListIndex=\"0\" CenterHorizontal=\"false\" Rotation=\"0\""
                                  " KeepAspectRatio=\"false\" CenterVertical=\"false\""
                                  " FitToPageHorizontal=\"false\" FitToPageVertical=\"false\"") +
      Open("lyt:Sheet") + Empty("lyt:Subdivision", " Rotation=\"0\"") +
      Empty("lyt:PlacedMark", ctm +
                                  " MarkDocIndex=\"0\" TXFApply=\"false\""
                                  " TXFApplyLinearization=\"true\" TXFApplyCalibration=\"true\""
                                  " TXFApplySimulation=\"true\" CMSApply=\"false\"") +
      Empty("lyt:PlacedMarkPlaceholder", std::string(" Matrix=\"") + kIdentity + "\"");
  EXPECT_EQ(out, expected);
}

TEST_F(Product, RequiredAttributesListedAndChecked) {
  auto product = Root(E("CPROD:Product"));
  // A bare product lists 13 names, the same 13 that its empty form writes, because each has a
  // default. That is why the check below passes without a single attribute given.
  EXPECT_EQ(
      Names(*product),
      (std::vector<std::string>{
          "CPROD:Key", "CPROD:ProductType", "CPROD:ProductSubType", "CPROD:PatchColor",
          "CPROD:BindingEdge", "CPROD:GrainDirection", "CPROD:Orientation", "CPROD:ApplyShingling",
          "CPROD:UseLayoutEditor", "CPROD:PartType", "CPROD:AdvancedFoldSheetNumbering",
          "CPROD:PartKeepPagesOnSeparateSignatures", "CPROD:PartIndependant"}));
  EXPECT_NO_THROW(product->xboCheckRequired());

  // An enforced token given as the empty text is listed, not written, and fails the check.
  auto emptyType = Root(E("CPROD:Product", {{u"ProductType", u""}}));
  // Giving the empty text overrides the default "Bound" instead of falling back to it. The count
  // stays 13 because the name is still listed, while the writer leaves it out.
  EXPECT_EQ(Names(*emptyType).size(), 13u);
  EXPECT_EQ(Xml(*emptyType).find("ProductType"), std::string::npos);
  EXPECT_TRUE(CheckFails(*emptyType));

  auto part = Root(E("CPROD:Part"));
  // Nine names: the eight attributes with a default that an empty part writes, plus Name, which
  // has none and is listed although it holds nothing.
  EXPECT_EQ(Names(*part),
            (std::vector<std::string>{"CPROD:Key", "CPROD:Name", "CPROD:PatchColor", "CPROD:Type",
                                      "CPROD:Independant", "CPROD:KeepPagesOnSeparateSignatures",
                                      "CPROD:Orientation", "CPROD:GrainDirection",
                                      "CPROD:KeepSignaturesOnSeparatePressSheets"}));
  // Name is what fails the bare part. Giving it is enough to pass, until an empty Type replaces
  // the default "Default" and fails the check again.
  EXPECT_TRUE(CheckFails(*part));
  EXPECT_NO_THROW(Root(E("CPROD:Part", {{u"Name", u"cover"}}))->xboCheckRequired());
  EXPECT_TRUE(CheckFails(*Root(E("CPROD:Part", {{u"Name", u"cover"}, {u"Type", u""}}))));

  // One element built with exactly these attributes, and whether its required-attribute check is
  // expected to succeed.
  struct Case {
    const char* name;
    AttributeItems attributes;
    bool passes;
  };
  // Three situations alternate here. A required attribute without a default fails when not given,
  // as for a bare ProductionSet. One with a default passes bare but fails when set to the empty
  // text, as SpineContentType on CoverStyle does. A class whose attributes have defaults, like
  // PageSize with its two zeros, or that lists none, passes bare.
  const Case cases[] = {
      {"CPROD:ProductionSet", {}, false},
      {"CPROD:ProductionSet", {{u"Name", u"a"}}, true},
      {"CPROD:JobPreset", {{u"Name", u"a"}, {u"Category", u""}}, false},
      {"CPROD:JobPreset", {{u"Name", u"a"}, {u"Category", u"c"}}, true},
      {"CPROD:SideRange", {}, false},
      {"CPROD:PageRange", {{u"Range", u"1-4"}}, true},
      {"CPROD:SpotColor", {}, false},
      {"CPROD:CoverStyle", {}, true},
      {"CPROD:CoverStyle", {{u"SpineContentType", u""}}, false},
      {"CPROD:ImpositionPagesSideMapping", {}, false},
      {"CPROD:ImpositionPagesSideMappings", {}, true},
      {"CPROD:PageSize", {}, true},
  };
  for (const Case& c : cases) {
    auto e = Root(E(c.name, c.attributes));
    // CheckFails reports the opposite of what the table states, hence the negation.
    EXPECT_EQ(!CheckFails(*e), c.passes) << c.name;
  }
  EXPECT_EQ(Names(*Root(E("CPROD:ProductionSet"))),
            (std::vector<std::string>{"CPROD:Key", "CPROD:Name", "CPROD:Default"}));
  EXPECT_TRUE(Names(*Root(E("CPROD:ImpositionPagesSideMappings"))).empty());

  // A failure deep below propagates; an unknown child is never checked.
  auto set = Root(
      E("CPROD:Products", {}, {E("CPROD:Product"), E("CPROD:Product", {{u"BindingEdge", u""}})}));
  // The first product is complete; the empty BindingEdge of the second is enough to fail the whole
  // tree, so the check does not stop at the first child.
  EXPECT_TRUE(CheckFails(*set));
  // The operation id is supplied so that the side mapping's own requirement is met and the failure
  // has to come from the bare ParamTuple at the bottom. It also shows that the check crosses from
  // the product vocabulary into fluid classes.
  auto deep = Root(E("CPROD:Products", {},
                     {E("CPROD:ImpositionPagesSideMappings", {},
                        {E("CPROD:ImpositionPagesSideMapping", {{u"ImpositionOperationID", u"op"}},
                           {E("CPROD:ImpositionPagesFoldSheetMapping", {},
                              {E("fluid:ParamTupleList", {}, {E("fluid:ParamTuple")})})})})}));
  EXPECT_TRUE(CheckFails(*deep));
  // A part without a Name fails on its own, as shown above, but directly under Products it is an
  // unknown child and the tree passes.
  EXPECT_NO_THROW(Root(E("CPROD:Products", {}, {E("CPROD:Part")}))->xboCheckRequired());
}

TEST_F(Product, AttributeValuesKeptAsGiven) {
  // Out-of-set tokens and attributes in any order; heap values written only when given,
  // also at zero; the narrow string keeps each unit's low byte.
  auto product = [](const char16_t* jobId, const char16_t* copies) {
    // The attributes are deliberately out of writing order, so the expected text below can show
    // that the order given has no effect.
    return Root(E("CPROD:Product", {{u"PartCopyCount", copies},
                                    {u"BindingEdge", u"Landscape"},
                                    {u"OriginatorJobID", jobId},
                                    {u"SpineWidth", u"2.5"},
                                    {u"ShortName", u"s"},
                                    {u"Key", u"7"}}));
  };
  // U+0141 has the low byte 0x41, which is "A", and U+00E9 keeps 0xE9, so the three units are
  // stored as the bytes J, A, E9.
  auto given = product(u"J\u0141\u00E9", u"0");
  // Optional values that were given come first, then the attributes with defaults, each group in
  // the class's own order. PartCopyCount="0" is written because it was given, and "Landscape" is
  // kept although it is not a BindingEdge token.
  EXPECT_EQ(
      Xml(*given),
      "<CPROD:Product ShortName=\"s\" SpineWidth=\"2.500000\" PartCopyCount=\"0\""
      " OriginatorJobID=\"JA\xE9\" Key=\"7\" ProductType=\"Bound\" ProductSubType=\"BoundText\""
      " PatchColor=\"0\" BindingEdge=\"Landscape\" GrainDirection=\"DontCare\""
      " Orientation=\"Portrait\" ApplyShingling=\"false\" UseLayoutEditor=\"false\""
      " PartType=\"Default\" AdvancedFoldSheetNumbering=\"false\""
      " PartKeepPagesOnSeparateSignatures=\"false\" PartIndependant=\"true\">\n"
      "</CPROD:Product>\n");
  // A clone has to carry the optional values and the out-of-set token too, or it would differ from
  // its source.
  EXPECT_TRUE(given->xboIsEqual(*Root(given->xboClone())));
  // Only the low bytes are kept, so these two job ids are one; a heap value at zero is
  // not an absent one.
  EXPECT_TRUE(given->xboIsEqual(*product(u"JA\u00E9", u"0")));
  // Same job id after narrowing, so the copy count, 0 against 1, is what makes these differ.
  EXPECT_FALSE(given->xboIsEqual(*product(u"JA\u00E9", u"1")));
  auto noCopies = Root(E("CPROD:Product", {{u"SpineWidth", u"2.5"},
                                           {u"BindingEdge", u"Landscape"},
                                           {u"OriginatorJobID", u"JA"},
                                           {u"ShortName", u"s"},
                                           {u"Key", u"7"}}));
  // A heap attribute that was not given is a null pointer, not a zero value, and that is how the
  // writer knows to omit it.
  EXPECT_EQ(noCopies->xboGetAttribute(CPROD_Product::Attr_PartCopyCount()), nullptr);
  EXPECT_EQ(Xml(*noCopies).find("PartCopyCount"), std::string::npos);
  EXPECT_FALSE(given->xboIsEqual(*noCopies));

  // A PressSheetLayout given as the empty text is absent.
  auto set = Root(E("CPROD:Products", {{u"PressSheetLayout", u""}}));
  // Neither listed nor written, unlike the empty ProductType of a product, which stays in the
  // list: PressSheetLayout is not an enforced attribute.
  EXPECT_TRUE(Names(*set).empty());
  EXPECT_EQ(Xml(*set), Open("CPROD:Products"));

  // Refused texts leave the factory, which frees what it built.
  EXPECT_THROW(E("CPROD:Part", {{u"ApplyShingling", u"yes"}}), int);
  // Boolean text is case-sensitive: "True" is refused where "true" is accepted. The exception is a
  // plain int, and since it leaves E before a pointer is returned, there is nothing for the caller
  // to release.
  EXPECT_THROW(E("CPROD:ProductionSet", {{u"Default", u"True"}}), int);
  // A real reads every text the writer makes (up to its longest) and refuses longer ones.
  EXPECT_NO_THROW(Root(E("CPROD:Bleed", {{u"Head", u"1.00000000000000000000000000000000"}})));
  // The value is still exactly 1; with 402 characters the text is refused for its length alone.
  // The string must outlive the call below, which takes a pointer into it.
  const std::u16string tooLong = u"1." + std::u16string(400, u'0');
  EXPECT_ANY_THROW(E("CPROD:Bleed", {{u"Head", tooLong.c_str()}}));
}

TEST_F(Product, NullValueRemovesOnlyHeapAttributes) {
  std::unique_ptr<TN_XMLBasedObject> product(
      E("CPROD:Product", {{u"PartCopyCount", u"3"}, {u"ShortName", u"s"}}));
  // A null value asks for removal. Heap attributes can be dropped because absence is a state they
  // have; attributes stored in the object itself keep what they hold.
  const XMLPD_Base* none = nullptr;
  EXPECT_TRUE(product->xboSetAttribute(CPROD_Product::Attr_PartCopyCount(), none));
  EXPECT_TRUE(product->xboSetAttribute(CPROD_Product::Attr_ShortName(), none));
  // The call reports success for Key and ShortName as well, so its result says that the attribute
  // was recognized, not that something was removed.
  EXPECT_TRUE(product->xboSetAttribute(CPROD_Product::Attr_Key(), none));
  EXPECT_EQ(product->xboGetAttribute(CPROD_Product::Attr_PartCopyCount()), nullptr);
  EXPECT_EQ(Xml(*product).find("PartCopyCount"), std::string::npos);
  // ShortName is optional but not held on the heap, so it keeps "s", and Key keeps its default 0.
  EXPECT_NE(Xml(*product).find(" ShortName=\"s\""), std::string::npos);
  EXPECT_NE(Xml(*product).find(" Key=\"0\""), std::string::npos);
  std::unique_ptr<TN_XMLBasedObject> part(E("CPROD:Part", {{u"PaperThickness", u"0.1"}}));
  EXPECT_TRUE(part->xboSetAttribute(CPROD_Part::Attr_PaperThickness(), none));
  // With PaperThickness gone, the nine names that a bare part lists are left.
  EXPECT_EQ(Names(*part).size(), 9u);
  std::unique_ptr<TN_XMLBasedObject> page(E("lyt:PlacedPage", {{u"DQSMark", u"true"}, {u"ClipPath", u"c"}}));
  EXPECT_TRUE(page->xboSetAttribute(lyt_PlacedPage::Attr_DQSMark(), none));
  EXPECT_TRUE(page->xboSetAttribute(lyt_PlacedPage::Attr_ClipPath(), none));
  // The same split in the layout vocabulary: DQSMark is a heap value and disappears, ClipPath is
  // not and stays.
  EXPECT_EQ(Xml(*page).find("DQSMark"), std::string::npos);
  EXPECT_NE(Xml(*page).find(" ClipPath=\"c\""), std::string::npos);
}

TEST_F(Product, ChildrenHeldByKindAndWrittenInMemberOrder) {
  // Given in scrambled order, with two bleeds and a nested product, for which the class has no
  // member.
  auto product =
      Root(E("CPROD:Product", {},
             {E("CPROD:JobPresets"), E("CPROD:Bleed", {{u"Head", u"1"}}), E("CPROD:Product"),
              E("CPROD:Parts"), E("CPROD:Bleed", {{u"Foot", u"2"}})}));
  // The second bleed replaced the first; the inner product is unknown and comes last.
  EXPECT_EQ(ChildNames(*product), (std::vector<std::string>{"CPROD:Parts", "CPROD:Bleed",
                                                            "CPROD:JobPresets", "CPROD:Product"}));
  const std::string xml = Xml(*product);
  EXPECT_NE(xml.find("<CPROD:Bleed Foot=\"2.000000\"/>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("Head="), std::string::npos) << xml;
  // Indexes 0 to 2 are the typed children. The replacement bleed must point to its parent just
  // like a child that was stored first time.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(product->xboGetChild(i)->Parent(), product.get());

  // Two page ranges compete for one member and the later wins, so five children given become four.
  // The spot colour has no member in a part and goes last.
  auto part =
      Root(E("CPROD:Part", {},
             {E("CPROD:CoverStyle"), E("CPROD:SpotColor"), E("CPROD:Bleed"),
              E("CPROD:PageRange", {{u"Range", u"1"}}), E("CPROD:PageRange", {{u"Range", u"2"}})}));
  EXPECT_EQ(ChildNames(*part), (std::vector<std::string>{"CPROD:PageRange", "CPROD:Bleed",
                                                         "CPROD:CoverStyle", "CPROD:SpotColor"}));
  // The member is declared with a more general type, so it is cast before Range is read. The cast
  // relies on the name check above having found a PageRange there.
  EXPECT_EQ(static_cast<CPROD_PageRange&>(*static_cast<CPROD_Part&>(*part).pageRange).Range.value,
            u"2");

  // All four children have a member here, so the order of the result comes from the class alone
  // and owes nothing to the order given.
  auto mapping =
      Root(E("CPROD:ImpositionPagesSideMapping", {},
             {E("CPROD:ImpositionPagesBookSigMapping"), E("CPROD:ImpositionPressSheetNumbers"),
              E("CPROD:ImpositionPagesFoldSheetMapping"), E("fluid:ParamTupleList")}));
  EXPECT_EQ(ChildNames(*mapping),
            (std::vector<std::string>{
                "fluid:ParamTupleList", "CPROD:ImpositionPagesFoldSheetMapping",
                "CPROD:ImpositionPressSheetNumbers", "CPROD:ImpositionPagesBookSigMapping"}));

  // Numbering: products, then single children in table order, then unknown; null past it.
  auto set =
      Root(E("CPROD:Products", {},
             {E("CPROD:Orientation"), E("CPROD:JobPresets"), E("CPROD:Product", {{u"Key", u"1"}}),
              E("CPROD:Part"), E("CPROD:Product", {{u"Key", u"2"}}), E("CPROD:ProductionSets")}));
  // Six children trace to: index 0 and 1 the products, 2 ProductionSets, 3 JobPresets, 4
  // Orientation, 5 Part. The last two are unknown and keep the order in which they were given.
  EXPECT_EQ(ChildNames(*set),
            (std::vector<std::string>{"CPROD:Product", "CPROD:Product", "CPROD:ProductionSets",
                                      "CPROD:JobPresets", "CPROD:Orientation", "CPROD:Part"}));
  // Products keep their relative order, so the one with Key 2 is at index 1 although other
  // elements stood between them in the input.
  EXPECT_EQ(static_cast<const CPROD_Product&>(*set->xboGetChild(1)).Key.value, 2);
  EXPECT_EQ(set->xboGetChild(6), nullptr);
  // An unknown child is still built as its own typed class; unknown describes its place in this
  // parent, not its type.
  EXPECT_NE(dynamic_cast<CPROD_Orientation*>(set->xboGetChild(4)), nullptr);
  EXPECT_NE(dynamic_cast<CPROD_Part*>(set->xboGetChild(5)), nullptr);
  EXPECT_EQ(Dom(*set).UnknownChildCount(), 2u);
}

TEST_F(Product, ParameterBlocksTakeOnlyTheirOneClass) {
  // Eight classes with one parameter member each. Seven take a tuple list; the press sheet numbers
  // take a value list.
  const char* const blocks[] = {"CPROD:BindingStyleData",
                                "CPROD:GlueZoneData",
                                "CPROD:MarginsData",
                                "CPROD:PressSheetLayoutData",
                                "CPROD:ShinglingRules",
                                "CPROD:ImpositionPagesFoldSheetMapping",
                                "CPROD:ImpositionPagesBookSigMapping",
                                "CPROD:ImpositionPressSheetNumbers"};
  for (const char* block : blocks) {
    // Selects which of the two lists the block should accept; the other one must then be refused.
    const bool values = std::string(block) == "CPROD:ImpositionPressSheetNumbers";
    auto e = Root(
        E(block, {},
          {E("fluid:ParamValueList"), E("fluid:ParamTupleList"), E("fluid:FLUIDDescription")}));
    // Both lists and a description are offered, so exactly one child can be typed. Typed children
    // are numbered first, which puts the accepted list at index 0 and leaves two unknown ones.
    EXPECT_EQ(ChildNames(*e)[0], values ? "fluid:ParamValueList" : "fluid:ParamTupleList") << block;
    EXPECT_EQ(Dom(*e).UnknownChildCount(), 2u) << block;
    // The refused one keeps its own class.
    const TN_XMLBasedObject* other = e->xboGetChild(1);
    // Index 1 is the refused list in either case, because both lists were given before the
    // description and unknown children keep their order.
    if (values)
      EXPECT_NE(dynamic_cast<const fluid_ParamTupleList*>(other), nullptr) << block;
    else
      EXPECT_NE(dynamic_cast<const fluid_ParamValueList*>(other), nullptr) << block;
  }
  // A job preset and a side mapping take a tuple list, not a value list.
  auto preset = Root(E("CPROD:JobPreset", {}, {E("fluid:ParamValueList")}));
  // The value list is not lost; it is simply not placed in the typed member, which stays null.
  EXPECT_EQ(static_cast<CPROD_JobPreset&>(*preset).parameters, nullptr);
  // A spot colour outside Colors and a part inside it are unknown children.
  auto colors = Root(E("CPROD:Colors", {}, {E("CPROD:Part"), E("CPROD:SpotColor")}));
  // The part was given first but is unknown in Colors, so the typed spot colour moves ahead of it.
  EXPECT_EQ(ChildNames(*colors), (std::vector<std::string>{"CPROD:SpotColor", "CPROD:Part"}));
}

TEST_F(Product, RealsExactWithoutToleranceAndWithinOne) {
  // One real attribute to compare, named by its element and its unprefixed name.
  struct Case {
    const char* element;
    const char16_t* attribute;
  };
  // Covers both ways of holding a real: PageSize has its two with a default of zero, while the
  // others are absent until given.
  const Case cases[] = {
      {"CPROD:PageSize", u"Width"},        {"CPROD:PageSize", u"Height"},
      {"CPROD:Product", u"SpineWidth"},    {"CPROD:Product", u"PaperThickness"},
      {"CPROD:Part", u"PaperThickness"},   {"CPROD:Bleed", u"Spine"},
      {"CPROD:CoverOverhang", u"Face"},    {"CPROD:CoverStyle", u"FrontFlapWidth"},
      {"lyt:Sheet", u"PunchToPressSheet"}, {"lyt:Sheet", u"CenterAlignmentReference"}};
  // The values differ by 0.00001, which lies inside a tolerance of 0.001 and outside one of
  // 0.000001. "1.0" against "1" shows that the exact form compares numbers, not their text.
  for (const Case& c : cases) {
    auto a = Root(E(c.element, {{c.attribute, u"1.0"}}));
    auto b = Root(E(c.element, {{c.attribute, u"1.00001"}}));
    auto same = Root(E(c.element, {{c.attribute, u"1"}}));
    EXPECT_FALSE(a->xboIsEqual(*b)) << c.element << " " << Narrow(c.attribute);
    EXPECT_TRUE(EqualWithin(*a, *b, 0.001)) << c.element << " " << Narrow(c.attribute);
    EXPECT_FALSE(EqualWithin(*a, *b, 0.000001)) << c.element << " " << Narrow(c.attribute);
    EXPECT_TRUE(a->xboIsEqual(*same)) << c.element << " " << Narrow(c.attribute);
    // Present against absent differs in both forms.
    auto absent = Root(E(c.element));
    // PageSize lists Width and Height even when bare, so the counts match and the block is
    // skipped. It must be: the default 0 is within 10 of the 1 given and would compare equal.
    if (Names(*absent).size() != Names(*a).size()) {
      EXPECT_FALSE(a->xboIsEqual(*absent)) << c.element;
      // The tolerance of 10 is larger than the value itself, so a difference can come only from
      // presence. The arguments are swapped to try the absent side on the left.
      EXPECT_FALSE(EqualWithin(*absent, *a, 10)) << c.element;
    }
  }
  // The tolerance reaches reals in typed children at depth.
  auto deep = [](const char16_t* width) {
    // The width sits five elements down, so each level has to hand the tolerance on to its typed
    // children. One that dropped it would compare exactly and fail the second check.
    return Root(E("CPROD:Products", {},
                  {E("CPROD:Product", {},
                     {E("CPROD:Parts", {},
                        {E("CPROD:Part", {}, {E("CPROD:PageSize", {{u"Width", width}})})})})}));
  };
  EXPECT_FALSE(deep(u"1.0")->xboIsEqual(*deep(u"1.00001")));
  EXPECT_TRUE(EqualWithin(*deep(u"1.0"), *deep(u"1.00001"), 0.001));
}

TEST_F(Product, ListsCompareWithoutOrderAndNotSymmetrically) {
  // The raw pointers collected here pass into the Colors element as its children.
  auto colors = [](std::initializer_list<const char16_t*> names) {
    std::vector<TN_XMLBasedObject*> spots;
    for (const char16_t* n : names) spots.push_back(E("CPROD:SpotColor", {{u"Name", n}}));
    return Root(E("CPROD:Colors", {}, spots));
  };
  // The lists must have the same length, and each child on the left must find an equal one on the
  // right, which may be used more than once. {A, A} against {A, B} is equal because both left
  // entries find A; reversed, B finds no partner. {A} against {A, A} fails on length alone.
  EXPECT_TRUE(colors({u"A", u"B"})->xboIsEqual(*colors({u"B", u"A"})));
  EXPECT_TRUE(colors({u"A", u"A"})->xboIsEqual(*colors({u"A", u"B"})));
  EXPECT_FALSE(colors({u"A", u"B"})->xboIsEqual(*colors({u"A", u"A"})));
  EXPECT_FALSE(colors({u"A"})->xboIsEqual(*colors({u"A", u"A"})));

  auto set = [](const char16_t* first, const char16_t* second) {
    return Root(
        E("CPROD:Products", {},
          {E("CPROD:Product", {{u"Name", first}}), E("CPROD:Product", {{u"Name", second}})}));
  };
  // The products of a set follow the same rule as spot colours, so swapping them changes nothing.
  EXPECT_TRUE(set(u"x", u"y")->xboIsEqual(*set(u"y", u"x")));
  // The generic part counts after the typed members.
  auto a = Root(E("CPROD:ProductionSet", {{u"Name", u"n"}}));
  auto b = Root(E("CPROD:ProductionSet", {{u"Name", u"n"}, {u"Extra", u"1"}}));
  auto c = Root(E("CPROD:ProductionSet", {{u"Name", u"n"}}, {E("CPROD:Orientation")}));
  // The typed members agree in both comparisons. What differs is an attribute the class does not
  // know, then a child it does not know.
  EXPECT_FALSE(a->xboIsEqual(*b));
  EXPECT_FALSE(a->xboIsEqual(*c));
  // Another class is never equal, even when it has nothing either.
  EXPECT_FALSE(Root(E("CPROD:Parts"))->xboIsEqual(*Root(E("CPROD:JobPresets"))));
}

TEST_F(Product, FilteredClones) {
  auto product =
      Root(E("CPROD:Product", {{u"Name", u"p"}, {u"PartCopyCount", u"2"}},
             {E("CPROD:Parts", {}, {E("CPROD:Part", {{u"Name", u"a"}})}),
              E("CPROD:PageSize", {{u"Width", u"210"}}), E("CPROD:JobPresets"), E("CPROD:Part")}));
  // The set names the classes to leave out of the copy, not those to keep.
  TN_XMLQNameSet parts;
  parts.Insert(CPROD_Parts::ClassName());
  auto copy = Root(product->xboClone(parts));
  EXPECT_EQ(copy->Parent(), nullptr);
  // The left-out child leaves its typed member null, and the remaining children close up without a
  // gap in the numbering. The unknown Part is copied because only CPROD:Parts is in the set.
  EXPECT_EQ(static_cast<CPROD_Product&>(*copy).parts, nullptr);
  EXPECT_EQ(ChildNames(*copy),
            (std::vector<std::string>{"CPROD:PageSize", "CPROD:JobPresets", "CPROD:Part"}));
  // The set concerns elements only; attributes are copied in full, including the optional
  // PartCopyCount.
  EXPECT_EQ(Names(*copy), Names(*product));
  // The copy is a tree of its own: its children point to it and not to the source.
  for (uint32_t i = 0; i < copy->xboGetChildCount(); ++i)
    EXPECT_EQ(copy->xboGetChild(i)->Parent(), copy.get());

  // The set reaches every depth, typed and unknown children alike.
  auto set =
      Root(E("CPROD:Products", {},
             {E("CPROD:Product", {},
                {E("CPROD:Parts", {},
                   {E("CPROD:Part", {{u"Name", u"a"}}, {E("CPROD:Colors"), E("CPROD:Bleed")})}),
                 E("CPROD:Colors")})}));
  // Colors occurs inside the part and directly under the product, so a copy that filtered at one
  // depth only would still show the word.
  TN_XMLQNameSet colors;
  colors.Insert(CPROD_Colors::ClassName());
  auto noColors = Root(set->xboClone(colors));
  const std::string text = Xml(*noColors);
  EXPECT_EQ(text.find("Colors"), std::string::npos) << text;
  // Makes sure that the part and its bleed survived; without this, dropping the whole subtree
  // would satisfy the check above.
  EXPECT_NE(text.find("<CPROD:Bleed/>"), std::string::npos) << text;

  auto mapping =
      Root(E("CPROD:ImpositionPagesSideMapping", {},
             {E("fluid:ParamTupleList"), E("CPROD:ImpositionPagesFoldSheetMapping"),
              E("CPROD:ImpositionPressSheetNumbers"), E("CPROD:ImpositionPagesBookSigMapping")}));
  TN_XMLQNameSet numbers;
  // Leaves out one member from the middle of four, so the other three must keep their member
  // order.
  numbers.Insert(CPROD_ImpositionPressSheetNumbers::ClassName());
  EXPECT_EQ(
      ChildNames(*Root(mapping->xboClone(numbers))),
      (std::vector<std::string>{"fluid:ParamTupleList", "CPROD:ImpositionPagesFoldSheetMapping",
                                "CPROD:ImpositionPagesBookSigMapping"}));
}

TEST_F(Product, ClearReachesTypedChildren) {
  auto set = Root(E("CPROD:Products", {{u"Extra", u"1"}},
                    {E("CPROD:Product", {{u"Extra", u"2"}},
                       {E("CPROD:Bleed", {{u"Extra", u"3"}}, {E("CPROD:Orientation")})})}));
  // With both flags set, unknown attributes and unknown children go, here from all three levels.
  // Extra appears once per level so that a level passed over would show.
  set->xboClear(true, true);
  EXPECT_EQ(Xml(*set).find("Extra"), std::string::npos);
  // The closing "/>" is part of the search because the product still writes an
  // Orientation="Portrait" attribute, which must not count as a match.
  EXPECT_EQ(Xml(*set).find("Orientation/>"), std::string::npos);
  // The typed bleed stays in place, now without its extra attribute and child, and so is written
  // self-closing.
  EXPECT_NE(Xml(*set).find("<CPROD:Bleed/>"), std::string::npos);
}

// Run in a fresh process (the registries are process-wide): a namespace met before the
// families register, as a document's default namespace, must become the registered one.
// A vocabulary that built a name of another one while registering (CPROD holds fluid
// lists) would leave that namespace with two entries, and its elements generic.
TEST(ProductStartUp, OtherVocabulariesNamesWaitForTheirOwnRegistration) {
  // The variable tells the child process apart from the parent. Without it the child would start
  // another child in turn and the checks below would not be reached.
  constexpr const char* kChild = "QUILLET_SCHEMA_STARTUP_CHILD";
  if (std::getenv(kChild) == nullptr) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The shell that runs the command is a different process, so /proc/self would name the shell;
    // the parent's own pid leads to the test binary. The filter selects this one test, so no
    // fixture registers anything first. Output is discarded, leaving the exit status as the only
    // report.
    const std::string command = std::string(kChild) + "=1 /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter='" + test->test_suite_name() + "." +
                                test->name() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // The parent stops here because its registries may already be filled by earlier tests.
    return;
  }
  TN_XMLNameSpaceMgr& spaces = TN_XMLNameSpaceMgr::instance();
  const XMLPD_URI fluid(TN_URL::Parse(u"file:///Fluid.xsd"));
  // This has to come before RegisterAll: it creates the situation in which a document mentions the
  // namespace before its vocabulary is known.
  TN_XMLNameSpaceEntry* early = spaces.defaultFor(fluid);
  RegisterAll();
  // These compare pointers, not URIs. Registration has to adopt the entry that exists, since a
  // second entry with the same URI would look equal as text yet give different qualified names.
  EXPECT_EQ(spaces.findByURI(fluid), early);
  EXPECT_EQ(fluid_NameSpace(), early);
  EXPECT_EQ(fluid_ParamTupleList::ClassName().ns, early);
  auto block = Root(E("CPROD:MarginsData", {}, {E("fluid:ParamTupleList")}));
  // The visible effect: had the names been built on two entries, the tuple list would not match
  // the class the block accepts and the member would be null.
  EXPECT_NE(static_cast<CPROD_MarginsData&>(*block).parameters, nullptr);
}
