// The layout vocabulary as typed classes (a surface's one list of placed objects under
// their memberless base, matrix, rectangle and pair values), and whole product and layout
// documents through the two conversions.
#include <gtest/gtest.h>

#include <cstring>

#include "../codec/codec_records.h"
#include "module/TN_XMLConvert.h"
#include "schema_test_support.h"
#include "schemas/CPROD/CPROD_Classes.h"
#include "schemas/lyt/lyt_Classes.h"

using namespace schema_test;
using codec_test::AsciiUnicode;
using codec_test::AtomDef;
using codec_test::kDecl;
using codec_test::Plain;

namespace {

// Each test in this file gets a fresh fixture, whose set-up registers the classes before any
// element is built by name, so RegisterAll has to stand being called repeatedly in one process.
// The tests then build trees in memory with E and Root, or read records and text through the
// helpers below, and compare child order, attribute names, written XML, equality and clones with
// literal expectations.
class Layout : public ::testing::Test {
 protected:
  void SetUp() override { RegisterAll(); }
};

// A surface holding the given children, on a sheet, on a signature, in a layout.
std::unique_ptr<TN_XMLBasedObject> LayoutWith(std::vector<TN_XMLBasedObject*> onSurface) {
  // SheetSize and Side are filled in here because a sheet and a surface fail the required check
  // without them. With those two present, a failing check on the result comes from the children
  // passed in. The returned pointer holds the root, and the rest of the tree hangs below it.
  return Root(E("lyt:Layout", {},
                {E("lyt:Signature", {},
                   {E("lyt:Sheet", {{u"SheetSize", u"1 1"}},
                      {E("lyt:Surface", {{u"Side", u"Front"}}, std::move(onSurface))})})}));
}

// Follows the first child three times, layout to signature to sheet to surface, and casts without
// a check. Call it just on a tree shaped by LayoutWith, or on a clone that kept those three
// levels: xboGetChild gives null past the last child, and that would be dereferenced here. The
// reference lasts as long as the layout.
const lyt_Surface& SurfaceOf(const TN_XMLBasedObject& layout) {
  return static_cast<const lyt_Surface&>(*layout.xboGetChild(0)->xboGetChild(0)->xboGetChild(0));
}

// Copies the bytes as they lie in memory, so they come out low byte first on a little-endian host,
// which the expected records rely on. The explicit length keeps zero bytes: 0.5f is 00 00 00 3F,
// and a constructor that stops at the first zero would give an empty string.
std::string Little(const void* bytes, size_t n) {
  return std::string(static_cast<const char*>(bytes), n);
}
// The tag byte goes in front of the four value bytes, five bytes in all. The tag is a literal of
// its own, so no following character can be taken into its hex escape.
std::string Float32(float v) { return "\x64" + Little(&v, 4); }
// Nine bytes: the tag, then the eight of the double.
std::string Float64(double v) { return "\x84" + Little(&v, 8); }

// One lyt:PlacedPage (or `element`) with one attribute of the given encoded value.
std::string PageRecords(const std::string& attribute, const std::string& value,
                        const char* element = "PlacedPage") {
  // The records come in a fixed order: the default namespace, the element name, the attribute
  // name, the value, then the closing byte. The value is pasted in as it is, tag included, so a
  // test can supply a malformed one and leave the rest of the document well formed.
  return Plain(std::string("\x04\x12", 2) + AtomDef("xmlns") + AsciiUnicode("file:///layout.xsd") +
               "\x01\x12" + AtomDef(element) + "\x03\x12" + AtomDef(attribute) + value + "\x02");
}

// Takes binary records as well as XML text; the whole-document test passes it both. The class
// asked for is the common base, so callers find the concrete class with dynamic_cast, and they
// assert that the result is not null before using it.
std::unique_ptr<TN_XMLBasedObject> ParseLayout(const std::string& bytes) {
  return Root(XMLParseFromString(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                 TN_XMLBasedObject::ClassName()));
}
// Two trees can be compared byte for byte through this, which is stricter than xboIsEqual: that
// one ignores the order of a surface's placed objects.
std::string Save(const TN_XMLBasedObject& root, uint32_t mode) {
  std::string out;
  XMLSaveToString(root, out, mode);
  return out;
}

// The success flag is dropped. A refused input still shows, because the converter then leaves
// "Parsing error" in the output, so callers compare the returned text.
std::string ConvertFromBinary(const std::string& bytes) {
  std::string out;
  XMLConvertFromBinary(bytes.data(), bytes.size(), out);
  return out;
}
// As above, failure is seen in the text: a good result starts with the "TARNXMLBINZIP" mark, a
// refused one is "Parsing error".
std::string ConvertToBinary(const std::string& text) {
  std::string out;
  XMLConvertToBinary(text.data(), text.size(), out);
  return out;
}

}  // namespace

// Child order follows the class and not the input: first the one list of placed objects in the
// order given, then the subdivisions, then the children a surface has no place for.
TEST_F(Layout, SurfaceKeepsPlacedObjectsThenSubdivisions) {
  auto surface =
      Root(E("lyt:Surface", {{u"Side", u"Front"}},
             {E("lyt:Subdivision", {{u"ID", u"s"}}), E("lyt:PlacedPage"), E("lyt:Sheet"),
              E("lyt:PlacedMark"), E("lyt:PlacedObject", {{u"Any", u"1"}}, {E("lyt:Subdivision")}),
              E("lyt:PlacedMarkPlaceholder", {{u"MarkType", u"t"}})}));
  // The subdivision was given first and ends up at index 4, after the four placed objects. The
  // sheet was given third and comes last, since a surface keeps it as an unknown child.
  EXPECT_EQ(
      ChildNames(*surface),
      (std::vector<std::string>{"lyt:PlacedPage", "lyt:PlacedMark", "lyt:PlacedObject",
                                "lyt:PlacedMarkPlaceholder", "lyt:Subdivision", "lyt:Sheet"}));
  auto& s = static_cast<lyt_Surface&>(*surface);
  // Pages, marks, placeholders and plain placed objects share this list, so their relative order
  // survives. Separate lists for each kind would lose it.
  EXPECT_EQ(s.placedObjects.size(), 4u);
  // Compares addresses: child index 4 is the four placed objects plus subdivision 0, and indexing
  // must return the held object itself.
  EXPECT_EQ(surface->xboGetChild(4), s.subdivisions.at(0).get());
  // Six children take the indexes 0 to 5, so 6 is the first one past the end and gives null.
  EXPECT_EQ(surface->xboGetChild(6), nullptr);
  // The plain placed object keeps its attribute and child as unknown ones.
  EXPECT_EQ(
      Xml(*surface->xboGetChild(2)),
      "<lyt:PlacedObject Any=\"1\">\n<lyt:Subdivision Rotation=\"0\"/>\n</lyt:PlacedObject>\n");
  // A sheet outside a signature stays a sheet, as an unknown child written last.
  auto layout = Root(E("lyt:Layout", {}, {E("lyt:Sheet"), E("lyt:Signature")}));
  EXPECT_EQ(ChildNames(*layout), (std::vector<std::string>{"lyt:Signature", "lyt:Sheet"}));
  // Being held as an unknown child does not make the element generic; the object is still of the
  // sheet class.
  EXPECT_NE(dynamic_cast<const lyt_Sheet*>(layout->xboGetChild(1)), nullptr);
  // Every placed kind is a placed object; a subdivision or a sheet is not.
  for (const char* kind : {"lyt:PlacedPage", "lyt:PlacedMark", "lyt:PlacedMarkPlaceholder"}) {
    auto e = Root(E(kind));
    // xboIsA also accepts a base class, while xboGetClassName names the object's own class. The
    // filtered clones further down depend on this difference.
    EXPECT_TRUE(e->xboIsA(lyt_PlacedObject::ClassName())) << kind;
    EXPECT_EQ(e->xboGetClassName(), Q(kind));
  }
  EXPECT_FALSE(Root(E("lyt:Subdivision"))->xboIsA(lyt_PlacedObject::ClassName()));
  // The relation runs one way: the base is not one of its derived kinds.
  EXPECT_FALSE(Root(E("lyt:PlacedObject"))->xboIsA(lyt_PlacedPage::ClassName()));
}

// Covers which attributes are listed on an element given none, and what the required check takes
// as set.
TEST_F(Layout, RequiredAttributesListedAndChecked) {
  auto page = Root(E("lyt:PlacedPage"));
  // The list holds attributes with a default, such as Rotation, and also required ones that are
  // still unset, such as TrimBox, BleedBox, OffSet and Scale. Being listed is therefore not the
  // same as being written: the layout golden below has a page without BleedBox, OffSet or Scale.
  EXPECT_EQ(Names(*page),
            (std::vector<std::string>{"lyt:CTM", "lyt:TrimBox", "lyt:RunListIndex", "lyt:BleedBox",
                                      "lyt:CenterHorizontal", "lyt:OffSet", "lyt:Scale",
                                      "lyt:Rotation", "lyt:KeepAspectRatio", "lyt:CenterVertical",
                                      "lyt:FitToPageHorizontal", "lyt:FitToPageVertical"}));
  auto mark = Root(E("lyt:PlacedMark"));
  EXPECT_EQ(Names(*mark),
            (std::vector<std::string>{"lyt:CTM", "lyt:ClipBox", "lyt:MarkDocURL",
                                      "lyt:MarkDocIndex", "lyt:TXFApply",
                                      "lyt:TXFApplyLinearization", "lyt:TXFApplyCalibration",
                                      "lyt:TXFApplySimulation", "lyt:CMSApply"}));
  // Matrix is listed beside MarkType, yet the check below passes with MarkType alone, as Matrix
  // starts out as the identity.
  EXPECT_EQ(Names(*Root(E("lyt:PlacedMarkPlaceholder"))),
            (std::vector<std::string>{"lyt:MarkType", "lyt:Matrix"}));
  EXPECT_TRUE(Names(*Root(E("lyt:Signature"))).empty());

  // Everything a page must have except Scale, so that the case using it fails for that one reason.
  const AttributeItems boxes = {
      {u"TrimBox", u"0 0 1 1"}, {u"BleedBox", u"0 0 2 2"}, {u"OffSet", u"0 0"}};
  struct Case {
    const char* name;
    AttributeItems attributes;
    // The expected outcome of xboCheckRequired on the element by itself, with no parent around it.
    bool passes;
  };
  // A pair or rectangle counts as unset when all its numbers are -1, and as set as soon as one
  // differs. So Scale "-1 -1" fails but "1 -1" passes, and SheetSize "-1 0" passes as well.
  // ClipBox "-1 -1 -1 -1" fails just like a missing one. For Side it matters that the attribute
  // was given: the text "Unknown" passes, and its absence fails.
  const Case cases[] = {
      {"lyt:PlacedPage", {}, false},
      {"lyt:PlacedPage", boxes, false},  // no Scale
      {"lyt:PlacedPage",
       {{u"TrimBox", u"0 0 1 1"},
        {u"BleedBox", u"0 0 2 2"},
        {u"OffSet", u"0 0"},
        {u"Scale", u"-1 -1"}},
       false},
      {"lyt:PlacedPage",
       {{u"TrimBox", u"0 0 1 1"},
        {u"BleedBox", u"0 0 2 2"},
        {u"OffSet", u"0 0"},
        {u"Scale", u"1 -1"}},
       true},
      {"lyt:PlacedMark", {{u"MarkDocURL", u"m.pdf"}}, false},
      {"lyt:PlacedMark", {{u"ClipBox", u"-1 -1 -1 -1"}, {u"MarkDocURL", u"m.pdf"}}, false},
      // A URL without a scheme is given "file", so it counts as set.
      {"lyt:PlacedMark", {{u"ClipBox", u"0 0 1 1"}, {u"MarkDocURL", u"m.pdf"}}, true},
      {"lyt:PlacedMark", {{u"ClipBox", u"0 0 1 1"}}, false},
      {"lyt:PlacedMarkPlaceholder", {}, false},
      {"lyt:PlacedMarkPlaceholder", {{u"MarkType", u"crop"}}, true},
      {"lyt:PlacedObject", {}, true},
      {"lyt:Subdivision", {{u"SizeBox", u"0 0 1 1"}, {u"BleedBox", u"0 0 1 1"}}, false},
      {"lyt:Subdivision",
       {{u"ID", u"i"}, {u"SizeBox", u"0 0 1 1"}, {u"BleedBox", u"0 0 1 1"}},
       true},
      {"lyt:Sheet", {}, false},
      {"lyt:Sheet", {{u"SheetSize", u"-1 -1"}}, false},
      {"lyt:Sheet", {{u"SheetSize", u"-1 0"}}, true},
      {"lyt:Surface", {}, false},
      {"lyt:Surface", {{u"Side", u"Unknown"}}, true},
      {"lyt:Surface", {{u"Side", u"Left"}}, true},
      {"lyt:Signature", {}, true},
      {"lyt:Layout", {}, true},
  };
  for (const Case& c : cases) {
    auto e = Root(E(c.name, c.attributes));
    // CheckFails is negated to line up with the passes column. The element's XML goes into the
    // message because several cases share a name.
    EXPECT_EQ(!CheckFails(*e), c.passes) << c.name << " " << Xml(*e);
  }
  // The check descends: a surface without Side fails the whole layout, placed objects too.
  EXPECT_TRUE(CheckFails(*Root(E(
      "lyt:Layout", {},
      {E("lyt:Signature", {}, {E("lyt:Sheet", {{u"SheetSize", u"1 1"}}, {E("lyt:Surface")})})}))));
  // A plain placed object has no required attributes, so this layout passes. That makes it the
  // baseline for the next two lines, where a placeholder without MarkType and a subdivision
  // without its ID and boxes each fail the check from three levels down.
  EXPECT_NO_THROW(LayoutWith({E("lyt:PlacedObject")})->xboCheckRequired());
  EXPECT_TRUE(CheckFails(*LayoutWith({E("lyt:PlacedObject"), E("lyt:PlacedMarkPlaceholder")})));
  EXPECT_TRUE(CheckFails(*LayoutWith({E("lyt:Subdivision")})));
  // Unknown children are not checked.
  EXPECT_NO_THROW(Root(E("lyt:Layout", {}, {E("lyt:Sheet")}))->xboCheckRequired());
}

// Shows how the text of a value is read and then written by Xml, which prints the numbers of
// pairs, rectangles and matrices with six decimals. The text conversions tested further down use a
// shorter form, "210 297" for the same sheet size.
TEST_F(Layout, ValueForms) {
  struct Case {
    const char* element;
    const char16_t* attribute;
    const char16_t* text;
    const char* written;  // null: not written
  };
  // Leading blanks and opening brackets are skipped, and what follows the last number needed is
  // ignored. Reading stops at the first thing that is not a number, and the remaining places
  // become 0: "2 x 3 4 5 6" gives 2 and five zeros, not 2 0 3 4 5 6. This is why "-1" turns into
  // -1 0 and is written, while "-1 -1" is unset and is left out. An empty text gives 0 0, which is
  // a set value.
  const Case cases[] = {
      {"lyt:Sheet", u"SheetSize", u"[210 297", "210.000000 297.000000"},
      {"lyt:Sheet", u"SheetSize", u"  [[210\t297] trailing", "210.000000 297.000000"},
      {"lyt:Sheet", u"SheetSize", u"-1 -1", nullptr},
      {"lyt:Sheet", u"SheetSize", u"-1", "-1.000000 0.000000"},
      {"lyt:Sheet", u"SheetSize", u"", "0.000000 0.000000"},
      {"lyt:PlacedPage", u"CTM", u"[1 0 0 1",
       "1.000000 0.000000 0.000000 1.000000 0.000000 0.000000"},
      {"lyt:PlacedPage", u"CTM", u"2 x 3 4 5 6",
       "2.000000 0.000000 0.000000 0.000000 0.000000 0.000000"},
      {"lyt:PlacedPage", u"CTM", u"1e3 -0.5 0.25 +4 1 0.0000004",
       "1000.000000 -0.500000 0.250000 4.000000 1.000000 0.000000"},
      {"lyt:PlacedPage", u"TrimBox", u"-1 -1 -1 -1", nullptr},
      {"lyt:PlacedPage", u"TrimBox", u"5 abc 7 8", "5.000000 0.000000 0.000000 0.000000"},
      {"lyt:PlacedPage", u"OffSet", u"-1 -1.0", nullptr},
      {"lyt:Subdivision", u"BleedBox", u"[1 2 3 4]", "1.000000 2.000000 3.000000 4.000000"},
      {"lyt:PlacedMarkPlaceholder", u"BoundingBox", u"-1 -1 -1 -1", nullptr},
      {"lyt:PlacedMarkPlaceholder", u"Matrix", u"0 1 -1 0 10 20",
       "0.000000 1.000000 -1.000000 0.000000 10.000000 20.000000"},
      {"lyt:PlacedMark", u"MarkDocURL", u"http://host:8080/m.pdf#p2", "http://host:8080/m.pdf#p2"},
      {"lyt:Surface", u"Side", u"Left", "Left"},
      {"lyt:Signature", u"CopyCount", u"0", "0"},
      {"lyt:PlacedMarkPlaceholder", u"MarkIndex", u"0", "0"},
  };
  for (const Case& c : cases) {
    auto e = Root(E(c.element, {{c.attribute, c.text}}));
    const std::string xml = Xml(*e);
    // The leading blank and the trailing equals sign and quote pin the search to a whole attribute
    // name. Without the blank, the end of a longer name would match too.
    const std::string item = " " + Narrow(c.attribute) + "=\"";
    const size_t at = xml.find(item);
    // With no text expected, the attribute must be missing altogether, and there is no value left
    // to compare.
    if (c.written == nullptr) {
      EXPECT_EQ(at, std::string::npos) << xml;
      continue;
    }
    // Has to be an ASSERT: going on with npos would wrap the offset computed next and cut the
    // value out of the wrong place.
    ASSERT_NE(at, std::string::npos) << c.element << " " << Narrow(c.text);
    const size_t from = at + item.size();
    // The value runs from just after the opening quote to the character before the next one.
    EXPECT_EQ(xml.substr(from, xml.find('"', from) - from), c.written) << Narrow(c.text);
  }
  // An unset pair or rectangle is not listed where it is optional.
  auto placeholder = Root(E("lyt:PlacedMarkPlaceholder", {{u"BoundingBox", u"-1 -1 -1 -1"}}));
  // The two names are MarkType and Matrix. A BoundingBox of four times -1 leaves the box unset, so
  // it does not appear as a third.
  EXPECT_EQ(Names(*placeholder).size(), 2u);
  // An optional attribute that was not given yields null instead of a default, so callers must
  // test for it.
  EXPECT_EQ(placeholder->xboGetAttribute(lyt_PlacedMarkPlaceholder::Attr_CollateIndex()), nullptr);
  // Texts beyond the limits are refused and the element is freed.
  const std::u16string longVector(2 * 360 + 1, u'1');  // two numbers of the writer's longest form, and one
  // The limit is a matter of length: 721 characters are refused here, and the 720 left after
  // dropping one are accepted on the next line. The element is not wrapped in Root, because E
  // throws before it returns a pointer.
  EXPECT_ANY_THROW(E("lyt:Sheet", {{u"SheetSize", longVector.c_str()}}));
  EXPECT_NO_THROW(Root(E("lyt:Sheet", {{u"SheetSize", longVector.substr(1).c_str()}})));
  // A single number has a much lower limit than a pair; 64 digits are already too many.
  EXPECT_ANY_THROW(E("lyt:PlacedPage", {{u"Rotation", std::u16string(64, u'1').c_str()}}));
  // A Boolean text that cannot be read throws an int, both for the optional DQSMark and for
  // CMSApply, which has a default. A handler for std::exception would not catch it.
  EXPECT_THROW(E("lyt:PlacedPage", {{u"DQSMark", u"maybe"}}), int);
  EXPECT_THROW(E("lyt:PlacedMark", {{u"CMSApply", u""}}), int);
  // A Boolean heap value comes into being with "true".
  auto page = Root(E("lyt:PlacedPage", {{u"DQSMark", u"true"}}));
  EXPECT_NE(Xml(*page).find(" DQSMark=\"true\""), std::string::npos);
  // The optional flag joins the list once it is set, after the twelve names that a bare page has.
  EXPECT_EQ(Names(*page).back(), "lyt:DQSMark");
}

// Compares elements exactly and with a tolerance, then across classes, then as whole layouts.
TEST_F(Layout, Equality) {
  struct Case {
    const char* element;
    AttributeItems a;
    AttributeItems b;
    // Must hold in both directions, since each case compares two elements of the same class.
    bool equal;
    bool equalWithin;  // tolerance 0.001
  };
  // The tolerance reaches a single real but not the numbers inside a pair, rectangle or matrix.
  // PunchToPressSheet 1.0 and 1.00001 differ by 0.00001 and are equal within 0.001, while
  // SheetSize 210 and 210.00001 stay different. A given value also differs from a missing one even
  // when it is 0 or false, as with Order, DQSMark and CopyCount. Matrix is the exception in this
  // table: it has a default, so writing out the identity equals leaving it away.
  const Case cases[] = {
      {"lyt:Sheet",
       {{u"PunchToPressSheet", u"1.0"}},
       {{u"PunchToPressSheet", u"1.00001"}},
       false,
       true},
      {"lyt:Sheet", {{u"PunchToPressSheet", u"1.0"}}, {}, false, false},
      {"lyt:Sheet", {{u"SheetSize", u"210 297"}}, {{u"SheetSize", u"210.00001 297"}}, false, false},
      {"lyt:PlacedPage",
       {{u"CTM", u"1 0 0 1 0 0.000001"}},
       {{u"CTM", u"1 0 0 1 0 0.000002"}},
       false,
       false},
      {"lyt:PlacedPage",
       {{u"TrimBox", u"0 0 1 1"}},
       {{u"TrimBox", u"0 0 1 1.00001"}},
       false,
       false},
      {"lyt:PlacedPage", {{u"Order", u"0"}}, {}, false, false},
      {"lyt:PlacedPage", {{u"Order", u"0"}}, {{u"Order", u"0"}}, true, true},
      {"lyt:PlacedPage", {{u"DQSMark", u"false"}}, {}, false, false},
      {"lyt:PlacedMarkPlaceholder", {{u"CollateIndex", u"0"}}, {}, false, false},
      {"lyt:PlacedMarkPlaceholder", {{u"Matrix", u"1 0 0 1 0 0"}}, {}, true, true},
      {"lyt:Signature", {{u"CopyCount", u"0"}}, {}, false, false},
      {"lyt:Surface", {{u"Side", u"Front"}}, {{u"Side", u"Back"}}, false, false},
      {"lyt:Subdivision", {{u"SizeBox", u"0 0 1 1"}}, {{u"SizeBox", u"0 0 1 1"}}, true, true},
  };
  // A named variable, because xboIsEqual takes the tolerance by address; leaving the pointer out
  // asks for the exact comparison.
  const double tolerance = 0.001;
  for (const Case& c : cases) {
    auto a = Root(E(c.element, c.a));
    auto b = Root(E(c.element, c.b));
    EXPECT_EQ(a->xboIsEqual(*b), c.equal) << c.element << "\n" << Xml(*a) << Xml(*b);
    EXPECT_EQ(b->xboIsEqual(*a), c.equal) << c.element << "\n" << Xml(*a) << Xml(*b);
    EXPECT_EQ(a->xboIsEqual(*b, &tolerance), c.equalWithin) << c.element << "\n"
                                                            << Xml(*a) << Xml(*b);
  }
  // A plain placed object equals a page with the same generic part, not the other way.
  auto object = Root(E("lyt:PlacedObject", {{u"U", u"1"}}));
  auto page = Root(E("lyt:PlacedPage", {{u"U", u"1"}, {u"Rotation", u"90"}}));
  // The object on the left decides what is compared. A plain placed object knows nothing but its
  // generic part, here U, so the page's Rotation goes unnoticed. Asked the other way round, the
  // page refuses an object that is not a page. Code that compares objects of mixed classes must
  // not take the result as symmetric.
  EXPECT_TRUE(object->xboIsEqual(*page));
  EXPECT_TRUE(object->xboIsEqual(*page, &tolerance));
  EXPECT_FALSE(page->xboIsEqual(*object));
  EXPECT_FALSE(page->xboIsEqual(*object, &tolerance));
  // The generic part does count: U is 1 on one side and 2 on the other.
  EXPECT_FALSE(object->xboIsEqual(*Root(E("lyt:PlacedPage", {{u"U", u"2"}}))));
  EXPECT_FALSE(Root(E("lyt:PlacedMark"))->xboIsEqual(*Root(E("lyt:PlacedMarkPlaceholder"))));
  // Surfaces compare their lists without order.
  auto one = LayoutWith({E("lyt:PlacedPage", {{u"Order", u"1"}}), E("lyt:PlacedMark")});
  auto two = LayoutWith({E("lyt:PlacedMark"), E("lyt:PlacedPage", {{u"Order", u"1"}})});
  EXPECT_TRUE(one->xboIsEqual(*two));
  // Order in the list is ignored, but the content is not. This page lacks the Order attribute and
  // so finds no equal partner.
  EXPECT_FALSE(one->xboIsEqual(*LayoutWith({E("lyt:PlacedMark"), E("lyt:PlacedPage")})));
}

// The set passed to xboClone names the classes to leave out, at every depth.
TEST_F(Layout, FilteredClonesByEachChildsOwnClass) {
  auto layout =
      LayoutWith({E("lyt:PlacedPage", {{u"Order", u"1"}}), E("lyt:PlacedObject"),
                  E("lyt:PlacedMark"), E("lyt:Subdivision", {{u"ID", u"d"}}, {E("lyt:PlacedPage")}),
                  E("lyt:PlacedMarkPlaceholder")});
  const TN_XMLQNameSet pages{lyt_PlacedPage::ClassName()};
  auto noPages = Root(layout->xboClone(pages));
  // Clearing out the pages leaves the order of the other children as it was.
  EXPECT_EQ(ChildNames(SurfaceOf(*noPages)),
            (std::vector<std::string>{"lyt:PlacedObject", "lyt:PlacedMark",
                                      "lyt:PlacedMarkPlaceholder", "lyt:Subdivision"}));
  // Also the unknown page inside the subdivision.
  EXPECT_EQ(Xml(*noPages).find("PlacedPage"), std::string::npos);

  // Names the base class of all placed kinds, yet just the plain placed object disappears. The
  // filter compares an object's own class name and does not ask xboIsA; if it did, the page, the
  // mark and the placeholder would be lost too.
  const TN_XMLQNameSet objects{lyt_PlacedObject::ClassName()};
  auto noObjects = Root(layout->xboClone(objects));
  EXPECT_EQ(ChildNames(SurfaceOf(*noObjects)),
            (std::vector<std::string>{"lyt:PlacedPage", "lyt:PlacedMark",
                                      "lyt:PlacedMarkPlaceholder", "lyt:Subdivision"}));
  const auto& surface = SurfaceOf(*noObjects);
  // One of the four placed objects was filtered out, and the typed list has closed up without a
  // null entry.
  EXPECT_EQ(surface.placedObjects.size(), 3u);
  // Each copied child must point at the new surface. A parent still pointing into the original
  // would dangle once that tree is freed.
  for (uint32_t i = 0; i < surface.xboGetChildCount(); ++i)
    EXPECT_EQ(surface.xboGetChild(i)->Parent(), &surface);
  // A full copy equals the original, a filtered one does not.
  EXPECT_TRUE(layout->xboIsEqual(*Root(layout->xboClone())));
  EXPECT_FALSE(layout->xboIsEqual(*noObjects));
}

// Numbers in a binary vector may each have their own width. They are read exactly, and a wrong
// count or a wrong kind of value is refused.
TEST_F(Layout, BinaryVectorsExactAndChecked) {
  // CTM of one-byte integers, 4- and 8-byte reals, a zero-width real and a text number.
  const std::string ctm = std::string("\x20\x06", 2) + "\x23\x01" + "\x23\xFE" + Float32(0.5f) +
                          Float64(0.1) + std::string("\x04", 1) + AsciiUnicode("7.5");
  auto root = ParseLayout(PageRecords("CTM", ctm));
  ASSERT_TRUE(root);
  auto* page = dynamic_cast<lyt_PlacedPage*>(root.get());
  ASSERT_NE(page, nullptr);
  // Compared without a tolerance. The integer byte FE is read as signed and gives -2, the
  // zero-width real gives 0, and the text "7.5" is accepted as a number inside the list.
  EXPECT_EQ(page->CTM.value.m, (std::array<double, 6>{1, -2, 0.5, 0.1, 0, 7.5}));
  // Written back in the smallest exact forms.
  const std::string written = Save(*root, SAVE_BINARY);
  // The narrowest form that loses nothing is chosen for each number. 0.5 and 7.5 fit a 4-byte real
  // exactly, so the text comes back as a real, but 0.1 changes when rounded to 4 bytes and keeps
  // all 8. The zero takes a single byte.
  const std::string smallest = std::string("\x20\x06", 2) + "\x23\x01" + "\x23\xFE" +
                               Float32(0.5f) + Float64(0.1) + std::string("\x03", 1) +
                               Float32(7.5f);
  // Searched for within the output, since the saved document holds the page's other attributes as
  // well.
  EXPECT_NE(written.find(smallest), std::string::npos);
  auto again = ParseLayout(written);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->xboIsEqual(*root));

  struct Case {
    const char* what;
    const char* element;
    const char* attribute;
    std::string value;
  };
  // The number of entries must match the attribute: two for a pair, four for a rectangle, six for
  // a matrix. This is stricter than the text form, where a short list is filled up with zeros. The
  // kind of each entry matters too, so Booleans and an empty text are refused although "7.5" was
  // accepted above.
  const Case refused[] = {
      {"pair of three", "Sheet", "SheetSize", std::string("\x20\x03\x23\x01\x23\x02\x23\x03", 8)},
      {"pair as a number", "Sheet", "SheetSize", "\x23\x05"},
      {"matrix of five", "PlacedPage", "CTM",
       std::string("\x20\x05\x23\x01\x23\x01\x23\x01\x23\x01\x23\x01", 12)},
      {"rectangle as a text", "Subdivision", "SizeBox", AsciiUnicode("0 0 1 1")},
      {"rectangle of Booleans", "PlacedMark", "ClipBox",
       std::string("\x20\x04\x21\x01\x21\x01\x21\x01\x21\x01", 10)},
      {"pair with an empty text", "PlacedPage", "Scale", std::string("\x20\x02\x13\x23\x01", 5)},
      {"Boolean as a text", "PlacedPage", "DQSMark", AsciiUnicode("maybe")},
  };
  for (const Case& c : refused) {
    // Filled beforehand so that the check below proves the converter replaces old content when it
    // fails.
    std::string out = "stale";
    const std::string in = PageRecords(c.attribute, c.value, c.element);
    EXPECT_FALSE(XMLConvertFromBinary(in.data(), in.size(), out)) << c.what;
    EXPECT_EQ(out, "Parsing error") << c.what;
  }
  // The same texts as XML text.
  EXPECT_EQ(ConvertToBinary(kDecl + "<PlacedPage xmlns=\"file:///layout.xsd\" DQSMark=\"maybe\"/>"),
            "Parsing error");
  // A pair's text holds two numbers of the writer's longest form (360 characters each).
  EXPECT_EQ(ConvertToBinary(kDecl + "<Sheet xmlns=\"file:///layout.xsd\" SheetSize=\"" +
                     std::string(2 * 360 + 1, '2') + "\"/>"),
            "Parsing error");
}

// Takes two documents from text to binary and back, then compares the typed trees read from both
// forms.
TEST_F(Layout, WholeDocumentsThroughBothConversions) {
  struct Case {
    const char* what;
    std::string input;
    std::string golden;
  };
  // The inputs have their attributes and children out of order on purpose, and leave many out. The
  // goldens show what comes back: known attributes in class order with defaults filled in, then
  // unknown ones, so Extra moves behind PressSheetLayout. Known children come first and unknown
  // ones last, such as the stray SpotColor in a Part or the Sheet directly under Layout. Numbers
  // are shortened and completed: CTM "[2 0 0 2" becomes "2 0 0 2 0 0". A new attribute or default
  // in a class changes these texts.
  const Case cases[] = {
      {"product set",
       kDecl +
           "<Products xmlns=\"file:///CommonProduct.xsd\" xmlns:fluid=\"file:///Fluid.xsd\" "
           "Extra=\"e\" PressSheetLayout=\"psl\">"
           "<Orientation/>"
           "<PressSheetLayoutData><fluid:ParamTupleList/></PressSheetLayoutData>"
           "<JobPresets><JobPreset Category=\"c\" Name=\"j\"><fluid:ParamTupleList/></JobPreset>"
           "</JobPresets>"
           "<ImpositionPagesSideMappings MainImpositionOperationID=\"m\">"
           "<ImpositionPagesSideMapping ImpositionOperationID=\"op\">"
           "<ImpositionPagesBookSigMapping/>"
           "<ImpositionPressSheetNumbers><fluid:ParamValueList/></ImpositionPressSheetNumbers>"
           "<ImpositionPagesFoldSheetMapping/><fluid:ParamTupleList/>"
           "</ImpositionPagesSideMapping></ImpositionPagesSideMappings>"
           "<ProductionSets><ProductionSet Name=\"s\" Key=\"2\"><SideRange Range=\"1-8\"/>"
           "</ProductionSet></ProductionSets>"
           "<Product PartCopyCount=\"0\" SpineWidth=\"12.5\" Name=\"book &amp; co\"> note "
           "<JobPresets/><GlueZoneData/><PressSheetLayoutData/><MarginsData/><BindingStyleData/>"
           "<ShinglingRules/><CoverOverhang Head=\"1\"/><Bleed Spine=\"0.25\"/>"
           "<PageSize Height=\"297\" Width=\"210\"/><ImpositionPagesSideMappings/><ProductionSets/>"
           "<Parts><Part Type=\"Cover\" Name=\"cover\">"
           "<CoverStyle SpineContentType=\"Blank\" FrontFlapWidth=\"80\"/><MarginsData/>"
           "<BindingStyleData/><Bleed/>"
           "<Colors Colorspace=\"CMYK\"><Part/><SpotColor Name=\"Gold\" "
           "MustMatch=\"true\"/></Colors>"
           "<PageSize/><PageRange Range=\"1-4\"/><SpotColor Name=\"stray\"/>"
           "</Part></Parts></Product></Products>",
       kDecl +
           "<Products xmlns=\"file:///CommonProduct.xsd\" xmlns:fluid=\"file:///Fluid.xsd\" "
           "PressSheetLayout=\"psl\" Extra=\"e\">\r\n"
           "\t<Product Name=\"book &amp; co\" SpineWidth=\"12.5\" PartCopyCount=\"0\" Key=\"0\" "
           "ProductType=\"Bound\" ProductSubType=\"BoundText\" PatchColor=\"0\" "
           "BindingEdge=\"Left\" "
           "GrainDirection=\"DontCare\" Orientation=\"Portrait\" ApplyShingling=\"false\" "
           "UseLayoutEditor=\"false\" PartType=\"Default\" AdvancedFoldSheetNumbering=\"false\" "
           "PartKeepPagesOnSeparateSignatures=\"false\" PartIndependant=\"true\">\r\n"
           "note\r\n"
           "\t\t<Parts>\r\n"
           "\t\t\t<Part Key=\"0\" Name=\"cover\" PatchColor=\"0\" Type=\"Cover\" "
           "Independant=\"false\" "
           "KeepPagesOnSeparateSignatures=\"false\" Orientation=\"Portrait\" "
           "GrainDirection=\"Unknown\" "
           "KeepSignaturesOnSeparatePressSheets=\"false\">\r\n"
           "\t\t\t\t<PageRange Range=\"1-4\"/>\r\n"
           "\t\t\t\t<PageSize Width=\"0\" Height=\"0\"/>\r\n"
           "\t\t\t\t<Colors Colorspace=\"CMYK\">\r\n"
           "\t\t\t\t\t<SpotColor Name=\"Gold\" MustMatch=\"true\"/>\r\n"
           "\t\t\t\t\t<Part Key=\"0\" PatchColor=\"0\" Type=\"Default\" Independant=\"false\" "
           "KeepPagesOnSeparateSignatures=\"false\" Orientation=\"Portrait\" "
           "GrainDirection=\"Unknown\" "
           "KeepSignaturesOnSeparatePressSheets=\"false\">\r\n"
           "\t\t\t\t\t</Part>\r\n"
           "\t\t\t\t</Colors>\r\n"
           "\t\t\t\t<Bleed/>\r\n"
           "\t\t\t\t<BindingStyleData>\r\n\t\t\t\t</BindingStyleData>\r\n"
           "\t\t\t\t<MarginsData>\r\n\t\t\t\t</MarginsData>\r\n"
           "\t\t\t\t<CoverStyle FrontFlapWidth=\"80\" SingleSided=\"false\" "
           "ContentAsSpread=\"false\" FrontFlap=\"false\" BackFlap=\"false\" SpinePanel=\"false\" "
           "SpinePanelAutoWidth=\"false\" SpineContentType=\"Blank\"/>\r\n"
           "\t\t\t\t<SpotColor Name=\"stray\" MustMatch=\"false\"/>\r\n"
           "\t\t\t</Part>\r\n"
           "\t\t</Parts>\r\n"
           "\t\t<ProductionSets>\r\n\t\t</ProductionSets>\r\n"
           "\t\t<ImpositionPagesSideMappings>\r\n\t\t</ImpositionPagesSideMappings>\r\n"
           "\t\t<PageSize Width=\"210\" Height=\"297\"/>\r\n"
           "\t\t<Bleed Spine=\"0.25\"/>\r\n"
           "\t\t<CoverOverhang Head=\"1\"/>\r\n"
           "\t\t<ShinglingRules>\r\n\t\t</ShinglingRules>\r\n"
           "\t\t<BindingStyleData>\r\n\t\t</BindingStyleData>\r\n"
           "\t\t<MarginsData>\r\n\t\t</MarginsData>\r\n"
           "\t\t<PressSheetLayoutData>\r\n\t\t</PressSheetLayoutData>\r\n"
           "\t\t<GlueZoneData>\r\n\t\t</GlueZoneData>\r\n"
           "\t\t<JobPresets>\r\n\t\t</JobPresets>\r\n"
           "\t</Product>\r\n"
           "\t<ProductionSets>\r\n"
           "\t\t<ProductionSet Key=\"2\" Name=\"s\" Default=\"false\">\r\n"
           "\t\t\t<SideRange Range=\"1-8\"/>\r\n"
           "\t\t</ProductionSet>\r\n"
           "\t</ProductionSets>\r\n"
           "\t<ImpositionPagesSideMappings MainImpositionOperationID=\"m\">\r\n"
           "\t\t<ImpositionPagesSideMapping ImpositionOperationID=\"op\">\r\n"
           "\t\t\t<ParamTupleList xmlns=\"file:///Fluid.xsd\">\r\n\t\t\t</ParamTupleList>\r\n"
           "\t\t\t<ImpositionPagesFoldSheetMapping>\r\n\t\t\t</ImpositionPagesFoldSheetMapping>\r\n"
           "\t\t\t<ImpositionPressSheetNumbers>\r\n"
           "\t\t\t\t<ParamValueList xmlns=\"file:///Fluid.xsd\" Sorted=\"true\">\r\n"
           "\t\t\t\t</ParamValueList>\r\n"
           "\t\t\t</ImpositionPressSheetNumbers>\r\n"
           "\t\t\t<ImpositionPagesBookSigMapping>\r\n\t\t\t</ImpositionPagesBookSigMapping>\r\n"
           "\t\t</ImpositionPagesSideMapping>\r\n"
           "\t</ImpositionPagesSideMappings>\r\n"
           "\t<JobPresets>\r\n"
           "\t\t<JobPreset Name=\"j\" Category=\"c\">\r\n"
           "\t\t\t<ParamTupleList xmlns=\"file:///Fluid.xsd\">\r\n\t\t\t</ParamTupleList>\r\n"
           "\t\t</JobPreset>\r\n"
           "\t</JobPresets>\r\n"
           "\t<PressSheetLayoutData>\r\n"
           "\t\t<ParamTupleList xmlns=\"file:///Fluid.xsd\">\r\n\t\t</ParamTupleList>\r\n"
           "\t</PressSheetLayoutData>\r\n"
           "\t<Orientation/>\r\n"
           "</Products>\r\n"},
      {"layout",
       kDecl + "<Layout xmlns=\"file:///layout.xsd\" Extra=\"x\"><Sheet SheetSize=\"1 2\"/>"
               "<Signature CopyCount=\"0\" SignatureName=\"sig\">"
               "<Sheet SideLay=\"Left\" PunchToPressSheet=\"1.5\" SheetSize=\"[210 297]\">"
               "<Surface Side=\"Front\">"
               "<Subdivision AlignmentEdge=\"Right\" BleedBox=\"0 0 12 12\" SizeBox=\"0 0 10 10\" "
               "ID=\"d\"><Note>t</Note></Subdivision>"
               "<PlacedMarkPlaceholder MarkIndex=\"0\" MarkType=\"crop\"/>"
               "<PlacedMark ClipBox=\"0 0 5 5\" MarkDocURL=\"http://h/m.pdf\"/>"
               "<PlacedObject Custom=\"c\"><Inner/></PlacedObject>"
               "<PlacedPage DQSMark=\"true\" Order=\"3\" ClipPath=\"a&quot;&lt;]'};b\" "
               "TrimBox=\"0 0 210 297\" CTM=\"[2 0 0 2\"/>"
               "</Surface><Surface Side=\"Back\"/></Sheet></Signature></Layout>",
       kDecl + "<Layout xmlns=\"file:///layout.xsd\" Extra=\"x\">\r\n"
               "\t<Signature SignatureName=\"sig\" CopyCount=\"0\">\r\n"
               "\t\t<Sheet SheetSize=\"210 297\" PunchToPressSheet=\"1.5\" "
               "SideLay=\"Left\">\r\n"
               "\t\t\t<Surface Side=\"Front\">\r\n"
               "\t\t\t\t<PlacedMarkPlaceholder MarkType=\"crop\" Matrix=\"1 0 0 1 0 0\" "
               "MarkIndex=\"0\"/>\r\n"
               "\t\t\t\t<PlacedMark CTM=\"1 0 0 1 0 0\" ClipBox=\"0 0 5 5\" "
               "MarkDocURL=\"http://h/m.pdf\" "
               "MarkDocIndex=\"0\" TXFApply=\"false\" TXFApplyLinearization=\"true\" "
               "TXFApplyCalibration=\"true\" TXFApplySimulation=\"true\" CMSApply=\"false\"/>\r\n"
               "\t\t\t\t<PlacedObject Custom=\"c\">\r\n"
               "\t\t\t\t\t<Inner/>\r\n"
               "\t\t\t\t</PlacedObject>\r\n"
               "\t\t\t\t<PlacedPage CTM=\"2 0 0 2 0 0\" TrimBox=\"0 0 210 297\" RunListIndex=\"0\" "
               "CenterHorizontal=\"false\" ClipPath=\"a&quot;&lt;]'};b\" Rotation=\"0\" "
               "KeepAspectRatio=\"false\" CenterVertical=\"false\" FitToPageHorizontal=\"false\" "
               "FitToPageVertical=\"false\" Order=\"3\" DQSMark=\"true\"/>\r\n"
               "\t\t\t\t<Subdivision ID=\"d\" SizeBox=\"0 0 10 10\" BleedBox=\"0 0 12 12\""
               " Rotation=\"0\" "
               "AlignmentEdge=\"Right\">\r\n"
               "\t\t\t\t\t<Note>\r\n"
               // Generic text: no indentation, no line break.
               "t\t\t\t\t\t</Note>\r\n"
               "\t\t\t\t</Subdivision>\r\n"
               "\t\t\t</Surface>\r\n"
               "\t\t\t<Surface Side=\"Back\">\r\n"
               "\t\t\t</Surface>\r\n"
               "\t\t</Sheet>\r\n"
               "\t</Signature>\r\n"
               "\t<Sheet SheetSize=\"1 2\">\r\n"
               "\t</Sheet>\r\n"
               "</Layout>\r\n"},
  };
  for (const Case& c : cases) {
    const std::string binary = ConvertToBinary(c.input);
    // rfind with position 0 tests for a prefix. It is an ASSERT because a refused input would
    // otherwise send "Parsing error" on into the next conversion.
    ASSERT_EQ(binary.rfind("TARNXMLBINZIP", 0), 0u) << c.what << ": " << binary;
    EXPECT_EQ(ConvertFromBinary(binary), c.golden) << c.what;
    // The golden is a fixed point of the two conversions.
    const std::string again = ConvertToBinary(c.golden);
    // Running the output through again must change nothing: order, defaults and number forms have
    // settled after one pass.
    EXPECT_EQ(ConvertFromBinary(again), c.golden) << c.what;
    // Read back as typed objects, equal and with the same records.
    auto tree = ParseLayout(c.golden);
    auto fromBinary = ParseLayout(binary);
    ASSERT_TRUE(tree && fromBinary) << c.what;
    // The root has to be a schema class. A generic element could pass the equality check below
    // without any typed class having been used.
    EXPECT_NE(dynamic_cast<TN_SchemaObject*>(tree.get()), nullptr) << c.what;
    EXPECT_TRUE(tree->xboIsEqual(*fromBinary)) << c.what;
    // Equal trees may still differ in the order of placed objects, so the saved bytes are compared
    // as well.
    EXPECT_EQ(Save(*tree, SAVE_BINARY), Save(*fromBinary, SAVE_BINARY)) << c.what;
  }
}

TEST_F(Layout, TypedElementsNestedToTheReadersLimit) {
  // Typed classes recurse through their children; the readers' depth bound keeps that
  // within the stack, in every operation.
  for (const char* name : {"Surface", "PlacedObject", "Subdivision"}) {
    // The enclosing Layout uses up one level, so this many nested elements reach exactly
    // kXMLMaxDepth.
    const uint32_t inner = kXMLMaxDepth - 1;
    std::string text = kDecl + "<Layout xmlns=\"file:///layout.xsd\">";
    // All three kinds get a Side attribute, though only a surface has it as a known one; on the
    // other two it is kept as unknown.
    for (uint32_t i = 0; i < inner; ++i) text += std::string("<") + name + " Side=\"Front\">";
    for (uint32_t i = 0; i < inner; ++i) text += std::string("</") + name + ">";
    text += "</Layout>";
    const std::string binary = ConvertToBinary(text);
    // Stops here on a refusal, since the later steps need a real binary document. The same goes
    // for the tree below, which is dereferenced.
    ASSERT_EQ(binary.rfind("TARNXMLBINZIP", 0), 0u) << name << ": " << binary;
    const std::string back = ConvertFromBinary(binary);
    // The message is cut to 100 characters, as the whole text holds thousands of nested tags if
    // the bound is large.
    ASSERT_EQ(back.rfind(kDecl, 0), 0u) << name << ": " << back.substr(0, 100);
    auto tree = ParseLayout(binary);
    ASSERT_TRUE(tree) << name;
    auto copy = Root(tree->xboClone());
    // Cloning and comparing each walk the full depth, as does freeing both trees at the end of the
    // round.
    EXPECT_TRUE(copy->xboIsEqual(*tree)) << name;
    // Each level is an unknown child of the one above, so nothing is checked.
    EXPECT_NO_THROW(tree->xboCheckRequired()) << name;
    // One level more is refused.
    std::string deeper = text;
    // The search starts behind the XML declaration, whose own closing bracket would otherwise be
    // found first. The new tag therefore lands right after the Layout start tag, and its end tag
    // goes in just before the Layout end tag. That makes kXMLMaxDepth + 1 levels.
    deeper.insert(deeper.find('>', kDecl.size()) + 1, std::string("<") + name + ">");
    deeper.insert(deeper.rfind("</Layout>"), std::string("</") + name + ">");
    // Goes through both conversions and asserts just that no document comes out at the end; which
    // of the two refuses is left open.
    EXPECT_EQ(ConvertFromBinary(ConvertToBinary(deeper)).rfind(kDecl, 0), std::string::npos) << name;
  }
}
