/*
 * Pins down the product layer over the general XML code: the two sets of category tables, and how
 * product documents are read, changed and written. Where an element is needed, Parse puts a
 * declaration before the body, the test calls a few functions on the element, and the result is
 * compared as written text, as attribute values or as the type of error thrown. The raw-text
 * functions get their strings directly. The table form and the binary converter are settings that
 * outlive a test, so the tests that change them set them again before they end.
 */
#include "support/xml/ZynXML.h"
#include "support/tests/xml/xml_test_text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zyn {
namespace {

using xmltest::kDecl;
using xmltest::Parse;

TEST(ProductTables, BothForms) {
  struct Case {
    ProductXMLForm form;
    // Exact sizes for each form, so a row added to or dropped from a table fails here until the
    // number is changed with it. The checks in the loop hold for both forms; what differs between
    // them is checked after it.
    size_t rows, resourceKeys, priority, prefixes;
  } cases[] = {
      {ProductXMLForm::Current, 88, 84, 116, 21},
      {ProductXMLForm::Diagnostics, 73, 69, 101, 19},
  };
  for (const Case& c : cases) {
    const ProductXMLTables& t = ProductXMLTablesOf(c.form);
    EXPECT_EQ(t.ProcResMappings.size(), c.rows);
    EXPECT_EQ(t.resourcePackageMap.size(), c.resourceKeys);
    EXPECT_EQ(t.installPriorityList.size(), c.priority);
    EXPECT_EQ(t.CategoryPrefixes.size(), c.prefixes);
    EXPECT_EQ(t.categoryPackageMap.size(), 3u);
    // The order matters here, not just the contents: these seven entries must open the install
    // list in both forms, with the three CD_ ones first.
    EXPECT_EQ(
        std::vector<std::string>(t.installPriorityList.begin(), t.installPriorityList.begin() + 7),
        (std::vector<std::string>{"CD_media", "CD_mediamaps", "CD_qualitymaps", "inksavesets",
                                  "eps_files", "filemarks", "fonts"}));
    const ResourceCategory& dpd = t.resourcePackageMap.at("dropletsperdot");
    EXPECT_EQ(dpd.folders, std::vector<std::string>{"dropletsperdot"});
    EXPECT_EQ(dpd.extension, ".txt");
    EXPECT_EQ(t.categoryPackageMap.at("media"), std::vector<std::string>{"CD_media"});
    EXPECT_EQ(t.resourcePackageMap.at("profiles").folders,
              (std::vector<std::string>{"icc-profiles", "iccprofiles", "exceptioncolorbooks"}));
    EXPECT_EQ(t.OptionalDataCategories, std::vector<std::string>{"colorbooks"});
    EXPECT_EQ(t.CategoryPrefixes.at("ink_sets"), "INKSET");
  }
  const ProductXMLTables& cur = ProductXMLTablesOf(ProductXMLForm::Current);
  const ProductXMLTables& old = ProductXMLTablesOf(ProductXMLForm::Diagnostics);
  EXPECT_EQ(cur.ProcResMappings.back().category, "plateassemblerviewoptions");
  EXPECT_EQ(old.ProcResMappings.back().category, "shinglingrules");
  EXPECT_EQ(cur.resourcePackageMap.at("pens").extension, "_data.xml");
  // The extension is optional. Under Current pens has "_data.xml", while here the category is
  // still in the map but carries no extension, which is not the same as the missing key checked
  // for substratetextures.
  EXPECT_FALSE(old.resourcePackageMap.at("pens").extension);
  EXPECT_FALSE(old.resourcePackageMap.at("foldingschemes").extension);
  EXPECT_EQ(old.resourcePackageMap.count("substratetextures"), 0u);
  EXPECT_EQ(cur.CategoryPrefixes.at("bendgaugemasks"), "BENDGAUGEMASK");
  EXPECT_EQ(old.CategoryPrefixes.count("bendgaugesets"), 0u);
}

// CategoryHasDataFile takes no form argument; it answers from the form last set for the program.
// The first checks therefore need Current to be in force when the test starts.
TEST(ProductTables, CategoryQueriesFollowTheProgramsForm) {
  EXPECT_TRUE(CategoryHasDataFile("fonts"));
  EXPECT_FALSE(CategoryHasDataFile("borders"));
  // An unknown category is an error and not a plain false, so a caller can tell a misspelt name
  // from a category such as borders that has no data file.
  EXPECT_THROW(CategoryHasDataFile("nosuch"), KeyError);
  EXPECT_TRUE(CategoryHasOptionalDataFile("colorbooks"));
  EXPECT_FALSE(CategoryHasOptionalDataFile("fonts"));
  EXPECT_TRUE(CategoryHasDataFile("pens"));
  // The same question about pens now gives the opposite answer, and bottlingrules, which this form
  // does not know, throws. Current must be set again below, both for the name checks and for tests
  // that run later in the process.
  SetProductXMLForm(ProductXMLForm::Diagnostics);
  EXPECT_FALSE(CategoryHasDataFile("pens"));
  EXPECT_THROW(CategoryHasDataFile("bottlingrules"), KeyError);
  SetProductXMLForm(ProductXMLForm::Current);
  // The category's prefix, a hyphen and the display name without its blanks make the name. With
  // true as the last argument a blank and the task processor placeholder follow, as in the next
  // check.
  EXPECT_EQ(NameFromDisplayName("profiles", "My Nice Profile", false), "ICM-MyNiceProfile");
  EXPECT_EQ(NameFromDisplayName("media", "A B", true), "MEDIA-AB %%_TaskProcessorName_%%");
  // fonts is a known category, as the first check of this test shows, yet it throws here: making a
  // name needs more than a known category.
  EXPECT_THROW(NameFromDisplayName("fonts", "x", false), KeyError);
}

TEST(ProductXML, ResourcePackageLayout) {
  Element rp =
      CreateNew("ResourcePackage", {}, {{"Name", Value("n")}, {"Category", Value("fonts")}});
  SetVersion(rp, "1.2.3.4");
  // A ResourcePackage gets one attribute to a line with blanks round the equals sign, while its
  // version child stays on one line. Category comes before Name although Name was given first, and
  // SetVersion has added the xmlns:ver declaration that its new child needs.
  EXPECT_EQ(AsXML(rp), kDecl +
                           "<ResourcePackage\r\n"
                           "\tCategory = \"fonts\"\r\n"
                           "\tName = \"n\"\r\n"
                           "\txmlns:ver = \"file:///Version.xsd\"\r\n"
                           ">\r\n"
                           "\t<ver:Version Major=\"1\" Minor=\"2\" Patch=\"3\" Build=\"4\"/>\r\n"
                           "</ResourcePackage>\r\n");
  Element rp2 = Parse("<ResourcePackage DataPath='file:///d.dat' Name='n' Category='c'/>");
  // The order is fixed by the writer: the source has DataPath, Name, Category, and the result is
  // neither that nor alphabetical. An element without children closes itself on a line of its own.
  EXPECT_EQ(AsXML(rp2), kDecl +
                            "<ResourcePackage\r\n"
                            "\tCategory = \"c\"\r\n"
                            "\tName = \"n\"\r\n"
                            "\tDataPath = \"file:///d.dat\"\r\n"
                            "/>\r\n");
}

TEST(ProductXML, PlaceholderText) {
  Element e = Parse("<r><Name>  %%_TaskProcessorName_%%  </Name><T>%%_a\nb</T></r>");
  // The placeholder starts at the left margin whatever the depth, and the blanks round it are
  // dropped. The line feed inside the second text is written as a character reference, so that the
  // text stays on one line and still reads back with its break.
  EXPECT_EQ(AsXML(e), kDecl +
                          "<r>\r\n"
                          "\t<Name>\r\n"
                          "%%_TaskProcessorName_%%\r\n"
                          "\t</Name>\r\n"
                          "\t<T>\r\n"
                          "%%_a&#xA;b\r\n"
                          "\t</T>\r\n"
                          "</r>\r\n");
  // Other texts keep the general rule.
  EXPECT_EQ(AsXML(Parse("<T>%x</T>")), kDecl + "<T>\r\n%x\r\n</T>\r\n");
}

TEST(ProductXML, SetVersionReusesTheVersionChild) {
  Element e = Parse("<Action><!--c--><Version Major='9' Minor='9' Patch='9' Build='9'/></Action>");
  // The existing child has no ver prefix and is filled in as it stands, so no second version
  // element appears and the root needs no xmlns:ver declaration. The comment beside it does not
  // count among elems.
  SetVersion(e, "1.0.2.3");
  EXPECT_FALSE(e.hasAttribute("xmlns:ver"));
  EXPECT_EQ(e.elems().size(), 1u);
  EXPECT_EQ(GetVersion(e), "1.0.2.3");
  // A version must have four parts; three are refused and not padded with a zero.
  EXPECT_THROW(SetVersion(e, "1.2.3"), UsageError);
  // A new version child comes first, before comments too.
  Element f = Parse("<Operation><!--c--><x/></Operation>");
  SetVersion(f, "1.2.3.4");
  EXPECT_EQ(f.node().first_child().name(), std::string("ver:Version"));
}

TEST(ProductXML, GetVersionCases) {
  Element lower =
      Parse("<TPGroup><ver:Version major='1' minor='2' patch='3' build='4'/></TPGroup>");
  EXPECT_EQ(GetVersion(lower), "0.0.0.0");
  Element v = lower.elems()[0];
  EXPECT_EQ(v.attrsAsDict(), (std::vector<std::pair<std::string, std::string>>{
                                 {"Major", "1"}, {"Minor", "2"}, {"Patch", "3"}, {"Build", "4"}}));
  Element none = Parse("<Action/>");
  // What a missing version means depends on the root: an Action gives no value, while a
  // CategoryPackage, or a package inside ResourcePackages further down, throws UsageError. A root
  // of unknown type gives no value even when it has a Version child.
  EXPECT_FALSE(GetVersion(none));
  Element pkg = Parse("<CategoryPackage/>");
  EXPECT_THROW(GetVersion(pkg), UsageError);
  Element other = Parse("<Unknown><Version Major='1' Minor='0' Patch='0' Build='0'/></Unknown>");
  EXPECT_FALSE(GetVersion(other));
  // Mismatching package versions: the greatest by number, 10 above 9.
  Element many = Parse(
      "<ResourcePackages>"
      "<ResourcePackage><ver:Version Major='9' Minor='1' Patch='0' Build='0'/></ResourcePackage>"
      "<ResourcePackage><ver:Version Major='10' Minor='0' Patch='0' Build='0'/></ResourcePackage>"
      "</ResourcePackages>");
  EXPECT_EQ(GetVersion(many, "pkg.xml"), "10.0.0.0");
  Element missing = Parse("<ResourcePackages><ResourcePackage/></ResourcePackages>");
  EXPECT_THROW(GetVersion(missing), UsageError);
  EXPECT_TRUE(VersionLess("9.9.9.9", "10.0.0.0"));
  EXPECT_FALSE(VersionLess("10.0.0.0", "9.9.9.9"));
  EXPECT_FALSE(VersionLess("1.2.3.4", "1.2.3.4"));
}

TEST(ProductXML, VersionInRawText) {
  struct Case {
    const char* text;
    std::optional<std::string> version;
  } cases[] = {
      {"<a><ver:Version Major=\"1\" Minor=\"2\" Patch=\"3\" Build=\"4\"/></a>", "1.2.3.4"},
      {"<ver:Version\r\n  Major = '5'\tMinor='6' Build=\"8\" Patch=\"7\" />", "5.6.7.8"},
      {"<ver:Version Minor=\"2\" Major=\"1\" Patch=\"3\" Build=\"4\"/>", std::nullopt},
      {"<Version Major=\"1\" Minor=\"2\" Patch=\"3\" Build=\"4\"/>", std::nullopt},
  };
  // These read the text without parsing it. Either quote, line breaks and blanks round the equals
  // sign are accepted, and Patch and Build may change places, but Major and Minor must come first
  // in that order and the ver prefix is required.
  for (const Case& c : cases) EXPECT_EQ(GetResourceVersionFromData(c.text), c.version) << c.text;
  std::string data =
      "<r><ver:Version Major=\"1\" Minor=\"2\" Build=\"4\" Patch=\"3\"/>"
      "<x/><ver:Version Major=\"1\" Minor=\"2\" Build=\"4\" Patch=\"3\"/></r>";
  // Each version element in the text is replaced, not just the first, and the attributes come out
  // as Major, Minor, Patch, Build even though the input had Build before Patch. Text with no
  // version gives no value and not the unchanged text.
  EXPECT_EQ(SetResourceVersionOnData(data, "5.6.7.8"),
            "<r><ver:Version Major=\"5\" Minor=\"6\" Patch=\"7\" Build=\"8\"/>"
            "<x/><ver:Version Major=\"5\" Minor=\"6\" Patch=\"7\" Build=\"8\"/></r>");
  EXPECT_FALSE(SetResourceVersionOnData("<r/>", "1.2.3.4"));
}

TEST(ProductXML, DataPaths) {
  struct Case {
    std::optional<std::string> in, out;
  } strip[] = {
      {std::nullopt, std::nullopt},
      {"", ""},
      {"file:///x/y.dat", "x/y.dat"},
      {"file:/x", "x"},
      {"c:/x", "BAD URL"},
      {"file:x", "BAD URL"},
  };
  // A URL needs a slash after file: to count, so file:/x gives x but file:x does not. A bad one
  // comes back as the text BAD URL and throws nothing, and a missing path stays missing, apart
  // from an empty one.
  for (const Case& c : strip) EXPECT_EQ(StripDP(c.in), c.out) << c.in.value_or("<none>");

  Element e = Parse("<ResourcePackage/>");
  SetDataPath(e, "x/y.dat");
  EXPECT_EQ(e.getAttribute("DataPath"), "file:///x/y.dat");
  EXPECT_EQ(GetDataPath(e), "x/y.dat");
  SetDataPath(e, "");
  SetDataPath(e, "file:/z.dat");
  EXPECT_EQ(e.getAttribute("DataPath"), "file:/z.dat");

  Element pkg = Parse(
      "<Pkg IconName='file:///i.png' DataPath=''>"
      "<PackageFile DataPath='file:///b.dat'/><PackageFile DataPath='file:///a.xml'/>"
      "<PackageFile/></Pkg>");
  // The element's own DataPath is empty, so the answer comes from its PackageFile children, and it
  // is a.xml although b.dat stands first. A name after the at sign picks that attribute instead.
  EXPECT_EQ(GetDataPath(pkg), "a.xml");
  EXPECT_EQ(GetDataPath(pkg, "@IconName"), "i.png");
  EXPECT_FALSE(GetDataPath(pkg, "@Other"));
  // The list is sorted, takes in the icon, and leaves out both the empty path and the child that
  // has none.
  EXPECT_EQ(GetDataPaths(pkg), (std::vector<std::string>{"a.xml", "b.dat", "i.png"}));

  std::string raw =
      "<r xmlns=\"file:///Fluid.xsd\" a=\"file:///z/b&amp;c.dat\" b=\"file:a.dat\""
      " c=\"file://x.icc\"/>";
  // Out of the raw text come only the URLs with a slash after file:, so file:a.dat is missing, and
  // so is the schema named by xmlns. The entity in the first path is decoded before the list is
  // sorted.
  EXPECT_EQ(GetDataPathsFromData(raw), (std::vector<std::string>{"x.icc", "z/b&c.dat"}));
  // Each entity is decoded once: the escaped ampersand followed by lt; must end as the text of an
  // entity and not as a less-than sign. Decoding the ampersand before the others would break this.
  EXPECT_EQ(DecodeFileAttr("a&lt;b&gt;&amp;lt;"), "a<b>&lt;");
  EXPECT_EQ(EncodeFileAttr("a<b>&"), "a&lt;b&gt;&amp;");
}

TEST(ProductXML, IdComments) {
  Element e = Parse("<!--$Id: //depot/a.xml#3 $--><!-- other --><!-- $Id --><r/>");
  // Two of the three comments count as Id comments, and the text in place of an id is then
  // NotKText. The next case is a single well-formed one, whose id keeps the blank before the
  // closing dollar sign.
  EXPECT_EQ(GetID(e), (std::pair<std::optional<std::string>, int>{"NotKText", 2}));
  Element f = Parse("<!-- $Id: //depot/a.xml#3 $ --><r/>");
  EXPECT_EQ(GetID(f), (std::pair<std::optional<std::string>, int>{"//depot/a.xml#3 ", 1}));
  Element g = Parse("<r/>");
  EXPECT_EQ(GetID(g), (std::pair<std::optional<std::string>, int>{std::nullopt, 0}));
}

TEST(ProductXML, CleanAndHash) {
  Element e = Parse(
      "<!-- $Id: x $ --><r a='1&quot;'><ver:Version Major='1'/><c>t&amp;\"</c>"
      "<!--$Id: y $--><e/></r>");
  // Cleaned and written compactly: <?xml version="1.0" encoding="utf-8"?><r a="1&quot;">
  // <c>t&amp;&quot;</c><e/></r> (one line), whose MD5 is below.
  EXPECT_EQ(Hash(e), "ba0852b7fee95978ed3f13990863602a");
  EXPECT_EQ(e.elems().size(), 3u);  // the hash works on a copy
  CleanXML(e);
  EXPECT_EQ(AsXML(e),
            kDecl + "<r a=\"1&quot;\">\r\n\t<c>\r\nt&amp;\"\r\n\t</c>\r\n\t<e/>\r\n</r>\r\n");
  Element pi = Parse("<r><?p x?></r>");
  // CleanXML refuses a document holding a processing instruction and does not drop it silently.
  EXPECT_THROW(CleanXML(pi), UsageError);
}

TEST(ProductXML, FixDefaultNameSpaceCount) {
  const char* doc =
      "<r><ParamTupleList xmlns='file:///Fluid.xsd'><ParamTuple/>"
      "<Version xmlns='file:///Version.xsd'/></ParamTupleList></r>";
  EXPECT_EQ(GetDefaultNameSpaceCount(doc), 2u);
  // A JMF element makes the count zero for the whole document, including the declaration on its
  // root. The next line has the same shape with another name and gives 2, which also shows that a
  // blank before the equals sign does no harm.
  EXPECT_EQ(GetDefaultNameSpaceCount("<r xmlns ='a'><JMF xmlns='b'/></r>"), 0u);
  EXPECT_EQ(GetDefaultNameSpaceCount("<r xmlns ='a'><q xmlns='b'/></r>"), 2u);
  Element root = Parse(doc);
  // Default declarations move to the root as prefixed ones, and the elements that carried them
  // take the prefix. ParamTuple only inherited its namespace, so it keeps its bare name.
  FixDefaultNameSpaceCount(root);
  EXPECT_EQ(AsXML(root),
            kDecl +
                "<r xmlns:fluid=\"file:///Fluid.xsd\" xmlns:ver=\"file:///Version.xsd\">\r\n"
                "\t<fluid:ParamTupleList>\r\n"
                "\t\t<ParamTuple/>\r\n"
                "\t\t<ver:Version/>\r\n"
                "\t</fluid:ParamTupleList>\r\n"
                "</r>\r\n");
  Element bad = Parse("<r><q xmlns='file:///Other.xsd'/></r>");
  EXPECT_THROW(FixDefaultNameSpaceCount(bad), KeyError);
  Element kept = Parse("<r xmlns:fluid='mine'><q xmlns='file:///Fluid.xsd'/></r>");
  // A declaration the root already has for the prefix is left alone, even with another value, and
  // the element is still renamed to use it.
  FixDefaultNameSpaceCount(kept);
  EXPECT_EQ(kept.getAttribute("xmlns:fluid"), "mine");
  EXPECT_EQ(kept.elems()[0].type(), "fluid:q");
}

TEST(ProductXML, BinaryAttributeValues) {
  EXPECT_EQ(EncodeBinaryData("abc"), "3 YWJj");
  // The length is passed because the data begins with a zero byte, at which a plain C string would
  // end. The count before the blank is of raw bytes, here 2, not of Base64 characters.
  EXPECT_EQ(EncodeBinaryData(std::string("\0\xff", 2)), "2 AP8=");
  EXPECT_EQ(EncodeBinaryData(""), "0 ");
  EXPECT_EQ(DecodeBinaryData("3 YWJj"), "abc");
  // The leading number must be there but is not held against the data: 99 still gives the two
  // bytes.
  EXPECT_EQ(DecodeBinaryData("99 AP8="), std::string("\0\xff", 2));
  EXPECT_THROW(DecodeBinaryData("YWJj"), ValueError);
  EXPECT_THROW(DecodeBinaryData("3 YW=j"), ValueError);
  // Base64 broken into lines by the library; in an attribute value the breaks read as blanks.
  EXPECT_EQ(DecodeBinaryData("3 YW\r\nJj"), "abc");
  EXPECT_EQ(DecodeBinaryData("6 YWJj ZGVm"), "abcdef");
  // Blanks are skipped before the length is judged, so this leaves three characters, which is no
  // whole Base64 group of four.
  EXPECT_THROW(DecodeBinaryData("3 YW J"), ValueError);
  struct Case {
    const char* text;
    bool binary;
  } cases[] = {{"3 YWJj", true},  {"1 YQ==", true}, {"3YWJj", false},  {" YWJj", false},
               {"x YWJj", false}, {"3 YWJ", false}, {"3 YW=j", false}, {"0 ", true}};
  for (const Case& c : cases) EXPECT_EQ(IsBinaryData(c.text), c.binary) << c.text;
}

TEST(ProductXML, BinaryXMLGoesThroughTheConverter) {
  EXPECT_FALSE(IsTarnXMLBin("<?xml version='1.0'?><a/>"));
  EXPECT_TRUE(IsTarnXMLBin("TARNXMLBIN\x02\x00"));
  EXPECT_TRUE(IsTarnXMLBin("TARNXMLBINZIP..."));
  EXPECT_FALSE(IsTarnXMLBin("TARNXML"));
  SetBinaryXMLConverter(nullptr);
  EXPECT_THROW(ParseXMLOrBinaryData("TARNXMLBIN"), UsageError);
  std::string seen;
  // The converter holds a reference to the local string seen, so it must be taken out again before
  // this test returns.
  SetBinaryXMLConverter([&](std::string_view b) {
    seen = std::string(b);
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<converted/>\r\n");
  });
  // The converter gets the whole input, signature included, and the XML text it returns is parsed
  // in its turn. Data without the signature goes straight to the parser.
  EXPECT_EQ(ParseXMLOrBinaryData("TARNXMLBINZIPxyz").type(), "converted");
  EXPECT_EQ(seen, "TARNXMLBINZIPxyz");
  EXPECT_EQ(ParseXMLOrBinaryData("<?xml version='1.0'?><text/>").type(), "text");
  SetBinaryXMLConverter(nullptr);
}

TEST(ProductXML, FileNames) {
  // Besides .xml in either case, files named gr, op or tp count under other extensions too. Only
  // the last path part is looked at, after a slash or a backslash, and the name must match whole:
  // xgr.thing and a folder called gr do not count.
  for (const char* yes : {"a.xml", "dir/B.XmL", "x\\gr.thing", "op.x", "d/tp.y"})
    EXPECT_TRUE(IsXMLFile(yes)) << yes;
  for (const char* no : {"a.xsd", "dir/xgr.thing", "gr/x.dat"}) EXPECT_FALSE(IsXMLFile(no)) << no;
}

TEST(ProductXML, FileFacts) {
  std::string pkg =
      "<?xml version=\"1.0\"?>\n<!-- $Id: //d/f.xml#2 $ -->\n"
      "<ResourcePackage Category=\"fonts\" Name=\"n\" DataPath=\"file:///data/n.dat\""
      " Attributes=\"3\" xmlns:ver=\"file:///Version.xsd\">"
      "<ver:Version Major=\"1\" Minor=\"2\" Patch=\"3\" Build=\"4\"/>"
      "<ResourceSharingGroup Name=\"g1\"/><ResourceSharingGroup Name=\"g2\"/>"
      "</ResourcePackage>";
  Value facts = GetXMLFileData("//d/pkgs/f.xml", pkg);
  const Dict& d = facts.asDict();
  EXPECT_EQ(d.at(Value("size")), Value(pkg.size()));
  EXPECT_EQ(d.at(Value("doctype")), Value("ResourcePackage|fonts"));
  EXPECT_EQ(d.at(Value("name")), Value("n"));
  // An absent display name is stored as a null value under its key, so at() does not throw for it.
  EXPECT_EQ(d.at(Value("displayName")), Value());
  EXPECT_EQ(d.at(Value("resourceSharingGroups")), Value(List{Value("g1"), Value("g2")}));
  EXPECT_EQ(d.at(Value("rpAttributes")), Value(3));
  // The data path is joined to the folder of the XML file, so //d/pkgs/f.xml and data/n.dat give
  // //d/pkgs/data/n.dat.
  EXPECT_EQ(d.at(Value("dataFile")), Value("//d/pkgs/data/n.dat"));
  EXPECT_EQ(d.at(Value("version")), Value("1.2.3.4"));
  EXPECT_EQ(d.at(Value("id")), Value("//d/f.xml#2 "));
  EXPECT_EQ(d.at(Value("idCnt")), Value(1));
  EXPECT_EQ(d.at(Value("defaultNameSpaceCnt")), Value(0));

  // The root is never closed. The failure is reported in the facts, as BAD_XML values and an error
  // entry, and not thrown, so one broken file need not stop a run over many.
  Value bad = GetXMLFileData("x.xml", "<?xml version='1.0'?><a>");
  EXPECT_EQ(bad.asDict().at(Value("doctype")), Value("BAD_XML"));
  EXPECT_EQ(bad.asDict().at(Value("id")), Value("BAD_XML"));
  EXPECT_TRUE(bad.asDict().contains(Value("error")));

  Value cat = GetXMLFileData("c.xml",
                             "<?xml version='1.0'?><CategoryPackage Name='media'>"
                             "<ver:Version Major='1' Minor='0' Patch='0' Build='0'/>"
                             "<CategoryDescriptionEntry Signature='s1'/></CategoryPackage>");
  EXPECT_EQ(cat.asDict().at(Value("doctype")), Value("CategoryPackage|media"));
  EXPECT_EQ(cat.asDict().at(Value("CategoryDescriptionEntry")), Value(List{Value("s1")}));
  EXPECT_FALSE(cat.asDict().contains(Value("id")));
}

TEST(ProductXML, VisitorByType) {
  Element e = Parse("<fluid:R><A><Skip><A/></Skip></A><x:A/><B><A/></B></fluid:R>");
  std::vector<std::string> seen;
  Processor p(e, "f.xml", nullptr);
  p.registerHandler("R", [&](const Element& el) {
    seen.push_back("R:" + el.type());
    return true;
  });
  p.registerHandler("A", [&](const Element& el) {
    seen.push_back("A:" + el.type());
    return true;
  });
  p.registerHandler("x:A", [&](const Element&) {
    seen.push_back("xA");
    return true;
  });
  p.registerHandler("Skip", [&](const Element&) { return false; });
  p.run();
  // Traced: fluid:R finds the handler for its local name R; the first A is seen, but Skip returns
  // false and hides the A below it; x:A prefers the handler with its full name; B has no handler
  // and is still entered, which gives the last A.
  EXPECT_EQ(seen, (std::vector<std::string>{"R:fluid:R", "A:A", "xA", "A:A"}));
  // With no root element there is nothing to visit, and run must simply return.
  Processor(std::nullopt, "", nullptr).run();
}

}  // namespace
}  // namespace zyn
