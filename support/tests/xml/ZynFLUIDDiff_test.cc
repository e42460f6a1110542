/*
 * Runs the walk over FLUID descriptions and the comparison of two such documents, mostly on XML
 * written inline. A collector gathers the data lists and UI field maps below one root; a differ
 * sets two roots side by side, reports what differs and returns a count. Reports go to a logger
 * over an in-memory stream, so tests can check the exact text beside the count, which can be lower
 * than the number of warnings. One test reads a pair of fixture files from the data directory.
 */
#include "support/xml/ZynFLUIDDiff.h"
#include "support/tests/xml/xml_test_text.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zyn;

namespace {

using xmltest::Doc;

// A std::map iterates in ascending key order, so expected lists must be written sorted, not in
// document order: Mode comes before Res although Res stands first in the group.
std::vector<std::string> Keys(const std::map<std::string, Element>& m) {
  std::vector<std::string> out;
  for (const auto& [k, e] : m) out.push_back(k);
  return out;
}

struct MemLog {
  std::shared_ptr<MemoryTextStream> out = std::make_shared<MemoryTextStream>();
  // Member initializers run in declaration order, so out must stay declared above log, which is
  // built from it.
  std::shared_ptr<BaseFileLogger> log = std::make_shared<BaseFileLogger>(out);
};

// A group with two operation overrides; the first has a UI whose Action carries a
// description of its own, the second has no data. The description directly below the
// group is not one the walker looks at.
const char* kGroup =
    "<TPGroup xmlns:fluid=\"file:///Fluid.xsd\">"
    "<FLUIDDescription><FLUIDDataDescription><ParamTupleList>"
    "<ParamTuple ParamName=\"Stray\"><ParamValue_Integer value=\"1\"/></ParamTuple>"
    "</ParamTupleList></FLUIDDataDescription></FLUIDDescription>"
    "<OperationOverrideList>"
    "<OperationOverride><fluid:FLUIDDescription>"
    "<fluid:FLUIDUIDescription><fluid:UIGroup Key=\"g\">"
    "<fluid:UILayout/><fluid:UIField Key=\"a\" ParamName=\"Res\"/><fluid:UIField Key=\"n\"/>"
    "<fluid:Action><fluid:FLUIDDescription>"
    "<fluid:FLUIDUIDescription><fluid:UIField Key=\"i\" ParamName=\"Inner\"/></fluid:FLUIDUIDescription>"
    "<fluid:FLUIDDataDescription><fluid:ParamTupleList>"
    "<fluid:ParamTuple ParamName=\"Inner\"><ParamValue_String value=\"x\"/></fluid:ParamTuple>"
    "</fluid:ParamTupleList></fluid:FLUIDDataDescription>"
    "</fluid:FLUIDDescription></fluid:Action>"
    "<fluid:UIGroup Key=\"h\"><fluid:UITranslation Translation=\"T\"/>"
    "<fluid:UIField Key=\"b\" ParamName=\"Mode\"/></fluid:UIGroup>"
    "</fluid:UIGroup></fluid:FLUIDUIDescription>"
    "<fluid:FLUIDDataDescription><fluid:ParamTupleList>"
    "<fluid:ParamTuple ParamName=\"Res\"><ParamValue_Integer value=\"600\"/></fluid:ParamTuple>"
    "<fluid:ParamTuple ParamName=\"Mode\"><ParamValue_String value=\"Fast\"/></fluid:ParamTuple>"
    "</fluid:ParamTupleList></fluid:FLUIDDataDescription>"
    "</fluid:FLUIDDescription></OperationOverride>"
    "<OperationOverride><FLUIDDescription><FLUIDUIDescription>"
    "<UIField Key=\"c\" ParamName=\"Copies\"/></FLUIDUIDescription>"
    "<FLUIDDataDescription/></FLUIDDescription></OperationOverride>"
    "</OperationOverrideList></TPGroup>";

// Two operation overrides yield two data lists but three UI lists. The Action adds one of each,
// while the empty data section of the second override adds no list.
TEST(FluidCollector, ParameterListsAndUIFieldsOfAGroup) {
  MemLog m;
  FLUIDDataCollector c(Doc(kGroup), "group.xml", m.log);
  c.run();
  // The Action's description is reached inside the outer UI, before the outer data.
  ASSERT_EQ(c.dataList().size(), 2u);
  EXPECT_EQ(c.dataList()[0].asPy(), Value(Dict{{Value("Inner"), Value("x")}}));
  EXPECT_EQ(c.dataList()[1].asPy(), Value(Dict{{Value("Mode"), Value("Fast")}, {Value("Res"), Value(600)}}));

  // The order is not that of the data lists: the outer description is at 0, ahead of the Action's,
  // while its data came second. Pairing both lists by index would mix them up.
  ASSERT_EQ(c.uiList().size(), 3u);
  // Fields after the Action still belong to the outer description.
  EXPECT_EQ(Keys(c.uiList()[0].fields), (std::vector<std::string>{"Mode", "Res"}));
  EXPECT_EQ(Keys(c.uiList()[1].fields), (std::vector<std::string>{"Inner"}));
  EXPECT_EQ(Keys(c.uiList()[2].fields), (std::vector<std::string>{"Copies"}));
  // The map is keyed by ParamName, and the field's own Key stays an attribute. Mode lies in the
  // nested group h and still lands in the same map as Res; field n has no ParamName and is left
  // out.
  EXPECT_EQ(c.uiList()[0].fields.at("Mode").getAttribute("Key"), "b");
  EXPECT_EQ(c.uiList()[2].description.type(), "FLUIDUIDescription");
  EXPECT_EQ(m.out->text(), "");
}

TEST(FluidCollector, OtherElementsInAUIDescriptionEndTheWalk) {
  for (const char* inner : {"<Dependency ParamName=\"x\"/>", "<UnitList/>"}) {
    Element root = Doc(std::string("<ComponentData><FLUIDDescription><FLUIDUIDescription><UIGroup Key=\"g\">") +
                       inner + "</UIGroup></FLUIDUIDescription></FLUIDDescription></ComponentData>");
    FLUIDDataCollector c(root, "c.xml", nullptr);
    EXPECT_THROW(c.run(), ValueError) << inner;
  }
}

// Records the order of the section hooks and what the walker holds meanwhile.
class SectionRecorder : public FLUIDProcessor {
 public:
  using FLUIDProcessor::FLUIDProcessor;
  std::vector<std::string> seen;

 protected:
  bool processUIDescription(const Element&) override { return note("ui"); }
  bool processDataDescription(const Element&) override { return note("data"); }
  bool processDependencyDescription(const Element&) override { return note("dependency"); }
  bool processValidationDescription(const Element&) override { return note("validation"); }

 private:
  // A size is added only when the walker holds that section, so an entry tells a missing section
  // (no suffix) from an empty one (validation=0). Returning false does not stop the walk: the test
  // below still gets four calls.
  bool note(const std::string& what) {
    std::string s = what;
    if (currentData()) s += " data=" + std::to_string(currentData()->size());
    if (currentValidation()) s += " validation=" + std::to_string(currentValidation()->size());
    seen.push_back(s);
    return false;
  }
};

TEST(FluidProcessor, SectionsInTheirOrderWithTheDescriptionsData) {
  // An operation's description stands in its default UI; the sections are out of order here.
  Element op = Doc(
      "<Operation><FLUIDDescription>"
      "<FLUIDValidationDescription><ValidationConstraint ParamName=\"A\"><ParamValidation_Integer/>"
      "</ValidationConstraint></FLUIDValidationDescription>"
      "<FLUIDDependencyDescription/><FLUIDUIDescription/>"
      "</FLUIDDescription>"
      "<DefaultUI><FLUIDDescription>"
      "<FLUIDValidationDescription/><FLUIDDependencyDescription/>"
      "<FLUIDDataDescription><ParamTupleList><ParamTuple ParamName=\"A\"/><ParamTuple ParamName=\"B\"/>"
      "</ParamTupleList></FLUIDDataDescription><FLUIDUIDescription/>"
      "</FLUIDDescription></DefaultUI></Operation>");
  SectionRecorder r(op, "op.xml", nullptr);
  r.run();
  // The document has validation, dependency, data and UI in that order, yet the hooks run as ui,
  // data, dependency, validation. Both tuples are already held in the ui hook, so data is loaded
  // ahead of it. validation=0 shows that the description in DefaultUI was taken, since the one
  // directly below Operation has a constraint.
  EXPECT_EQ(r.seen, (std::vector<std::string>{"ui data=2 validation=0", "data data=2 validation=0",
                                              "dependency data=2 validation=0",
                                              "validation data=2 validation=0"}));

  SectionRecorder plain(Doc("<FLUIDDescription><FLUIDDependencyDescription/></FLUIDDescription>"),
                        "d.xml", nullptr);
  plain.run();
  EXPECT_EQ(plain.seen, (std::vector<std::string>{"dependency"}));
}

std::string DataDir() {
  return (std::filesystem::path(ZYN_SOURCE_DIR) / "support" / "tests" / "xml" / "data").string();
}

// Opens the fixtures by name, so that the reports name them as given.
class FixtureDiffer : public LogDiffer {
 public:
  using LogDiffer::LogDiffer;

 protected:
  std::pair<Element, Element> openXML(const FilePair& names) override {
    return {ParseXMLFile(DataDir() + "/" + names.first),
            ParseXMLFile(DataDir() + "/" + names.second)};
  }
};

TEST(FluidDiffer, ReportsWhatDiffersBetweenTwoDescriptions) {
  MemLog m;
  FixtureDiffer differ(m.log);
  // The result counts differences, not warning lines. The report below has ten warnings, but the
  // extra data keys of the two files count once together: 1 + 5 + 1 + 1 + 1 = 9.
  int count = differ.diff({"trapping_a.xml", "trapping_b.xml"});
  EXPECT_EQ(m.out->text(),
            "Found TaskProcClass\n"
            "\ttrapping_a.xml\n"
            "\ttrapping_b.xml\n"
            "\tWARNING: Extra FLUIDData keys in trapping_a.xml\n"
            "\t\tExtra\n"
            "\tWARNING: Extra FLUIDData keys in trapping_b.xml\n"
            "\t\tAdded\n"
            "\tChecking commmon FLUIDData keys  7\n"
            "\t\tWARNING: Different Key (list) Colors|\n"
            "\t\t\t['Cyan', 'Magenta']<>['Cyan', 'Yellow']\n"
            "\t\tWARNING: Different Key (simple) Margins|Top\n"
            "\t\t\t1.5<>2.5\n"
            "\t\tWARNING: Different Key (other) Pages|\n"
            "\t\t\t[1]<>[1, 2]\n"
            "\t\tWARNING: Different Key (simple) Resolution\n"
            "\t\t\t600<>1200\n"
            "\t\tWARNING: Different Key (kind) Width\n"
            "\t\t\tParamValue_Integer<>ParamValue_String\n"
            "\tWARNING: Extra FLUIDUI keys in trapping_a.xml\n"
            "\t\tOnlyA\n"
            "\tWARNING: Different Level Mode|EditLevel 4->5\n"
            "\tWARNING: Different Level Width|ShowLevel 6->5\n");
  // Extra data keys, five changed keys, extra UI fields, one edit and one show level.
  EXPECT_EQ(count, 9);
  // The indent has to be back at zero after a diff, or the next report on the same logger would
  // start shifted.
  EXPECT_EQ(m.log->indent(), 0);

  MemLog same;
  EXPECT_EQ(FixtureDiffer(same.log).diff({"trapping_a.xml", "trapping_a.xml"}), 0);
  EXPECT_EQ(same.log->getWarningCnt(), 0);
}

TEST(FluidDiffer, RootsOfOtherKindsCountAsOneDifference) {
  MemLog m;
  LogDiffer differ(m.log);
  Element a = Doc("<TaskProcClass/>"), b = Doc("<Job/>");
  EXPECT_EQ(differ.diffXML(a, b, {"a.xml", "b.xml"}), 1);
  EXPECT_EQ(m.out->text(), "ERROR: DiffFluid: Unknown xml types, found TaskProcClass-Job, \n");
  // The tags are taken as written.
  EXPECT_EQ(differ.diffXML(Doc("<fluid:FLUIDDescription xmlns:fluid=\"f\"/>"), a, {"a", "b"}), 1);
  // A differ that only counts says nothing.
  MemLog quiet;
  // Differ counts without writing text, and LogDiffer adds the reports. Differ alone does not
  // accept file names: diff throws, while diffXML works on roots already parsed.
  Differ counter(quiet.log);
  EXPECT_EQ(counter.diffXML(a, b, {"a.xml", "b.xml"}), 1);
  EXPECT_EQ(quiet.out->text(), "");
  EXPECT_THROW(counter.diff({"a.xml", "b.xml"}), UsageError);
}

// An empty data argument leaves the data section out altogether, while an empty ui still leaves an
// empty FLUIDUIDescription in place.
Element Description(const std::string& data, const std::string& ui) {
  return Doc("<ComponentView><FLUIDDescription><FLUIDUIDescription>" + ui +
             "</FLUIDUIDescription>" + data + "</FLUIDDescription></ComponentView>");
}

std::string Tuples(const std::string& body) {
  return "<FLUIDDataDescription><ParamTupleList>" + body + "</ParamTupleList></FLUIDDataDescription>";
}

TEST(FluidDiffer, UILevels) {
  struct Case {
    const char* edit1;
    const char* edit2;
    int count;
  };
  // A changed edit level counts in the cases where one side is 5 or more: 4 against 5 and 7
  // against 2 give 1, but 3 against 4 gives 0.
  for (const Case& c : {Case{"3", "4", 0}, Case{"4", "5", 1}, Case{"5", "5", 0}, Case{"7", "2", 1}}) {
    auto field = [](const char* level) {
      return std::string("<UIGroup Key=\"g\" EditLevel=\"") + level +
             "\"><UIField Key=\"f\" ParamName=\"P\"/></UIGroup>";
    };
    MemLog m;
    LogDiffer differ(m.log);
    int count = differ.diffXML(Description("", field(c.edit1)), Description("", field(c.edit2)),
                               {"1", "2"});
    EXPECT_EQ(count, c.count) << c.edit1 << "/" << c.edit2;
    EXPECT_EQ(m.log->getWarningCnt(), c.count) << c.edit1 << "/" << c.edit2;
  }
}

TEST(FluidDiffer, DifferentNumbersOfSections) {
  MemLog m;
  LogDiffer differ(m.log);
  Element withData = Description(Tuples(""), "<UIField Key=\"f\" ParamName=\"P\"/>");
  Element without = Doc("<ComponentView><FLUIDDescription/></ComponentView>");
  // One difference for the data lists and one for the UI lists. With unequal numbers no keys or
  // fields are paired up, and the report ends with the two errors.
  EXPECT_EQ(differ.diffXML(withData, without, {"1", "2"}), 2);
  EXPECT_EQ(m.out->text(),
            "Found ComponentView\n\t1\n\t2\n"
            "\tERROR: Different Data Count 1<>0\n"
            "\tERROR: Different UI Count 1<>0\n");
}

TEST(FluidDiffer, NestedListsAndUnsupportedKinds) {
  MemLog m;
  LogDiffer differ(m.log);
  // Lists of tuple lists are compared element by element, the index in the path.
  auto jobs = [](const char* copies) {
    return Tuples(std::string("<ParamTuple ParamName=\"Jobs\"><ParamValueList>"
                              "<ParamTupleList><ParamTuple ParamName=\"Copies\"><ParamValue_Integer value=\"1\"/>"
                              "</ParamTuple></ParamTupleList>"
                              "<ParamTupleList><ParamTuple ParamName=\"Copies\"><ParamValue_Integer value=\"") +
                  copies + "\"/></ParamTuple></ParamTupleList></ParamValueList></ParamTuple>");
  };
  EXPECT_EQ(differ.diffXML(Description(jobs("2"), ""), Description(jobs("3"), ""), {"1", "2"}), 1);
  EXPECT_EQ(m.out->text(),
            "Found ComponentView\n\t1\n\t2\n"
            "\tChecking commmon FLUIDData keys  1\n"
            "\t\tWARNING: Different Key (simple) Jobs|1|Copies\n"
            "\t\t\t2<>3\n");

  // Binary values go to the console and are not counted; date-times are not compared.
  auto one = [](const std::string& value) {
    return Description(Tuples("<ParamTuple ParamName=\"V\">" + value + "</ParamTuple>"), "");
  };
  auto console = std::make_shared<MemoryTextStream>();
  // The redirection is global and must be undone with SetStdOut(nullptr) before other code prints.
  // The local pointer keeps the stream alive for reading after the reset.
  SetStdOut(console);
  int binary = differ.diffXML(one("<ParamValue_Binary value=\"1 YQ==\"/>"),
                              one("<ParamValue_Binary value=\"1 Yg==\"/>"), {"1", "2"});
  SetStdOut(nullptr);
  EXPECT_EQ(binary, 0);
  EXPECT_EQ(console->text(), "b'a'\nb'b'\n");
  // Both values are equal, yet this throws: the kind alone makes the comparison fail, so equal
  // date-times do not pass as no difference.
  EXPECT_THROW(differ.diffXML(one("<ParamValue_DateTime value=\"2020-01-01T00:00:00\"/>"),
                              one("<ParamValue_DateTime value=\"2020-01-01T00:00:00\"/>"), {"1", "2"}),
               FluidKindError);
  // This holds although the diff just above was left by an exception, so the indent must be
  // restored on that path too.
  EXPECT_EQ(m.log->indent(), 0);
}

TEST(FluidDiffer, PrefixedDocumentsCompare) {
  MemLog m;
  LogDiffer differ(m.log);
  Element a = Doc(kGroup), b = Doc(kGroup);
  EXPECT_EQ(differ.diffXML(a, b, {"1", "2"}), 0);
  EXPECT_EQ(m.log->getWarningCnt(), 0);
  // The outer group's level reaches its fields, not those of the Action's description.
  m.out->clear();
  // Goes from the root through the override list, the first override, its description and its UI
  // section to group g. The write through temporary Elements changes b, because an Element refers
  // to its node and does not copy it.
  b.elems()[1].elems()[0].elems()[0].elems()[0].elems()[0].setAttribute("ShowLevel", Value(8));
  // Two fields inherit the new level and give two warnings, yet the count is 1. The 5 in 5->8 is
  // the show level that applies when neither group nor field sets one.
  EXPECT_EQ(differ.diffXML(a, b, {"1", "2"}), 1);
  EXPECT_EQ(m.out->text(),
            "Found TPGroup\n\t1\n\t2\n"
            "\tChecking commmon FLUIDData keys  1\n"
            "\tChecking commmon FLUIDData keys  2\n"
            "\tWARNING: Different Level Mode|ShowLevel 5->8\n"
            "\tWARNING: Different Level Res|ShowLevel 5->8\n");
}

}  // namespace
