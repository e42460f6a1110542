// The category package, resource package, result metadata, colour splitting, process
// resource, component view and data, and translation vocabularies: through the module's
// entry points (text to binary and back, binary inputs built record by record) and
// through the element operations where a document cannot show the behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../child_process.h"
#include "../codec/codec_records.h"
#include "quillet/quillet.h"
#include "module_test_support.h"
#include "schema_test_support.h"
#include "schemas/RMD/RMD_Classes.h"
#include "schemas/catpack/catpack_Classes.h"
#include "schemas/cs/cs_Classes.h"
#include "schemas/procres/procres_Classes.h"
#include "schemas/respack/respack_Classes.h"
#include "xml/TN_NumberText.h"

using namespace schema_test;
using codec_test::AsciiUnicode;
using codec_test::AtomDef;
using codec_test::Plain;

namespace {

// The fixture prepares the vocabularies and the library for each test. GoogleTest builds a new
// fixture and runs SetUp before each body, and there is no TearDown here, so both calls run once
// per test in the same process and have to stand being repeated.
class Resource : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests look elements up by prefixed names such as "cs:ColorSplitterCurve", in the class
    // registry and through the helpers, so registration has to come before the first lookup of a
    // test body.
    RegisterAll();
    initQuillet();
  }
};

// Builds one binary attribute value by hand: a leading kind byte followed by the four bytes of the
// float as they lie in memory. The record therefore has the byte order of the machine that runs
// the test.
std::string Real32(float v) {
  std::string out = "\x64";
  // The length is given because the bytes of a float may be zero. On a little-endian machine 0.25f
  // is 00 00 80 3E, and an append that stopped at the first zero byte would add nothing.
  out.append(reinterpret_cast<const char*>(&v), 4);
  return out;
}
// The eight-byte counterpart of Real32, with a kind byte of its own. BinaryInputs mixes both
// widths in one list to show that the reader goes by the kind byte of each number and not by one
// width for the list.
std::string Real64(double v) {
  std::string out = "\x84";
  out.append(reinterpret_cast<const char*>(&v), 8);
  return out;
}

}  // namespace

// Walks through the registered names and checks that name, factories and created object agree,
// then checks the namespace behind each prefix and some constants. A class that is left out of
// registration, or registered under the wrong name, shows up here with its name in the message.
TEST_F(Resource, EveryNameHasItsOwnClass) {
  const char* const names[] = {
      "catpack:CategoryPackage", "catpack:CategoryDescriptionEntry", "catpack:CategoryDescription",
      "catpack:ColumnInfo", "catpack:ColumnEntry", "catpack:PRCategoryInit", "catpack:Lookup",
      "catpack:RulingMapLookup", "catpack:LinearizationLookup",
      "catpack:StaticCategoryConfiguration", "catpack:ProfileMapLookup",
      "catpack:CalibrationLookup", "catpack:InkTableMapLookup", "respack:ResourcePackages",
      "respack:ResourcePackage", "respack:PackageFile", "respack:ResourceSharingGroup",
      "respack:ResourceDescription", "respack:ResourceSignature", "respack:ResourceLink",
      "respack:ResourceProperties", "respack:ResourceValidation", "RMD:PropertySet",
      "RMD:ColorInformation", "RMD:Color", "RMD:ColorValue", "RMD:LinkedColor", "RMD:ColorID",
      "RMD:Metadata", "RMD:PDFLayer", "RMD:Boxes", "cs:ColorSplitter", "cs:ColorSplitterCurve",
      "cs:DropSplitterCurve", "cs:InkLimits", "cs:ColorSplitterCurveProperties",
      "procres:DropletsPerDot", "procres:DropletInfo", "comview:ResourceSharingGroup",
      "comview:ComponentView", "comdat:ComponentData", "trans:Translation", "trans:Module",
      "trans:Translations", "trans:Version"};
  // The number is written out so that a name lost from the list, or added without thought, stops
  // the test. When a class is added to a vocabulary, change the list and the number together.
  ASSERT_EQ(std::size(names), 45u);
  for (const char* name : names) {
    const TN_XMLQName q = Q(name);
    // Both lookups are assertions, so a missing factory ends the test before an element of that
    // name is built below. Text input and binary input have separate factories, and a class needs
    // both to be read from either form.
    ASSERT_NE(TN_XMLClassRegistry::Instance().FindXMLFactory(q), nullptr) << name;
    ASSERT_NE(TN_XMLClassRegistry::Instance().FindBinaryFactory(q), nullptr) << name;
    auto e = Root(E(name));
    EXPECT_EQ(e->xboGetClassName(), q) << name;
    // The element arrives through its general base type, so the cast tests the dynamic type: the
    // factory has to produce an object derived from TN_SchemaObject, not just one that reports the
    // right class name.
    EXPECT_NE(dynamic_cast<TN_SchemaObject*>(e.get()), nullptr) << name;
  }
  const char* uris[][2] = {{"catpack", "CategoryPackage.xsd"}, {"respack", "ResourcePackage.xsd"},
                           {"RMD", "ResultMetadata.xsd"},      {"cs", "cs"},
                           {"procres", "procres"},             {"comview", "ComponentView.xsd"},
                           {"comdat", "ComponentData.xsd"},    {"trans", "Translations.xsd"}};
  for (auto [prefix, uri] : uris) {
    XMLPD_URI expected;
    // Each char is widened to one UTF-16 unit, which is correct for ASCII text such as these
    // names. The assignment to an XMLPD_URI matters too, since the comparison below is between two
    // URI objects and not between raw texts.
    expected = std::u16string(uri, uri + std::strlen(uri)).c_str();
    // The local name x is a filler. Only the namespace that the prefix resolves to is compared, so
    // no class called x has to exist.
    EXPECT_TRUE(Q((std::string(prefix) + ":x").c_str()).ns->uri.IsEqual(expected)) << prefix;
  }
  // The same layout, each curve class with its own constants of equal value.
  EXPECT_EQ(cs_ColorSplitterCurve::Attr_Side(), cs_DropSplitterCurve::Attr_Side());
  // Equal layout does not make one curve class a kind of the other. Code that asks for a
  // ColorSplitterCurve by class will not be given a DropSplitterCurve, unlike the lookup kinds in
  // CategoryPackageMembers, which do answer to their base class.
  EXPECT_FALSE(Root(E("cs:DropSplitterCurve"))->xboIsA(cs_ColorSplitterCurve::ClassName()));
  EXPECT_EQ(catpack_ProfileMapLookup::NoMapFoundPolicy_use_default_profile().value.Text(),
            "use_default_profile");
  // The value text begins with a digit, which a C++ identifier cannot do, so the constant carries
  // the attribute name in front of it. The text itself has to stay without that prefix.
  EXPECT_EQ(RMD_PropertySet::DataFamily_8bitRaster().value.Text(), "8bitRaster");
}

// Every class of a vocabulary empty: the initial values written, the end tags of the
// classes with child members.
TEST_F(Resource, EmptyElementsOfEveryClass) {
  // The input is parsed and the output is the complete expected document. Doc takes pairs of a
  // nesting depth and a line, so {2, "<Lookup/>"} is a line two levels below the root. Text
  // content has depth 0 whatever the depth of its element.
  struct Case {
    const char* what;
    std::string in, out;
  };
  // The inputs list children in another order than the outputs, which shows that the writer
  // follows the members of a class: PRCategoryInit comes first in the input and last in the
  // output. Attributes with an initial value appear although the input has none, as in
  // TranslationID="-1" for an empty ColumnEntry. The lookup kinds sit in separate descriptions
  // because one description keeps a single lookup, so together they would replace one another.
  const Case cases[] = {
      {"catpack",
       "<CategoryPackage xmlns='file:///CategoryPackage.xsd'><PRCategoryInit/>"
       "<CategoryDescriptionEntry><CategoryDescription><RulingMapLookup/></CategoryDescription>"
       "</CategoryDescriptionEntry><CategoryDescriptionEntry><CategoryDescription>"
       "<LinearizationLookup/></CategoryDescription></CategoryDescriptionEntry>"
       "<CategoryDescriptionEntry><CategoryDescription><ProfileMapLookup/></CategoryDescription>"
       "</CategoryDescriptionEntry><CategoryDescriptionEntry><CategoryDescription>"
       "<CalibrationLookup/></CategoryDescription></CategoryDescriptionEntry>"
       "<CategoryDescriptionEntry><CategoryDescription><InkTableMapLookup/>"
       "</CategoryDescription></CategoryDescriptionEntry><CategoryDescription><Lookup/>"
       "<StaticCategoryConfiguration><ColumnInfo><ColumnEntry/></ColumnInfo>"
       "</StaticCategoryConfiguration></CategoryDescription></CategoryPackage>",
       Doc({{0, "<CategoryPackage xmlns=\"file:///CategoryPackage.xsd\" AllowOverride=\"false\" "
                "ResourceContainsData=\"false\" DNSTranslationID=\"-1\" DNPTranslationID=\"-1\">"},
            {1, "<CategoryDescription>"},
            {2, "<StaticCategoryConfiguration CashSubscription=\"true\" AllowUnsubscribe=\"false\">"},
            {3, "<ColumnInfo>"},
            {4, "<ColumnEntry UIVisible=\"true\" UIPhantom=\"false\" Custom=\"false\" "
                "TranslationID=\"-1\"/>"},
            {3, "</ColumnInfo>"},
            {2, "</StaticCategoryConfiguration>"},
            {2, "<Lookup/>"},
            {1, "</CategoryDescription>"},
            {1, "<CategoryDescriptionEntry>"}, {2, "<CategoryDescription>"},
            {3, "<RulingMapLookup MinFrequency=\"0\"/>"},
            {2, "</CategoryDescription>"}, {1, "</CategoryDescriptionEntry>"},
            {1, "<CategoryDescriptionEntry>"}, {2, "<CategoryDescription>"},
            {3, "<LinearizationLookup/>"},
            {2, "</CategoryDescription>"}, {1, "</CategoryDescriptionEntry>"},
            {1, "<CategoryDescriptionEntry>"}, {2, "<CategoryDescription>"},
            {3, "<ProfileMapLookup/>"},
            {2, "</CategoryDescription>"}, {1, "</CategoryDescriptionEntry>"},
            {1, "<CategoryDescriptionEntry>"}, {2, "<CategoryDescription>"},
            {3, "<CalibrationLookup/>"},
            {2, "</CategoryDescription>"}, {1, "</CategoryDescriptionEntry>"},
            {1, "<CategoryDescriptionEntry>"}, {2, "<CategoryDescription>"},
            {3, "<InkTableMapLookup/>"},
            {2, "</CategoryDescription>"}, {1, "</CategoryDescriptionEntry>"},
            {1, "<PRCategoryInit>"},
            {1, "</PRCategoryInit>"},
            {0, "</CategoryPackage>"}})},
      {"respack list",
       "<ResourcePackages xmlns='file:///ResourcePackage.xsd'><ResourcePackage><PackageFile/>"
       "<ResourceValidation/><ResourceLink/><ResourceSignature/><ResourceSharingGroup/>"
       "<ResourceDescription/><ResourceProperties/></ResourcePackage></ResourcePackages>",
       Doc({{0, "<ResourcePackages xmlns=\"file:///ResourcePackage.xsd\">"},
            {1, "<ResourcePackage Initial=\"false\">"},
            {2, "<ResourceProperties>"}, {2, "</ResourceProperties>"},
            {2, "<ResourceDescription>"}, {2, "</ResourceDescription>"},
            {2, "<ResourceSharingGroup/>"},
            {2, "<ResourceSignature/>"},
            {2, "<ResourceLink/>"},
            {2, "<ResourceValidation>"}, {2, "</ResourceValidation>"},
            {2, "<PackageFile/>"},
            {1, "</ResourcePackage>"},
            {0, "</ResourcePackages>"}})},
      {"respack package", "<ResourcePackage xmlns='file:///ResourcePackage.xsd'/>",
       Doc({{0, "<ResourcePackage xmlns=\"file:///ResourcePackage.xsd\" Initial=\"false\">"},
            {0, "</ResourcePackage>"}})},
      {"RMD",
       "<Metadata xmlns='file:///ResultMetadata.xsd'><ColorInformation><Color><LinkedColor/>"
       "<ColorValue/></Color></ColorInformation><PropertySet><Boxes/><PDFLayer/><ColorID/>"
       "</PropertySet></Metadata>",
       Doc({{0, "<Metadata xmlns=\"file:///ResultMetadata.xsd\">"},
            {1, "<PropertySet>"},
            {2, "<ColorID/>"},
            {2, "<PDFLayer/>"},
            {2, "<Boxes/>"},
            {1, "</PropertySet>"},
            {1, "<ColorInformation>"},
            {2, "<Color NDensity=\"0\" Encoding=\"0\">"},
            {3, "<ColorValue/>"},
            {3, "<LinkedColor/>"},
            {2, "</Color>"},
            {1, "</ColorInformation>"},
            {0, "</Metadata>"}})},
      {"cs",
       "<ColorSplitter xmlns='file:///cs'><InkLimits/><DropSplitterCurve/><ColorSplitterCurve>"
       "<ColorSplitterCurveProperties/></ColorSplitterCurve></ColorSplitter>",
       Doc({{0, "<ColorSplitter xmlns=\"file:///cs\">"},
            {1, "<ColorSplitterCurve>"},
            {2, "<ColorSplitterCurveProperties UseMeasuredPoints=\"false\" SmoothCurve=\"false\" "
                "IgnoreDiscrepancies=\"false\" MinDotPercentage=\"0\" ClipToZeroBelow=\"0\" "
                "MaxDotPercentage=\"0\" AlwaysKeep100=\"false\"/>"},
            {1, "</ColorSplitterCurve>"},
            {1, "<DropSplitterCurve>"},
            {1, "</DropSplitterCurve>"},
            {1, "<InkLimits/>"},
            {0, "</ColorSplitter>"}})},
      {"procres", "<DropletsPerDot xmlns='file:///procres'><DropletInfo/></DropletsPerDot>",
       Doc({{0, "<DropletsPerDot xmlns=\"file:///procres\" BitsPerPixel=\"0\" UnitSize=\"1\">"},
            {1, "<DropletInfo/>"},
            {0, "</DropletsPerDot>"}})},
      {"comview",
       "<ComponentView xmlns='file:///ComponentView.xsd'><ResourceSharingGroup/></ComponentView>",
       Doc({{0, "<ComponentView xmlns=\"file:///ComponentView.xsd\">"},
            {1, "<ResourceSharingGroup/>"},
            {0, "</ComponentView>"}})},
      {"comdat", "<ComponentData xmlns='file:///ComponentData.xsd'/>",
       Doc({{0, "<ComponentData xmlns=\"file:///ComponentData.xsd\">"},
            {0, "</ComponentData>"}})},
      {"trans",
       "<Translations xmlns='file:///Translations.xsd'><Module><Version/><Translation/></Module>"
       "</Translations>",
       Doc({{0, "<Translations xmlns=\"file:///Translations.xsd\">"},
            {1, "<Module>"},
            {2, "<Translation ID=\"0\"/>"},
            {2, "<Version Build=\"0\" Major=\"0\" Minor=\"0\" Patch=\"0\"/>"},
            {1, "</Module>"},
            {0, "</Translations>"}})},
  };
  for (const Case& c : cases) {
    // The comparison happens inside a shared helper, so a failure would point at the helper for
    // every case alike. The trace adds the name of the vocabulary to the message.
    SCOPED_TRACE(c.what);
    ExpectRoundTrip(c.in, c.out);
  }
}

// Attributes scrambled, members reordered, single members twice (the last kept), lists of
// two, unknown content in and out of the namespace, an element under a holder that has
// no member for it, and text beside the children.
TEST_F(Resource, FilledDocuments) {
  // The same shape as in the test for empty elements. The expected text shows a fixed order for
  // each element: typed attributes, then unknown ones, then the element's text, then typed
  // children by member, and last the children that fit no member. Lists keep the order of the
  // input within their member.
  struct Case {
    const char* what;
    std::string in, out;
  };
  // A repeated single member is replaced whole, not merged. In the first case the first
  // ColorSplitterCurveProperties sets SmoothCurve to true and MaxDotPercentage to 99.5, the second
  // sets AlwaysKeep100, and the output has SmoothCurve false, MaxDotPercentage 0 and AlwaysKeep100
  // true. The InkLimits inside the curve is no member there, so it is kept among the unknown
  // children and does not compete with the two InkLimits of the splitter, of which the second
  // remains.
  const Case cases[] = {
      {"cs",
       "<ColorSplitter xmlns='file:///cs' xmlns:o='urn:o' o:a='1' Cdata='c'>t1"
       "<InkLimits TotalInkLimit='first'/>"
       "<DropSplitterCurve Side='Back' Name='d1' ColorSrc='s' Stimuli='1 2' Measured='3' "
       "TransferColorSplitterCurve='4'/>"
       "<ColorSplitterCurve Measured='0.5 1.5' Side='Front' Name='c1' "
       "TransferColorSplitterCurve='9' Wanted='7' ColorSrc='K' Stimuli='  0   50 100 ' "
       "Extra='e'><ColorSplitterCurveProperties MaxDotPercentage='99.5' SmoothCurve='true'/>"
       "<ColorSplitterCurveProperties AlwaysKeep100='true' MinDotPercentage='0'/>"
       "<InkLimits TotalInkLimit='misplaced'/></ColorSplitterCurve>"
       "<ColorSplitterCurve Name='c2' ColorSrc='C' Stimuli='1' Measured='1' "
       "TransferColorSplitterCurve='1' Side='Sideways'/>"
       "<InkLimits TotalInkLimit='second'/><o:Note/><Stray/></ColorSplitter>",
       Doc({{0, "<ColorSplitter xmlns=\"file:///cs\" xmlns:o=\"file:///urn:o\" Cdata=\"c\" "
                "o:a=\"1\">"},
            {0, "t1"},
            {1, "<ColorSplitterCurve ColorSrc=\"K\" Name=\"c1\" Stimuli=\"0 50 100\" Wanted=\"7\" "
                "Measured=\"0.5 1.5\" TransferColorSplitterCurve=\"9\" Side=\"Front\" Extra=\"e\">"},
            {2, "<ColorSplitterCurveProperties UseMeasuredPoints=\"false\" SmoothCurve=\"false\" "
                "IgnoreDiscrepancies=\"false\" MinDotPercentage=\"0\" ClipToZeroBelow=\"0\" "
                "MaxDotPercentage=\"0\" AlwaysKeep100=\"true\"/>"},
            {2, "<InkLimits TotalInkLimit=\"misplaced\"/>"},
            {1, "</ColorSplitterCurve>"},
            {1, "<ColorSplitterCurve ColorSrc=\"C\" Name=\"c2\" Stimuli=\"1\" Measured=\"1\" "
                "TransferColorSplitterCurve=\"1\" Side=\"Sideways\">"},
            {1, "</ColorSplitterCurve>"},
            {1, "<DropSplitterCurve ColorSrc=\"s\" Name=\"d1\" Stimuli=\"1 2\" Measured=\"3\" "
                "TransferColorSplitterCurve=\"4\" Side=\"Back\">"},
            {1, "</DropSplitterCurve>"},
            {1, "<InkLimits TotalInkLimit=\"second\"/>"},
            {1, "<Note xmlns=\"file:///urn:o\"/>"},
            {1, "<Stray/>"},
            {0, "</ColorSplitter>"}})},
      {"trans",
       "<Translations xmlns='file:///Translations.xsd' xmlns:ver='file:///Version.xsd'>"
       "<Module Language='de' Name='m1' Note='n'><Version Patch='4' Major='1'/>"
       "<ver:Version Major='9'/><Translation STR='b' ID='2'/><Version Minor='3'/>"
       "<Translation StringID='s1' ID='1' STR='a'/><Translations/>x</Module>"
       "<Module Name='m2'/></Translations>",
       Doc({{0, "<Translations xmlns=\"file:///Translations.xsd\" "
                "xmlns:ver=\"file:///Version.xsd\">"},
            {1, "<Module Name=\"m1\" Language=\"de\" Note=\"n\">"},
            {0, "x"},
            {2, "<Translation ID=\"2\" STR=\"b\"/>"},
            {2, "<Translation ID=\"1\" StringID=\"s1\" STR=\"a\"/>"},
            {2, "<Version Build=\"0\" Major=\"0\" Minor=\"3\" Patch=\"0\"/>"},
            {2, "<Version xmlns=\"file:///Version.xsd\" Major=\"9\" Minor=\"0\" Build=\"0\" "
                "Patch=\"0\"/>"},
            {2, "<Translations>"},
            {2, "</Translations>"},
            {1, "</Module>"},
            {1, "<Module Name=\"m2\">"},
            {1, "</Module>"},
            {0, "</Translations>"}})},
      {"RMD",
       "<Metadata xmlns='file:///ResultMetadata.xsd' xmlns:o='urn:o'>"
       "<ColorInformation><Color Name='lost'/></ColorInformation>"
       "<PropertySet ID='p1' CopyCount='0' Width='0' IsSplitFromDoc='false' DataFamily='PDF' "
       "Resolution='300 300' FileSize='0' Creator='me' o:x='1'><Boxes TrimBox='0 0 10 10'/>"
       "<PDFLayer Name='l2'/><ColorID ID='c1'/><Boxes MediaBox='0 0 20 20'/><PDFLayer Name='l1'/>"
       "<ColorID ID='c2'/><Color Name='misplaced'/></PropertySet><PropertySet ID='p2'/>"
       "<ColorInformation><Color OriginalName='3 QUJD' Policy='Keep' Name='Cyan' ID='1' "
       "ColorType='Process' InkType='Normal' NDensity='0.5' Encoding='2'><LinkedColor Name='M'/>"
       "<ColorValue ColorSpace='CMYK' Value='1 0 0 0'/><ColorValue ColorSpace='LAB' "
       "Value='55 -37 -50'/><LinkedColor Name='Y'/></Color><Color Name='Black'/>"
       "</ColorInformation><o:Extra/>t</Metadata>",
       Doc({{0, "<Metadata xmlns=\"file:///ResultMetadata.xsd\" xmlns:o=\"file:///urn:o\">"},
            {0, "t"},
            {1, "<PropertySet DataFamily=\"PDF\" Creator=\"me\" FileSize=\"0\" Width=\"0\" "
                "IsSplitFromDoc=\"false\" ID=\"p1\" Resolution=\"300 300\" CopyCount=\"0\" "
                "o:x=\"1\">"},
            {2, "<ColorID ID=\"c1\"/>"},
            {2, "<ColorID ID=\"c2\"/>"},
            {2, "<PDFLayer Name=\"l2\"/>"},
            {2, "<PDFLayer Name=\"l1\"/>"},
            {2, "<Boxes MediaBox=\"0 0 20 20\"/>"},
            {2, "<Color Name=\"misplaced\" NDensity=\"0\" Encoding=\"0\">"},
            {2, "</Color>"},
            {1, "</PropertySet>"},
            {1, "<PropertySet ID=\"p2\">"},
            {1, "</PropertySet>"},
            {1, "<ColorInformation>"},
            {2, "<Color Name=\"Cyan\" ColorType=\"Process\" NDensity=\"0.5\" InkType=\"Normal\" "
                "Policy=\"Keep\" Encoding=\"2\" OriginalName=\"3 QUJD\" ID=\"1\">"},
            {3, "<ColorValue ColorSpace=\"CMYK\" Value=\"1 0 0 0\"/>"},
            {3, "<ColorValue ColorSpace=\"LAB\" Value=\"55 -37 -50\"/>"},
            {3, "<LinkedColor Name=\"M\"/>"},
            {3, "<LinkedColor Name=\"Y\"/>"},
            {2, "</Color>"},
            {2, "<Color Name=\"Black\" NDensity=\"0\" Encoding=\"0\">"},
            {2, "</Color>"},
            {1, "</ColorInformation>"},
            {1, "<Extra xmlns=\"file:///urn:o\"/>"},
            {0, "</Metadata>"}})},
      {"catpack",
       "<CategoryPackage xmlns='file:///CategoryPackage.xsd' xmlns:ver='file:///Version.xsd' "
       "DNPTranslationID='7' Name='fonts' DisplayNamePlural='Fonts' ver:x='1' "
       "DisplayNameSingular='Font' AllowOverride='true'><ver:Version Build='2'/><PRCategoryInit/>"
       "<CategoryDescriptionEntry Signature='s2'/><CategoryDescription><RulingMapLookup "
       "DotshapePolicy='notify' NoMapFoundPolicy='notify'/><StaticCategoryConfiguration "
       "AllowUnsubscribe='true'><ColumnInfo><ColumnEntry Id='i' Type='t' Name='n' "
       "UIVisible='false'/><ColumnEntry Name='m' TranslationID='0'/></ColumnInfo>"
       "</StaticCategoryConfiguration><ProfileMapLookup NoMapFoundPolicy='notify'/>"
       "</CategoryDescription><CategoryDescriptionEntry Signature='s1'><ColumnEntry/>"
       "</CategoryDescriptionEntry><ver:Version Major='3'/><ver:Other/>text</CategoryPackage>",
       Doc({{0, "<CategoryPackage xmlns=\"file:///CategoryPackage.xsd\" "
                "xmlns:ver=\"file:///Version.xsd\" Name=\"fonts\" DisplayNameSingular=\"Font\" "
                "DisplayNamePlural=\"Fonts\" AllowOverride=\"true\" ResourceContainsData=\"false\" "
                "DNSTranslationID=\"-1\" DNPTranslationID=\"7\" ver:x=\"1\">"},
            {0, "text"},
            {1, "<CategoryDescription>"},
            {2, "<StaticCategoryConfiguration CashSubscription=\"true\" AllowUnsubscribe=\"true\">"},
            {3, "<ColumnInfo>"},
            {4, "<ColumnEntry Name=\"n\" Type=\"t\" Id=\"i\" UIVisible=\"false\" UIPhantom=\"false\" "
                "Custom=\"false\" TranslationID=\"-1\"/>"},
            {4, "<ColumnEntry Name=\"m\" UIVisible=\"true\" UIPhantom=\"false\" Custom=\"false\" "
                "TranslationID=\"0\"/>"},
            {3, "</ColumnInfo>"},
            {2, "</StaticCategoryConfiguration>"},
            {2, "<ProfileMapLookup NoMapFoundPolicy=\"notify\"/>"},
            {1, "</CategoryDescription>"},
            {1, "<CategoryDescriptionEntry Signature=\"s2\">"},
            {1, "</CategoryDescriptionEntry>"},
            {1, "<CategoryDescriptionEntry Signature=\"s1\">"},
            {2, "<ColumnEntry UIVisible=\"true\" UIPhantom=\"false\" Custom=\"false\" "
                "TranslationID=\"-1\"/>"},
            {1, "</CategoryDescriptionEntry>"},
            {1, "<PRCategoryInit>"},
            {1, "</PRCategoryInit>"},
            {1, "<Version xmlns=\"file:///Version.xsd\" Major=\"3\" Minor=\"0\" Build=\"0\" "
                "Patch=\"0\"/>"},
            {1, "<Other xmlns=\"file:///Version.xsd\"/>"},
            {0, "</CategoryPackage>"}})},
      {"respack package",
       "<ResourcePackage xmlns='file:///ResourcePackage.xsd' xmlns:fluid='file:///Fluid.xsd' "
       "Attributes='0' ResourceSharingLevel='private' Category='c' Delete='false' "
       "DisplayName='D' Name='n' DataPath='file:///x/y' Initial='true' Zed='z'>"
       "<PackageFile DataPath='file:///a' MIMEType='text'/><ResourceValidation/>"
       "<ResourceLink ResourceName='r2'/><ResourceSignature Name='sig1'/>"
       "<ResourceSharingGroup Name='g1'/><ResourceDescription><fluid:ParamTupleList/>"
       "</ResourceDescription><ResourceProperties/><ResourceProperties><fluid:ParamTupleList/>"
       "</ResourceProperties><ResourceSignature Name='sig2'/><ResourceSharingGroup Name='g2'/>"
       "<ResourceLink CategoryId='c1'/><PackageFile DataPath='file:///b'/><fluid:Version/>t"
       "</ResourcePackage>",
       Doc({{0, "<ResourcePackage xmlns=\"file:///ResourcePackage.xsd\" "
                "xmlns:fluid=\"file:///Fluid.xsd\" Name=\"n\" DisplayName=\"D\" Initial=\"true\" "
                "Category=\"c\" ResourceSharingLevel=\"private\" DataPath=\"file:///x/y\" "
                "Delete=\"false\" Attributes=\"0\" Zed=\"z\">"},
            {0, "t"},
            {1, "<ResourceProperties>"},
            {2, "<ParamTupleList xmlns=\"file:///Fluid.xsd\">"},
            {2, "</ParamTupleList>"},
            {1, "</ResourceProperties>"},
            {1, "<ResourceDescription>"},
            {2, "<ParamTupleList xmlns=\"file:///Fluid.xsd\">"},
            {2, "</ParamTupleList>"},
            {1, "</ResourceDescription>"},
            {1, "<ResourceSharingGroup Name=\"g1\"/>"},
            {1, "<ResourceSharingGroup Name=\"g2\"/>"},
            {1, "<ResourceSignature Name=\"sig2\"/>"},
            {1, "<ResourceLink ResourceName=\"r2\"/>"},
            {1, "<ResourceLink CategoryId=\"c1\"/>"},
            {1, "<ResourceValidation>"},
            {1, "</ResourceValidation>"},
            {1, "<PackageFile DataPath=\"file:///a\" MIMEType=\"text\"/>"},
            {1, "<PackageFile DataPath=\"file:///b\"/>"},
            {1, "<Version xmlns=\"file:///Fluid.xsd\" Major=\"0\" Minor=\"0\" Patch=\"0\" "
                "Build=\"0\"/>"},
            {0, "</ResourcePackage>"}})},
      {"respack list",
       "<ResourcePackages xmlns='file:///ResourcePackage.xsd' a='1'><ResourcePackage Name='p2'/>"
       "<PackageFile/><ResourcePackage Name='p1'/>t</ResourcePackages>",
       Doc({{0, "<ResourcePackages xmlns=\"file:///ResourcePackage.xsd\" a=\"1\">"},
            {0, "t"},
            {1, "<ResourcePackage Name=\"p2\" Initial=\"false\">"},
            {1, "</ResourcePackage>"},
            {1, "<ResourcePackage Name=\"p1\" Initial=\"false\">"},
            {1, "</ResourcePackage>"},
            {1, "<PackageFile/>"},
            {0, "</ResourcePackages>"}})},
      {"procres",
       "<DropletsPerDot xmlns='file:///procres' UnitSize='4' BitsPerPixel='2' x='1'>"
       "<DropletInfo PicoLiterList='1.5 3' Calibrateable='false' DropletList='0 1' "
       "ColorName='K'/><DropletInfo ColorName='C' DropletList='2'><DropletInfo/></DropletInfo>t"
       "</DropletsPerDot>",
       Doc({{0, "<DropletsPerDot xmlns=\"file:///procres\" BitsPerPixel=\"2\" UnitSize=\"4\" "
                "x=\"1\">"},
            {0, "t"},
            {1, "<DropletInfo ColorName=\"K\" DropletList=\"0 1\" Calibrateable=\"false\" "
                "PicoLiterList=\"1.5 3\"/>"},
            {1, "<DropletInfo ColorName=\"C\" DropletList=\"2\">"},
            {2, "<DropletInfo/>"},
            {1, "</DropletInfo>"},
            {0, "</DropletsPerDot>"}})},
      {"comview",
       "<ComponentView xmlns='file:///ComponentView.xsd' xmlns:fluid='file:///Fluid.xsd' "
       "q='1' ComponentID='cv'><ResourceSharingGroup ResourceSharingGroupName='b'/>"
       "<fluid:FLUIDDescription/><ResourceSharingGroup ResourceSharingGroupName='a'/>"
       "<fluid:FLUIDDescription k='2'/><ComponentData/>t</ComponentView>",
       Doc({{0, "<ComponentView xmlns=\"file:///ComponentView.xsd\" "
                "xmlns:fluid=\"file:///Fluid.xsd\" ComponentID=\"cv\" q=\"1\">"},
            {0, "t"},
            {1, "<FLUIDDescription xmlns=\"file:///Fluid.xsd\" k=\"2\">"},
            {1, "</FLUIDDescription>"},
            {1, "<ResourceSharingGroup ResourceSharingGroupName=\"b\"/>"},
            {1, "<ResourceSharingGroup ResourceSharingGroupName=\"a\"/>"},
            {1, "<ComponentData/>"},
            {0, "</ComponentView>"}})},
      {"comdat",
       "<ComponentData xmlns='file:///ComponentData.xsd' xmlns:ver='file:///Version.xsd' "
       "HelpID='h' ComponentID='cd' ComponentName='N'><ver:Version Minor='1'/>"
       "<ver:Version Minor='2'/><ResourceSharingGroup/>t</ComponentData>",
       Doc({{0, "<ComponentData xmlns=\"file:///ComponentData.xsd\" "
                "xmlns:ver=\"file:///Version.xsd\" ComponentID=\"cd\" ComponentName=\"N\" "
                "HelpID=\"h\">"},
            {0, "t"},
            {1, "<Version xmlns=\"file:///Version.xsd\" Major=\"0\" Minor=\"2\" Build=\"0\" "
                "Patch=\"0\"/>"},
            {1, "<ResourceSharingGroup/>"},
            {0, "</ComponentData>"}})},
  };
  // Which Version class is used depends on the namespace, and the attribute order tells them
  // apart: the one in Translations.xsd writes Build first, the one in Version.xsd Major, Minor,
  // Build, Patch, and the one in Fluid.xsd puts Build last. Inside a trans Module the ver:Version
  // is therefore unknown content and stays beside the module's own Version.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole text is compared, so a change in attribute order, in a default or in the place of
    // unknown content fails here. Such a change alters what the writer produces for existing
    // documents and should be deliberate.
    ExpectRoundTrip(c.in, c.out);
  }
}

// Looks at the single lookup slot of a category description, at equality between the base lookup
// and its kinds, and at how far down the check for required attributes reaches.
TEST_F(Resource, CategoryPackageMembers) {
  // Two lookups of different classes are added to one description. They share one member, so the
  // later ProfileMapLookup takes the place of the RulingMapLookup although the class names differ.
  auto description =
      Root(E("catpack:CategoryDescription", {},
             {E("catpack:RulingMapLookup", {{u"NoMapFoundPolicy", u"notify"}}),
              E("catpack:ProfileMapLookup", {{u"NoMapFoundPolicy", u"use_no_map"}})}));
  // Xml gives the element form: prefixed names, no namespace declarations and no indentation, in
  // contrast to the full documents that Doc describes.
  EXPECT_EQ(Xml(*description),
            "<catpack:CategoryDescription>\n"
            "<catpack:ProfileMapLookup NoMapFoundPolicy=\"use_no_map\"/>\n"
            "</catpack:CategoryDescription>\n");
  // The count shows that the replaced lookup is really gone. Had it been moved to the unknown
  // children, the description would report two.
  EXPECT_EQ(description->xboGetChildCount(), 1u);
  // The base equals a kind of equal content; the kind does not equal the base.
  auto base = Root(E("catpack:Lookup", {{u"k", u"v"}}));
  auto kind = Root(E("catpack:CalibrationLookup", {{u"k", u"v"}}));
  EXPECT_TRUE(base->xboIsEqual(*kind));
  // Equality is not symmetric here, so the operands cannot be swapped when a base lookup meets one
  // of its kinds. Code that compares in one direction only gets an answer that depends on which
  // element it asks.
  EXPECT_FALSE(kind->xboIsEqual(*base));
  EXPECT_TRUE(kind->xboIsA(catpack_Lookup::ClassName()));
  // The attribute k is not one that the lookup declares, yet it is kept and written. It is also
  // what gives the two elements above some equal content to compare.
  EXPECT_EQ(Xml(*base), "<catpack:Lookup k=\"v\"/>\n");

  // The check reports a missing attribute by throwing an int. The flag becomes true for code 0
  // alone, so no exception, or another code, both leave it false and fail the expectation after
  // the block.
  bool threw = false;
  try {
    // Both display names are present, which is enough for the package itself, as the case "named
    // package" in CheckRequired shows. The throw therefore has to come from below, through the
    // description down to its lookup.
    Root(E("catpack:CategoryPackage", {{u"DisplayNameSingular", u"s"}, {u"DisplayNamePlural", u"p"}},
           {E("catpack:CategoryDescription", {}, {E("catpack:RulingMapLookup",
                                                    {{u"NoMapFoundPolicy", u"notify"}})})}))
        ->xboCheckRequired();
  } catch (int code) {
    threw = code == 0;  // DotshapePolicy is missing
  }
  EXPECT_TRUE(threw);
}

// Covers attributes for which being present is part of the value. For these, a false or a zero
// that was set is different from nothing set, in comparison, in lookup and in output.
TEST_F(Resource, ValuesHeldWhenPresent) {
  // Each call builds a new element, so the comparisons below are between separate objects and
  // cannot succeed through identity.
  auto package = [](AttributeItems items) { return Root(E("respack:ResourcePackage", items)); };
  // Delete="false" against no Delete at all is unequal, and the next line repeats it with the
  // operands exchanged. Both directions are needed, because a comparison that looked just at the
  // attributes held by its own side would miss one of them.
  EXPECT_FALSE(package({{u"Delete", u"false"}})->xboIsEqual(*package({})));
  EXPECT_FALSE(package({})->xboIsEqual(*package({{u"Delete", u"false"}})));
  EXPECT_TRUE(package({{u"Attributes", u"0"}})->xboIsEqual(*package({{u"Attributes", u"0"}})));
  // Initial is written although nobody set it, because it has an initial value. Delete has none
  // and appears because it was set. Both print as false, so the text alone does not tell which
  // kind an attribute is.
  EXPECT_EQ(Xml(*package({{u"Delete", u"false"}})),
            "<respack:ResourcePackage Initial=\"false\" Delete=\"false\">\n"
            "</respack:ResourcePackage>\n");

  auto set = Root(E("RMD:PropertySet", {{u"FileSize", u"0"}, {u"Width", u"0"}}));
  // AttributeText turns a missing attribute into the marker "<absent>", which keeps it apart from
  // a zero. FileSize was set to 0 and gives "0", while NrOfPages was not set and gives the marker.
  EXPECT_EQ(AttributeText(*set, RMD_PropertySet::Attr_FileSize()), "0");
  EXPECT_EQ(AttributeText(*set, RMD_PropertySet::Attr_NrOfPages()), "<absent>");
  // The other element has the same FileSize but no Width, so the Width of 0 held here is enough to
  // make them differ.
  EXPECT_FALSE(set->xboIsEqual(*Root(E("RMD:PropertySet", {{u"FileSize", u"0"}}))));
  // Null makes a value held when present absent: not listed, not written.
  EXPECT_TRUE(set->xboSetAttribute(RMD_PropertySet::Attr_Width(), static_cast<const XMLPD_Base*>(nullptr)));
  // The getter answers with a null pointer for an absent value, so callers have to test the result
  // before they use it. Setting Width to null has brought it back to this state, not to 0.
  EXPECT_EQ(set->xboGetAttribute(RMD_PropertySet::Attr_Width()), nullptr);
  EXPECT_EQ(Xml(*set), "<RMD:PropertySet FileSize=\"0\">\n</RMD:PropertySet>\n");
}

// Checks how numbers are printed and compared when elements are handled directly, without going
// through a document.
TEST_F(Resource, ValueForms) {
  // A real attribute prints with six decimals in the element form, so NDensity is 0.000000, while
  // the integer Encoding stays 0. The document writer prints the same NDensity as 0, so expected
  // texts cannot be carried over from one form to the other.
  EXPECT_EQ(Xml(*Root(E("RMD:Color"))),
            "<RMD:Color NDensity=\"0.000000\" Encoding=\"0\">\n</RMD:Color>\n");
  // Stimuli is the same in every curve made here, so Measured alone decides the comparisons. Its
  // uneven blanks also serve as input for the list check that follows.
  auto curve = [](const char16_t* measured) {
    return Root(E("cs:ColorSplitterCurve", {{u"Stimuli", u"  0   50 100 "}, {u"Measured", measured}}));
  };
  // The list is held as numbers, not as the text given. The three numbers of "  0   50 100 " come
  // back with one blank between them and none at the ends.
  EXPECT_EQ(AttributeText(*curve(u"1"), cs_ColorSplitterCurve::Attr_Stimuli()),
            "0.000000 50.000000 100.000000");
  const double loose = 0.001;
  // The numbers 2 and 2.00001 differ by 0.00001, far less than the tolerance of 0.001, and the
  // curves still count as different. Real lists are compared exactly even when a tolerance is
  // passed.
  EXPECT_FALSE(curve(u"1 2")->xboIsEqual(*curve(u"1 2.00001"), &loose));
  EXPECT_FALSE(curve(u"1 2")->xboIsEqual(*curve(u"1 2.00001")));
  // The texts differ but the numbers are the same: 1.0 is 1 and 2e0 is 2. Comparison works on the
  // parsed values, so the spelling of a number does not matter.
  EXPECT_TRUE(curve(u"1 2")->xboIsEqual(*curve(u"1.0 2e0"), &loose));
  EXPECT_EQ(Xml(*Root(E("cs:ColorSplitterCurveProperties"))),
            "<cs:ColorSplitterCurveProperties UseMeasuredPoints=\"false\" SmoothCurve=\"false\" "
            "IgnoreDiscrepancies=\"false\" MinDotPercentage=\"0.000000\" "
            "ClipToZeroBelow=\"0.000000\" MaxDotPercentage=\"0.000000\" AlwaysKeep100=\"false\"/>\n");
  // An empty required list is listed, not written, and fails the check of its holder.
  auto info = Root(E("procres:DropletsPerDot", {},
                     {E("procres:DropletInfo", {{u"ColorName", u"K"}, {u"DropletList", u""}})}));
  EXPECT_EQ(Xml(*info),
            "<procres:DropletsPerDot BitsPerPixel=\"0\" UnitSize=\"1\">\n"
            "<procres:DropletInfo ColorName=\"K\"/>\n"
            "</procres:DropletsPerDot>\n");
  // An empty DropletsPerDot passes this check, as CheckRequired shows, so the exception comes from
  // the child with the empty list. The check thus treats an empty list like a missing one.
  EXPECT_THROW(info->xboCheckRequired(), int);
}

// A colour-curve property element among the unknown children: the tolerance reaches it
// only in the vocabularies that pass it on to their unknown content.
TEST_F(Resource, ToleranceReachesUnknownContentWherePassedOn) {
  const double loose = 0.001;
  // Builds a holder with three children, in which the given minimum occurs twice: once in a direct
  // child and once a level deeper under tst:Other. Two holders built with slightly different
  // minimums are equal only if the tolerance reaches both places.
  auto holder = [](const char* name, const char16_t* minimum) {
    return Root(E(name, {},
                  {E("tst:Stray"),
                   E("tst:Other", {}, {E("cs:ColorSplitterCurveProperties",
                                         {{u"MinDotPercentage", minimum}})}),
                   E("cs:ColorSplitterCurveProperties", {{u"MinDotPercentage", minimum}})}));
  };
  // The flag is the expected answer of the comparison with a tolerance. The other two comparisons
  // in the loop have the same answer for every holder.
  struct Case {
    const char* holder;
    bool tolerant;
  };
  // When a vocabulary starts or stops handing the tolerance to its unknown content, the flag of
  // its row has to change. The classes look alike from outside, so this table is where the
  // difference is recorded.
  const Case cases[] = {{"RMD:Metadata", true},       {"catpack:ColumnInfo", true},
                        {"trans:Module", true},       {"fluid:FLUIDDescription", false},
                        {"ver:Version", false},       {"tpcl:TaskProcClass", false}};
  for (const Case& c : cases) {
    // Some of these holders come from vocabularies that the tests above do not list by class. The
    // assertion makes a missing registration stop here with the name of the holder.
    ASSERT_NE(TN_XMLClassRegistry::Instance().FindXMLFactory(Q(c.holder)), nullptr) << c.holder;
    auto a = holder(c.holder, u"0.5");
    // The difference to 0.5 is 0.00001, a hundredth of the tolerance of 0.001. A comparison that
    // uses the tolerance accepts it, and an exact one does not.
    auto b = holder(c.holder, u"0.50001");
    EXPECT_EQ(a->xboIsEqual(*b, &loose), c.tolerant) << c.holder;
    // Without a tolerance each holder has to notice the difference. This proves that the unknown
    // children are compared at all and that a true result above comes from the tolerance.
    EXPECT_FALSE(a->xboIsEqual(*b)) << c.holder;
    // Equal minimums give equal holders, also where the tolerance is not passed on. A false result
    // above is therefore due to the number and not to the shape of the tree.
    EXPECT_TRUE(a->xboIsEqual(*holder(c.holder, u"0.5"), &loose)) << c.holder;
  }
}

// Binary values of the kinds a writer may choose, read into the typed members.
TEST_F(Resource, BinaryInputs) {
  // Stimuli is a list record with a count of 3, followed by an integer 1, a four-byte 2.5 and an
  // eight-byte 0.1. Measured arrives as text with two blanks between the numbers. Extra is an
  // integer for an attribute the class does not know. The two closing bytes end the properties
  // element and then the curve, one for each Start.
  const std::string curve =
      Start("ColorSplitterCurve") +
      Attribute("Stimuli", std::string("\x20\x03\x23\x01", 4) + Real32(2.5f) + Real64(0.1)) +
      Attribute("Measured", AsciiUnicode("1  2.5")) + Attribute("Extra", "\x23\x05") +
      Start("ColorSplitterCurveProperties") + Attribute("MinDotPercentage", Real32(0.25f)) +
      "\x02\x02";
  // All three number kinds end up in one list of doubles, printed as "1 2.5 0.1". The 0.1 survives
  // because it was sent with eight bytes. The text form of Measured is parsed into the same kind
  // of list, and the unknown Extra is written as "5".
  EXPECT_EQ(FromBinary(InNameSpace("file:///cs", curve)),
            Doc({{0, "<ColorSplitterCurve xmlns=\"file:///cs\" Stimuli=\"1 2.5 0.1\" "
                     "Measured=\"1 2.5\" Extra=\"5\">"},
                 {1, "<ColorSplitterCurveProperties UseMeasuredPoints=\"false\" "
                     "SmoothCurve=\"false\" IgnoreDiscrepancies=\"false\" "
                     "MinDotPercentage=\"0.25\" ClipToZeroBelow=\"0\" MaxDotPercentage=\"0\" "
                     "AlwaysKeep100=\"false\"/>"},
                 {0, "</ColorSplitterCurve>"}}));
  // BitsPerPixel comes as an integer record. UnitSize is left out on purpose, so the expected
  // document shows its initial value of 1 beside the value that was read.
  const std::string dots = Start("DropletsPerDot") + Attribute("BitsPerPixel", "\x23\x02") + "\x02";
  EXPECT_EQ(FromBinary(InNameSpace("file:///procres", dots)),
            Doc({{0, "<DropletsPerDot xmlns=\"file:///procres\" BitsPerPixel=\"2\" UnitSize=\"1\">"},
                 {0, "</DropletsPerDot>"}}));

  // The writer's texts of these values read back to the same texts.
  const double max = std::numeric_limits<double>::max();
  // These are the values whose texts are the hardest to carry: very large numbers, the largest
  // finite double, both infinities and a NaN. The checks compare texts and not numbers, since a
  // NaN is not equal even to itself.
  for (double v : {1e200, -1e200, std::nan(""), HUGE_VAL, -HUGE_VAL, max, -max}) {
    const std::string records =
        Start("ColorSplitterCurveProperties") + Attribute("ClipToZeroBelow", Real64(v)) + "\x02";
    const std::string text = FromBinary(InNameSpace("file:///cs", records));
    // The value goes in as raw bytes, so the text found here is the writer's own. It has to be the
    // one that DoubleToText gives for the same number.
    EXPECT_NE(text.find("ClipToZeroBelow=\"" + DoubleToText(v) + "\""), std::string::npos) << v;
    // Reading the text and writing it again has to give the same document. This fails if the
    // reader refuses a text that the writer produces, or reads it as a neighbouring value.
    EXPECT_EQ(FromBinary(ToBinary(text)), text) << v;
    // The same value as a list of two, because lists have a reader of their own for texts and
    // records. The count byte of 2 has to match the two numbers appended after it.
    const std::string list =
        Start("ColorSplitterCurve") +
        Attribute("Stimuli", std::string("\x20\x02", 2) + Real64(v) + Real64(v)) + "\x02";
    const std::string listText = FromBinary(InNameSpace("file:///cs", list));
    // Two equal texts joined by one blank are expected. Looking for the pair shows that the second
    // number starts where the first one ends, even when the texts are very long.
    EXPECT_NE(listText.find("Stimuli=\"" + DoubleToText(v) + " " + DoubleToText(v) + "\""),
              std::string::npos)
        << v;
    EXPECT_EQ(FromBinary(ToBinary(listText)), listText) << v;
  }
}

// Collects inputs that must be refused as a whole, and one long number that must still be
// accepted. The inputs are XML texts as well as binary records, since FromBinary is given both.
TEST_F(Resource, InputsThatFailTheParse) {
  // A single integer is given where the class expects a list of reals. BinaryInputs shows that the
  // same bytes are fine for an unknown attribute, so it is the type of the member that makes this
  // input fail.
  const std::string curve = Start("ColorSplitterCurve") + Attribute("Stimuli", "\x23\x05") + "\x02";
  const std::string truncated = InNameSpace("file:///cs", curve + curve).substr(0, 40);
  // A number of kDoubleTextSize digits is too long to be read, although its digits are well
  // formed. Together with the next text it marks the limit from both sides.
  const std::string longReal =
      "<ColorSplitterCurveProperties xmlns='file:///cs' MinDotPercentage='" +
      std::string(kDoubleTextSize, '1') + "'/>";
  // The negative largest double gives the longest text the writer produces for a number. It has to
  // be accepted, so the limit on the length must not be set below it.
  const std::string longestReal = "<ColorSplitterCurveProperties xmlns='file:///cs' "
                                  "MinDotPercentage='" +
                                  DoubleToText(-std::numeric_limits<double>::max()) + "'/>";
  struct Case {
    const char* what;
    std::string in;
  };
  // Booleans are read strictly: neither TRUE in capitals nor yes is taken. In the last case the
  // four count bytes FF FF FF 7F, lowest first, are 2147483647, while one number follows. Storage
  // for that many doubles would be about 16 GiB, so the claimed count must not be trusted before
  // the numbers are there. The explicit length of 7 covers the kind byte, the count and that one
  // number.
  const Case cases[] = {
      {"Boolean TRUE", "<ResourcePackage xmlns='file:///ResourcePackage.xsd' Delete='TRUE'/>"},
      {"Boolean in a curve",
       "<ColorSplitterCurveProperties xmlns='file:///cs' SmoothCurve='yes'/>"},
      {"real list as an integer", InNameSpace("file:///cs", curve)},
      {"real text beyond the writer's longest", longReal},
      {"truncated record stream", truncated},
      {"real list claiming 2^31 - 1 numbers",
       InNameSpace("file:///cs", Start("ColorSplitterCurve") +
                                     Attribute("Stimuli", std::string("\x60\xFF\xFF\xFF\x7F\x23\x01", 7)) +
                                     "\x02")},
  };
  // A failed parse comes back as a text, and the whole of it is compared. An input that failed for
  // a different reported reason would therefore not pass.
  for (const Case& c : cases) EXPECT_EQ(FromBinary(c.in), "failed: Parsing error") << c.what;
  // Only the start of the result is examined, the seven characters that open an XML declaration.
  // They show that a document was written instead of the failure text.
  EXPECT_EQ(FromBinary(longestReal).compare(0, 7, "<?xml v"), 0);
}

// Assigning a text to a real list keeps the numbers up to the first character that cannot belong
// to a list, and drops everything after it without an error.
TEST_F(Resource, RealListEndsAtAStrayCharacter) {
  // The work runs in a child process, so a crash on the long text is reported as a failed child
  // and does not take the remaining tests down with it.
  ChildRun child = RunChild([] {
    XMLPD_RealList list;
    // The result is 1 and 2. The 3 and 4 are well formed but stand behind the x, so they are not
    // reached.
    list = u"1 2 x 3 4";
    // A text of 1048576 characters, nearly all blanks, with 5 at the start, a stray character at
    // index 524288 and 6 at the very end. It makes the reader cross about half a million blanks
    // before it meets the stray character, and the 6 must not appear in the result.
    std::u16string many(1 << 20, u' ');
    many[0] = u'5';
    many[many.size() / 2] = u'#';
    many.back() = u'6';
    XMLPD_RealList big;
    big = many.c_str();
    // The child reports through its exit status, as an expectation that failed here would be
    // recorded in the child and not in the parent. _exit ends it at once, without the exit
    // handlers it shares with the test program. Comparing doubles with == is exact for these small
    // whole numbers.
    if (list.value != std::vector<double>{1, 2} || big.value != std::vector<double>{5}) _exit(3);
  });
  // The exit status has a meaning only after a normal exit, so that is tested first. A child ended
  // by a signal fails here too, and its output is added to the message.
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
}

// Pairs trees that lack a required attribute with trees that are just complete enough, in each
// vocabulary. The passing cases matter as much as the failing ones, because they keep optional
// attributes from becoming required.
TEST_F(Resource, CheckRequired) {
  // Returns a bare element and not a finished root, because the curves are placed as children
  // inside larger trees.
  auto curve = [](AttributeItems items) { return E("cs:ColorSplitterCurve", items); };
  // These six attributes are enough for a curve, as the case "complete curve" shows. The case
  // without Measured lists the other five again, so its failure comes down to that one attribute.
  AttributeItems fullCurve = {{u"ColorSrc", u"K"}, {u"Name", u"n"}, {u"Stimuli", u"1"},
                              {u"Measured", u"1"}, {u"TransferColorSplitterCurve", u"1"},
                              {u"Side", u"Front"}};
  AttributeItems named = {{u"DisplayNameSingular", u"s"}, {u"DisplayNamePlural", u"p"}};
  // The four attributes that a resource package needs, shared by the cases that look at its
  // children. With them in place, a failure has to come from the child.
  AttributeItems package = {{u"Name", u"n"}, {u"DisplayName", u"d"}, {u"Category", u"c"},
                            {u"ResourceSharingLevel", u"shared"}};
  // The trees are plain pointers, made by E while the table is filled. The loop hands each one to
  // Root a single time, so a row cannot be used twice.
  struct Case {
    const char* what;
    TN_XMLBasedObject* tree;
    bool fails;
  };
  // The failing attribute often sits deep in the tree, as the missing Id four levels below the
  // package does, which shows that the check descends through typed members. It does not go on
  // into unknown content: a curve without any attributes under tst:Stray passes. The empty
  // DropletsPerDot passes too, since both its attributes have initial values.
  const Case cases[] = {
      {"package without names", E("catpack:CategoryPackage"), true},
      {"named package", E("catpack:CategoryPackage", named), false},
      {"column without Id",
       E("catpack:CategoryPackage", named,
         {E("catpack:CategoryDescription", {},
            {E("catpack:StaticCategoryConfiguration", {},
               {E("catpack:ColumnInfo", {},
                  {E("catpack:ColumnEntry", {{u"Name", u"n"}, {u"Type", u"t"}})})})})}),
       true},
      {"lookup kind without policy", E("catpack:LinearizationLookup"), true},
      {"bare lookup", E("catpack:Lookup"), false},
      {"resource package without level",
       E("respack:ResourcePackage", {{u"Name", u"n"}, {u"DisplayName", u"d"}, {u"Category", u"c"}}),
       true},
      {"file without path", E("respack:ResourcePackage", package, {E("respack:PackageFile")}), true},
      {"empty link", E("respack:ResourcePackage", package, {E("respack:ResourceLink")}), false},
      {"property set without ID", E("RMD:Metadata", {}, {E("RMD:PropertySet")}), true},
      {"colour value without value",
       E("RMD:ColorInformation", {},
         {E("RMD:Color",
            {{u"Name", u"n"}, {u"ColorType", u"Spot"}, {u"InkType", u"Normal"}, {u"Policy", u"Keep"},
             {u"ID", u"1"}},
            {E("RMD:ColorValue", {{u"ColorSpace", u"RGB"}})})}),
       true},
      {"empty boxes", E("RMD:PropertySet", {{u"ID", u"i"}}, {E("RMD:Boxes")}), false},
      {"curve without measured values",
       E("cs:ColorSplitter", {}, {curve({{u"ColorSrc", u"K"}, {u"Name", u"n"}, {u"Stimuli", u"1"},
                                         {u"TransferColorSplitterCurve", u"1"}, {u"Side", u"F"}})}),
       true},
      {"complete curve", E("cs:ColorSplitter", {}, {curve(fullCurve)}), false},
      {"ink limits without limit", E("cs:ColorSplitter", {}, {E("cs:InkLimits")}), true},
      {"incomplete curve below an unknown child",
       E("cs:ColorSplitter", {}, {E("tst:Stray", {}, {curve({})})}), false},
      {"empty droplets per dot", E("procres:DropletsPerDot"), false},
      {"droplet info without list",
       E("procres:DropletsPerDot", {}, {E("procres:DropletInfo", {{u"ColorName", u"K"}})}), true},
      {"group without name",
       E("comview:ComponentView", {{u"ComponentID", u"c"}}, {E("comview:ResourceSharingGroup")}),
       true},
      {"component data with its identifier", E("comdat:ComponentData", {{u"ComponentID", u"c"}}),
       false},
      {"component data without identifier", E("comdat:ComponentData"), true},
      {"module without language",
       E("trans:Translations", {}, {E("trans:Module", {{u"Name", u"m"}})}), true},
      {"empty translation and version", E("trans:Module", {{u"Name", u"m"}, {u"Language", u"de"}},
                                          {E("trans:Translation"), E("trans:Version")}),
       false},
  };
  for (const Case& c : cases) {
    auto tree = Root(c.tree);
    bool threw = false;
    try {
      tree->xboCheckRequired();
    } catch (int code) {
      // Code 0 is what the check throws for a missing attribute. Any other int leaves the flag
      // false, so a failing case then shows up as a mismatch.
      threw = code == 0;
    }
    // One expectation serves both directions: a missing throw and an unwanted one are reported
    // with the description of the case.
    EXPECT_EQ(threw, c.fails) << c.what;
  }
  // The module without a language lists the attribute it does not write.
  auto module = Root(E("trans:Module", {{u"Name", u"m"}}));
  std::vector<TN_XMLQName> names;
  module->xboGetAttributeNames(names);
  // The two names are Name, which was set, and Language, which was not. Required attributes are
  // listed even while empty, so a name in this list does not promise a value. Attributes held when
  // present behave differently and drop out of the list.
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(Xml(*module), "<trans:Module Name=\"m\">\n</trans:Module>\n");
}

// Texts that the escaping must carry, in a typed string attribute, both ways.
TEST_F(Resource, TextsWithMarkupCharactersSurvive) {
  // Once the entities are resolved, the value is a]]>'"};<& and holds both kinds of quote, an
  // ampersand, both angle brackets and the sequence that ends a CDATA section. The input attribute
  // stands in double quotes, so its own double quote has to be written as an entity.
  const std::string in =
      "<ColorSplitterCurve xmlns='file:///cs' ColorSrc=\"a]]&gt;'&quot;};&lt;&amp;\"/>";
  // The writer puts attributes in double quotes, so the apostrophe stays as it is while the double
  // quote is escaped. The > is escaped as well. The end tag stands on its own line because a curve
  // can have child members.
  const std::string expected =
      Doc({{0, "<ColorSplitterCurve xmlns=\"file:///cs\" ColorSrc=\"a]]&gt;'&quot;};&lt;&amp;\">"},
           {0, "</ColorSplitterCurve>"}});
  ExpectRoundTrip(in, expected);
}
