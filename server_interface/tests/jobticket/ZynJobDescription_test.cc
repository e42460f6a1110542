/*
 * Checks the job ticket model against ticket.xml: lookups, flow graph, run list, media, edits, the
 * comparison of two tickets and the stored forms. Tests load the text through Load, often after
 * Edited has swapped a piece of it, so that one deviation from a good ticket meets one expected
 * result or exception. Edits are read back through the model, a path lookup or asData to show that
 * they reached the document. Tests on binary and encoded data run under a class that installs a
 * converter and a platform first and clears both afterwards. Search texts must match ticket.xml to
 * the letter.
 */
#include "server_interface/ZynJobDescription.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Host.h"
#include "platform/fixture/FixtureZynITF.h"
#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "support/data/QuilletLoader.h"
#include "support/xml/ZynXML.h"

namespace {

using namespace ZynJobDescription;
using zyn::Value;

// Reads the file anew on each call, in binary mode so that line ends arrive unchanged. A file that
// cannot be opened gives an empty string, which then fails the search in Edited or the parse in
// Load.
std::string Fixture() {
  std::ifstream in(std::string(ZYN_SOURCE_DIR) + "/server_interface/tests/jobticket/ticket.xml",
                   std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fixture with one piece of text replaced (which must be there).
std::string Edited(std::string_view from, std::string_view to) {
  // Replaces all occurrences, not just the first: "FOperationList>" hits both the opening and the
  // closing tag, which keeps the XML well formed. A text that is not found marks the test as
  // failed but does not stop it.
  const std::string text = Fixture();
  EXPECT_NE(text.find(from), std::string::npos) << from;
  return zyn::ReplaceAll(text, from, to);
}

::ZynJobDescription::ZynJobDescription Load(const std::string& text = Fixture()) {
  // The leading :: and the doubled name are needed because namespace and class are called the same
  // and the namespace is also opened by a using directive. The default argument is evaluated per
  // call, so two plain Load() calls give two independent documents.
  return ::ZynJobDescription::ZynJobDescription::FromData(text);
}

// Keeps the order of the input, so a comparison with a list checks the order of the operations as
// well as which ones are there.
std::vector<std::string> Ids(const std::vector<ZynFOperation*>& ops) {
  std::vector<std::string> out;
  for (const ZynFOperation* op : ops) out.push_back(op->FOperationID());
  return out;
}

// A logger whose lines the test reads.
struct MemoryLog {
  // Must stay declared before logger: members are initialised in declaration order, and the logger
  // is built from this stream. Both hold the stream, so the test can read what the logger wrote.
  std::shared_ptr<zyn::MemoryTextStream> out = std::make_shared<zyn::MemoryTextStream>();
  std::shared_ptr<zyn::BaseFileLogger> logger = std::make_shared<zyn::BaseFileLogger>(out);
};

// The subtree of one element as the writer lays it out.
std::string Written(const zyn::Element& e) {
  std::ostringstream out;
  zyn::DOMTreeWriter writer(out, AttributeOrderMap());
  writer.iterNode(e.node(), "");
  return out.str();
}

// OperationID names the kind of step ("impose"), FOperationID the single step in the flow ("b").
// The lookups by either one must not be mixed up: in ticket.xml a is the runlist step, b impose
// and c output.
TEST(JobTicket, OperationsAndTheirIds) {
  auto jd = Load();
  EXPECT_EQ(Ids(jd.getOperations()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Ids(jd.getOperations("impose")), (std::vector<std::string>{"b"}));
  EXPECT_EQ(Ids(jd.getOperationsForOperationID("output")), (std::vector<std::string>{"c"}));
  EXPECT_EQ(Ids(jd.getOperationsForFOperationID("a")), (std::vector<std::string>{"a"}));
  EXPECT_EQ(jd.getOperationForFOperationID("c").OperationID(), "output");
  // The lookup for a single operation throws on an unknown id, whereas the settings lookup below
  // answers an unknown operation with a null pointer.
  EXPECT_THROW(jd.getOperationForFOperationID("z"), zyn::KeyError);
  const std::vector<zyn::Element> groups = jd.getTPGroups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(Ids(jd.getOperationsForTPGroup(groups[0])), (std::vector<std::string>{"a", "b"}));
  const auto settings = jd.getOperationSettingsForTPGroup(groups[0]);
  EXPECT_EQ(settings.size(), 2u);
  // Compares pointers, not contents: the settings reached through the group, through the operation
  // name and through the operation itself have to be one and the same object, or an edit made by
  // one way would be missed by the others.
  EXPECT_EQ(settings.at("impose"), jd.getOperationForFOperationID("b").getSettings());
  EXPECT_EQ(jd.getOperationSettingsForOperation("impose"),
            jd.getOperationForFOperationID("b").getSettings());
  EXPECT_EQ(jd.getOperationSettingsForOperation("preflight"), nullptr);
  EXPECT_EQ(Ids(jd.getOperationSettingsListForOperation("runlist")),
            (std::vector<std::string>{"a"}));
  // In place of an operation name the caller may pass a function that gets the model and fills the
  // result list itself.
  EXPECT_EQ(Ids(jd.getOperationSettingsListForOperation(
                [](::ZynJobDescription::ZynJobDescription& m, std::vector<ZynFOperation*>& out) {
                  out.push_back(&m.getOperationForFOperationID("c"));
                })),
            (std::vector<std::string>{"c"}));
  EXPECT_EQ(jd["FlowDescription/FTPGroupList/FTPGroup[@FTPGroupID=\"g2\"]/@TPGroupSignature"]
                .asText(),
            "S2");
  // Two FOperations with one FOperationID: no model.
  try {
    // After the edit both a and b carry the id "a". The load itself has to fail, with the repeated
    // id in quotes in the message; if it returns, FAIL ends the test.
    Load(Edited("FOperationID=\"b\"", "FOperationID=\"a\""));
    FAIL();
  } catch (const zyn::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("'a'"), std::string::npos) << e.what();
  }
  // Both tags of the list are renamed, so the text still parses and the KeyError comes from the
  // absent list, not from the parser.
  EXPECT_THROW(Load(Edited("FOperationList>", "FOpList>")), zyn::KeyError);
}

TEST(JobTicket, OperationHelpers) {
  auto jd = Load();
  ZynFOperation& b = jd.getOperationForFOperationID("b");
  EXPECT_EQ(b.str(), "<FOperation impose-b>");
  EXPECT_EQ(b.FTPGroupRef(), "g1");
  EXPECT_EQ(b.FSignatureID(), "sig1");
  EXPECT_EQ(b.getEngineType(), Value("DP"));
  EXPECT_EQ(b.getDeviceName(), Value("Press 1"));
  EXPECT_TRUE(b.isDigitalPress());
  EXPECT_TRUE(b.isSignAndDisplay());
  // Takes in the EP_ settings alone: b also holds "sheets" and "impose_fileSelected", and neither
  // appears. The flag is the text "True", not a boolean.
  EXPECT_EQ(b.EPMap(), (zyn::Dict{{"EP_DeviceName", "Press 1"},
                                  {"EP_EngineType", "DP"},
                                  {"EP_SDType", "True"}}));
  // An ASSERT, since the next line indexes the second entry and must not run on a shorter list.
  ASSERT_EQ(b.getWunList().size(), 2u);
  EXPECT_EQ(b.getWunList()[1].getAttribute("ID"), "w2");
  EXPECT_EQ(b.elemsOfType("FOperationSettings").size(), 1u);
  ZynFOperation& c = jd.getOperationForFOperationID("c");
  // The output step has no engine type. That gives a None value rather than an exception, and the
  // digital press check answers false on it.
  EXPECT_TRUE(c.getEngineType().isNone());
  EXPECT_FALSE(c.isDigitalPress());
  EXPECT_TRUE(c.getWunList().empty());
  // The settings view edits the document.
  b.getSettings()->set("sheets", zyn::FluidValue(5));
  EXPECT_NE(jd.asData().find("<ParamValue_Integer value=\"5\"/>"), std::string::npos);
}

// The flow is a to b to c, with a and b in group g1 and c in g2. The first operation of a step is
// found by going back along the edges while the predecessor is in the same group.
TEST(JobTicket, FlowGraph) {
  auto jd = Load();
  ZynFOperation& a = jd.getOperationForFOperationID("a");
  ZynFOperation& b = jd.getOperationForFOperationID("b");
  ZynFOperation& c = jd.getOperationForFOperationID("c");
  // From b the walk reaches a, which has no predecessor. From c it stops at once, because the
  // predecessor b belongs to another group.
  EXPECT_EQ(&jd.getFirstOperation(b), &a);  // a and b in g1
  EXPECT_EQ(&jd.getFirstOperation(c), &c);  // c alone in g2
  EXPECT_EQ(&jd.getFirstOperation(a), &a);
  const auto ends = jd.getGraph().getEndNodes();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].name, "c");
  // The same address twice: the graph is kept by the model, not built anew per call, so a
  // reference to it stays usable across calls.
  EXPECT_EQ(&jd.getGraph(), &jd.getGraph());
  EXPECT_EQ(Ids(jd.getPrevOperations(b)), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Ids(jd.getNextOperations(b)), (std::vector<std::string>{"c"}));
  EXPECT_TRUE(jd.getPrevOperations(a).empty());

  // A cycle inside one group is refused, not followed for ever.
  auto cyclic = Load(Edited("<FlowEdge LeftOpID=\"b\" RightOpID=\"c\"/>",
                            "<FlowEdge LeftOpID=\"b\" RightOpID=\"a\"/>"));
  EXPECT_THROW(cyclic.getFirstOperation(cyclic.getOperationForFOperationID("b")),
               zyn::ValueError);
  // An edge to an operation the ticket does not have.
  auto dangling = Load(Edited("RightOpID=\"c\"", "RightOpID=\"x\""));
  EXPECT_THROW(dangling.getNextOperations(dangling.getOperationForFOperationID("b")),
               zyn::KeyError);
}

// Names such as "p1" carry the position of an entry, and the positions must run on without a gap.
// An entry is a pair of optional numbers, and both may be empty, as in the second one here.
TEST(JobTicket, RunListMapping) {
  auto jd = Load();
  const auto mapping = jd.findRunListMapping();
  ASSERT_TRUE(mapping.has_value());
  EXPECT_EQ(*mapping, (std::vector<RunListEntry>{{1, 0}, {std::nullopt, std::nullopt}}));
  // Positions 0 and 2.
  EXPECT_THROW(Load(Edited("\"p1\"", "\"p2\"")).findRunListMapping(), zyn::ValueError);
  // Three ways to miss the pattern: no # part, nothing before the $, and a letter where the number
  // after the $ belongs.
  for (const char* bad : {"\"doc$1\"", "\"$1#0\"", "\"doc$x#0\""})
    EXPECT_THROW(Load(Edited("\"doc$1#B\"", bad)).findRunListMapping(), zyn::ValueError) << bad;
  // A name without a number gives no position, which is refused as well and not skipped.
  EXPECT_THROW(Load(Edited("\"p1\"", "\"pp\"")).findRunListMapping(), zyn::ValueError);
  // A value long enough to overflow the pattern match is refused first.
  EXPECT_THROW(Load(Edited("\"doc$1#B\"", "\"" + std::string(100000, 'd') + "$1#B\""))
                   .findRunListMapping(),
               zyn::ValueError);
  // A ticket without a runlist operation is a normal case: the result is empty and nothing is
  // thrown. Bad entries throw, so callers can tell the two apart.
  EXPECT_FALSE(Load(Edited("OperationID=\"runlist\"", "OperationID=\"rl\"")).findRunListMapping());
}

TEST(JobTicket, AppendedActionIsTheFixedSubtree) {
  auto jd = Load();
  // The first argument selects groups by their signature, the second becomes the ActionId of the
  // new element.
  jd.applyActionForOperation("S1", "keepresult");
  const std::vector<zyn::Element> groups = jd.getTPGroups();
  const auto actions = groups[0].getElement("FActionList")->elemsOfType("FAction");
  // One action was there before, "keep", and the new one is placed behind it.
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(Written(actions[1]),
            "<FAction ActionId=\"keepresult\">\r\n"
            "\t<fluid:FLUIDDescription>\r\n"
            "\t\t<FLUIDUIDescription>\r\n"
            "\t\t\t<UIGroup Key=\"keepresult_group\" Border=\"0\" ShowLevel=\"5\" EditLevel=\"5\">\r\n"
            "\t\t\t\t<UIField Key=\"nooptions\" PresentationType=\"STATIC\" Required=\"false\""
            " ShowLevel=\"0\" EditLevel=\"10\" PrefHeight=\"0\" PrefWidth=\"0\""
            " FolderBrowseAddsSlash=\"true\">\r\n"
            "\t\t\t\t\t<UILayout Column=\"0\" Row=\"-1\" Columns=\"1\" Rows=\"1\" Label=\"LEFT\""
            " Fill=\"NONE\" Align=\"LEFT\" Anchor=\"WEST\" Ipadx=\"0\" Ipady=\"0\" WeightX=\"1\""
            " WeightY=\"1\"/>\r\n"
            "\t\t\t\t\t<UITranslation Translation=\"No options\" TranslationID=\"34389\"/>\r\n"
            "\t\t\t\t</UIField>\r\n"
            "\t\t\t</UIGroup>\r\n"
            "\t\t</FLUIDUIDescription>\r\n"
            "\t\t<FLUIDDataDescription Locked=\"true\">\r\n"
            "\t\t\t<ParamTupleList/>\r\n"
            "\t\t</FLUIDDataDescription>\r\n"
            "\t\t<FLUIDValidationDescription/>\r\n"
            "\t\t<FLUIDDependencyDescription/>\r\n"
            "\t</fluid:FLUIDDescription>\r\n"
            "</FAction>\r\n");
  // Applying an action is idempotent: an ActionId already in the list adds nothing, whether it was
  // appended a moment ago or came with the ticket. The comparison of the whole text also rules out
  // side effects elsewhere.
  const std::string once = jd.asData();
  jd.applyActionForOperation("S1", "keepresult");
  jd.applyActionForOperation("S1", "keep");  // there from the start
  EXPECT_EQ(jd.asData(), once);
  // The group of the other signature is untouched.
  EXPECT_TRUE(groups[1].getElement("FActionList")->elems().empty());
  // A matching group without an action list: refused before anything changes.
  auto bare = Load(Edited("<FActionList/>", ""));
  const std::string before = bare.asData();
  EXPECT_THROW(bare.applyActionForOperation("S2", "x"), zyn::KeyError);
  EXPECT_EQ(bare.asData(), before);
}

// Attributes with a fixed place come first in the order of the table, the rest follow sorted by
// name. For TPGroup that gives Version, GroupName, then Alpha and Zeta, although the input has
// Zeta first.
TEST(JobTicket, AttributeOrderTable) {
  const zyn::Element doc = zyn::ParseBytes(
      "<?xml version=\"1.0\"?><r><TPGroup Zeta=\"z\" GroupName=\"n\" Alpha=\"a\" Version=\"1\"/>"
      "<Action ActionType=\"t\"/><ver:Version Build=\"4\" Patch=\"3\" Minor=\"2\" Major=\"1\"/>"
      "<Other b=\"2\" a=\"1\"/><ParamValidation_Integer Max=\"9\" Min=\"0\"/></r>");
  // TPGroup is laid out with one attribute per line, while ver:Version, which has four attributes
  // too, stays on one line; the number of attributes alone does not decide it. Min before Max is
  // table order, as sorting would put Max first.
  EXPECT_EQ(doc.asXML(AttributeOrderMap()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<r>\r\n"
            "\t<TPGroup\r\n"
            "\t\tVersion = \"1\"\r\n"
            "\t\tGroupName = \"n\"\r\n"
            "\t\tAlpha = \"a\"\r\n"
            "\t\tZeta = \"z\"\r\n"
            "\t/>\r\n"
            "\t<Action ActionType=\"t\"/>\r\n"
            "\t<ver:Version Major=\"1\" Minor=\"2\" Patch=\"3\" Build=\"4\"/>\r\n"
            "\t<Other a=\"1\" b=\"2\"/>\r\n"
            "\t<ParamValidation_Integer Min=\"0\" Max=\"9\"/>\r\n"
            "</r>\r\n");
}

// The map is keyed by the signature id of the output operation. One setting decides whether the
// medium is given by name or by type, and the two forms draw on different settings of the ticket.
TEST(JobTicket, MediaData) {
  auto jd = Load();
  const auto media = jd.getMediaDataMap();
  ASSERT_EQ(media.size(), 1u);
  const MediaData& m = media.at("sig1");
  EXPECT_TRUE(m.ByName);
  EXPECT_EQ(m.Name, "m1");
  EXPECT_EQ(m.str(), "MediaData[ByName=m1|plate|alu|Sheet|100.0x200.5|0.3|POS|SS]");

  // Only the selecting value changes, yet all the fields differ: the data for the type form is
  // already in the ticket. The name is then absent, not an empty string, and the text form leaves
  // it out.
  auto byType = Load(Edited("<ParamValue_String value=\"Media\"/>",
                            "<ParamValue_String value=\"Media Type\"/>"));
  const MediaData t = byType.getMediaDataMap().at("sig1");
  EXPECT_FALSE(t.ByName);
  EXPECT_EQ(t.Name, std::nullopt);
  EXPECT_EQ(t.str(), "MediaData[ByType|roll film|film|Roll|80.2x0.0|1|NEG|DS]");

  EXPECT_THROW(Load(Edited("<ParamValue_String value=\"Media\"/>",
                           "<ParamValue_String value=\"Tray\"/>"))
                   .getMediaDataMap(),
               zyn::ValueError);
  // The search text spans three attributes because b has the signature "sig1" too; replacing that
  // attribute alone would change both. An output with settings but an empty signature is an error,
  // since it would have no key in the map.
  EXPECT_THROW(Load(Edited("FOperationID=\"c\" FTPGroupRef=\"g2\" FSignatureID=\"sig1\"",
                           "FOperationID=\"c\" FTPGroupRef=\"g2\" FSignatureID=\"\""))
                   .getMediaDataMap(),
               zyn::ValueError);
  EXPECT_THROW(Load(Edited("<ParamTuple ParamName=\"id\"><ParamValue_String value=\"m1\"/></ParamTuple>",
                           ""))
                   .getMediaDataMap(),
               zyn::KeyError);
  // An output without settings has no media.
  auto bare = Load(
      "<?xml version=\"1.0\"?><JobDescription><FlowDescription><FOperationList>"
      "<FOperation OperationID=\"output\" FOperationID=\"x\" FSignatureID=\"s\"/>"
      "</FOperationList></FlowDescription></JobDescription>");
  EXPECT_FALSE(GetMediaDataFromOperation(bare.getOperationForFOperationID("x")));
  EXPECT_TRUE(bare.getMediaDataMap().empty());
}

TEST(JobTicket, ParamSetUpdateLogsAndChangesInPlace) {
  auto jd = Load();
  MemoryLog log;
  // The update goes to the operations with this signature, here b and c. Per key there are three
  // outcomes: a new value is logged and written, an equal one is passed over, and a key the
  // settings do not hold is ignored.
  jd.applyParamSetUpdate(*log.logger, "sig1",
                         zyn::Dict{{"EP_DeviceName", "Press 2"},  // changed
                                   {"EP_EngineType", "DP"},       // equal: not logged
                                   {"sheets", 6},
                                   {"unknown", 1}});              // not held: left out
  // The heading comes out once per operation, even if nothing changes: the first is followed by
  // the two changes in b, the second belongs to c and stands alone.
  EXPECT_EQ(log.out->text(),
            "Updating ParamSet parameters for \"sig1\"\n"
            "\tEP_DeviceName \"Press 1\"->\"Press 2\"\n"
            "\tsheets \"4\"->\"6\"\n"
            "Updating ParamSet parameters for \"sig1\"\n");
  ZynFOperation& b = jd.getOperationForFOperationID("b");
  EXPECT_EQ(b.getDeviceName(), Value("Press 2"));
  const std::string data = jd.asData();
  EXPECT_NE(data.find("value=\"Press 2\""), std::string::npos);
  EXPECT_NE(data.find("<ParamValue_Integer value=\"6\"/>"), std::string::npos);
  EXPECT_FALSE(b.getSettings()->contains("unknown"));
}

// The result maps an FOperationID to the changed keys, each with a pair of values: first ticket,
// then second. Equal operations get no entry, so equal tickets give an empty result.
TEST(JobTicket, DiffOfTwoTickets) {
  auto one = Load();
  auto same = Load();
  EXPECT_TRUE(Diff(one, same).empty());
  EXPECT_TRUE(Diff(one, one).empty());
  auto other = Load(Edited("value=\"Press 1\"", "value=\"Press 9\""));
  const DiffResult d = Diff(one, other);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.at("b").size(), 1u);
  EXPECT_EQ(d.at("b").at("EP_DeviceName"), std::make_pair(Value("Press 1"), Value("Press 9")));
  // A key in one ticket only is not a difference.
  auto extra = Load(Edited("<ParamTuple ParamName=\"sheets\">",
                           "<ParamTuple ParamName=\"more\"><ParamValue_Integer value=\"1\"/>"
                           "</ParamTuple><ParamTuple ParamName=\"sheets\">"));
  EXPECT_TRUE(Diff(one, extra).empty());
  const std::string text = Fixture();
  // Cuts the output operation out of the list, from its opening tag up to the closing tag of the
  // list. The indentation is part of both search texts, so laying out ticket.xml differently
  // breaks this step.
  const std::size_t at = text.find("      <FOperation OperationID=\"output\"");
  const std::size_t end = text.find("    </FOperationList>");
  auto fewer = Load(text.substr(0, at) + text.substr(end));
  // Both tickets must have the same operation ids. A missing operation and a renamed one are
  // errors and not reported as differences; the renamed case keeps the count equal, so comparing
  // counts would not be enough.
  EXPECT_THROW(Diff(one, fewer), zyn::ValueError);
  auto renamed = Load(Edited("FOperationID=\"c\"", "FOperationID=\"d\""));
  EXPECT_THROW(Diff(one, renamed), zyn::ValueError);
}

TEST(JobTicket, VersionsAndAdministration) {
  auto jd = Load();
  EXPECT_EQ(jd.version(), (std::array<std::int64_t, 4>{3, 1, 0, 7}));
  EXPECT_EQ(jd.versionStr(), "3.1.0.7");
  jd.setVersion({4, 2, 1, 0});
  EXPECT_EQ(jd.versionStr(), "4.2.1.0");
  jd.upgrade();
  EXPECT_EQ(jd.versionStr(), "4.0.0.0");
  EXPECT_EQ(jd["ver:Version/@Major"].asText(), "4");
  jd.upgrade("5.1.2.33");
  EXPECT_EQ(jd.version(), (std::array<std::int64_t, 4>{5, 1, 2, 33}));
  // A version text needs its four parts; "5.1" is refused instead of being filled up with zeros.
  EXPECT_THROW(jd.upgrade("5.1"), zyn::ValueError);
  EXPECT_THROW(Load(Edited("<ver:Version", "<ver:Revision")).version(), zyn::KeyError);

  EXPECT_EQ(jd.getJobDescType(), "JTManual");
  EXPECT_EQ(jd.getOrdernumber(), "A-100");
  jd.setOrdernumber("B-7");
  EXPECT_EQ(jd.getOrdernumber(), "B-7");
  EXPECT_EQ(jd.getJobname(), "Brochure");
  jd.setJobname("Flyer");
  EXPECT_EQ(jd["Administration/JobInfo/@Jobname"].asText(), "Flyer");
  // The job name is tied to the ticket type: with JTAuto both reading and writing it throw, so
  // callers have to look at getJobDescType first.
  auto automatic = Load(Edited("JobDescType=\"JTManual\"", "JobDescType=\"JTAuto\""));
  EXPECT_THROW(automatic.setJobname("x"), zyn::ValueError);
  EXPECT_THROW(automatic.getJobname(), zyn::ValueError);
  EXPECT_THROW(Load(Edited("<JobInfo ", "<JobData ")).getOrdernumber(), zyn::KeyError);
}

TEST(JobTicket, ProductsAndResources) {
  auto jd = Load();
  ASSERT_EQ(jd.getProducts().size(), 1u);
  // getProduct and findProduct look in different places of the ticket: one yields "P1" from the
  // product list, the other "Single". The same holds for getProductParts and getParts.
  EXPECT_EQ(jd.getProduct().getAttribute("Name"), "P1");
  const auto parts = jd.getProductParts(jd.getProduct());
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].getAttribute("Name"), "body");
  ASSERT_EQ(jd.getParts().size(), 1u);
  EXPECT_EQ(jd.getParts()[0].getAttribute("Name"), "only");
  EXPECT_EQ(jd.findProduct()->getAttribute("Name"), "Single");
  EXPECT_EQ(jd.findWunResource("r2")->getAttribute("Encoding"), "1252x");
  EXPECT_FALSE(jd.findWunResource("r9"));
  EXPECT_TRUE(jd.findPropertySet("ps1"));
  EXPECT_FALSE(jd.findPropertySet("ps2"));
  // Without a product list the plural call gives an empty list, while the call for one product
  // throws.
  auto noProducts = Load(Edited("CPROD:Products>", "CPROD:Catalogue>"));
  EXPECT_TRUE(noProducts.getProducts().empty());
  EXPECT_THROW(noProducts.getProduct(), zyn::KeyError);

  // The layout is reached through the settings of the impose operation, under the name
  // "Layout_BIN". If the operation or that name is absent, the result is empty.
  const std::optional<zyn::Element> layout = jd.findLayout();
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->type(), "lyt:Layout");
  EXPECT_EQ(layout->getAttribute("Name"), "L1");
  EXPECT_FALSE(Load(Edited("OperationID=\"impose\"", "OperationID=\"imp\"")).findLayout());
  EXPECT_FALSE(Load(Edited("\"Layout_BIN\"", "\"Layout\"")).findLayout());
  // Unlike findLayout, this throws when there is nothing to find. Renaming the stored value to
  // "AXI_Object" is enough to make it succeed, and the element found is the same "L1".
  EXPECT_THROW(jd.findAXI(), zyn::KeyError);
  auto axi = Load(Edited("\"Layout_BIN\"", "\"AXI_Object\""));
  EXPECT_EQ(axi.findAXI().getAttribute("Name"), "L1");
}

TEST(JobTicket, FilePaths) {
  auto jd = Load();
  // The callback gets the old path and returns the new one. Both the source file name in the
  // document and the file selected in the impose settings go through it.
  jd.UpdateFilePaths([](const std::string& old) { return "X:" + old; });
  EXPECT_EQ(jd["JobDescriptionSource/@Name"].asText(), "X:C:\\in\\brochure.pdf");
  EXPECT_EQ(jd.getOperationForFOperationID("b").getSettings()->operator[]("impose_fileSelected")
                .plain(),
            Value("X:C:\\in\\layout.lyt"));
  // Empty values stay.
  auto empty = Load(zyn::ReplaceAll(Edited("Name=\"C:\\in\\brochure.pdf\"", "Name=\"\""),
                                    "value=\"C:\\in\\layout.lyt\"", "value=\"\""));
  empty.UpdateFilePaths([](const std::string&) -> std::string { throw zyn::UsageError("called"); });
  const std::string before = jd.asData();
  jd.renameTP("a", "b");
  EXPECT_EQ(jd.asData(), before);
}

TEST(JobTicket, OriginalNamesDecodeAndChangeNothing) {
  auto jd = Load();
  const std::string before = jd.asData();
  MemoryLog log;
  // The decoded names are returned as UTF-8, and the document keeps the stored form. A resource
  // that cannot be decoded costs a warning and is left out of the result; the others are still
  // handled.
  EXPECT_EQ(jd.RevertOriginalName(*log.logger), (std::vector<std::string>{"Caf\xC3\xA9.pdf"}));
  EXPECT_EQ(log.out->text(),
            "WARNING: OriginalName of WunResource not decoded with the encoding '1252x'\n");
  EXPECT_EQ(jd.asData(), before);
  // Code pages the converter does not know, and names that are not of their code page.
  for (const char* encoding : {"1", "99999", "utf-8", "", "1252 ", "65001x"}) {
    MemoryLog l;
    EXPECT_TRUE(ApplyRevertOriginalName(
                    Load(Edited("Encoding=\"1252\"", std::string("Encoding=\"") + encoding + "\""))
                        .xml(),
                    *l.logger)
                    .empty())
        << encoding;
    // One warning for the edited resource and one for the resource with "1252x", which the search
    // text with its closing quote does not match. The logger is new in each round, so counts do
    // not add up.
    EXPECT_EQ(l.logger->getWarningCnt(), 2) << encoding;
  }
}

// Code page 1258 holds a letter back for a combining mark that may follow: the last one
// must come out all the same, and a mark that does follow joins it.
TEST(JobTicket, OriginalNamesInCodePage1258KeepTheirLastLetter) {
  // The number in front is the length in bytes before conversion: three bytes for the second name,
  // although it comes out as two characters, because the accent joins the letter before it.
  const std::pair<const char*, const char*> cases[] = {
      {"10 UmVwb3J0LnBkZg==", "Report.pdf"},  // "Report.pdf"
      {"3 VGHs", "T\xC3\xA1"},                // "Ta" and the combining acute (0xEC)
  };
  for (const auto& [stored, name] : cases) {
    MemoryLog log;
    const auto jd = Load(Edited("OriginalName=\"8 Q2Fm6S5wZGY=\" Encoding=\"1252\"",
                                std::string("OriginalName=\"") + stored + "\" Encoding=\"1258\""));
    EXPECT_EQ(jd.RevertOriginalName(*log.logger), std::vector<std::string>{name}) << stored;
  }
}

// ---- the other forms of stored data ------------------------------------------------------

zyn::QuilletLoader& Library() {
  // Loaded on first use and then shared, so tests that never touch the binary form do not need the
  // library to be there.
  static zyn::QuilletLoader loader(std::string(ZYN_BINARY_DIR) + "/quillet/module/libQuillet.so");
  return loader;
}

struct StoredForms : ::testing::Test {
  void SetUp() override {
    zyn::SetBinaryXMLConverter([](std::string_view b) { return Library().FromBinary(b); });
    zyn::platform::SetCurrent(zyn::platform::LoadInstallation(
        std::filesystem::path(ZYN_SOURCE_DIR) / "testdata" / "installation"));
  }
  // Runs even after a failed ASSERT in the test body. Without it the converter and the platform
  // would stay set for the tests that follow.
  void TearDown() override {
    zyn::SetBinaryXMLConverter(nullptr);
    zyn::platform::SetCurrent(nullptr);
  }
};

// What the model tells of a ticket: operations, flow and media.
std::vector<std::string> Facts(::ZynJobDescription::ZynJobDescription& jd) {
  std::vector<std::string> out;
  for (ZynFOperation* op : jd.getOperations()) {
    out.push_back(op->str() + " " + op->FTPGroupRef() + " " + op->FSignatureID());
    if (Settings* s = op->getSettings()) out.push_back(s->asPy().repr());
  }
  for (const zyn::GraphEdge& e : jd.getGraph().edges()) out.push_back(e.str());
  for (const auto& [sig, m] : jd.getMediaDataMap()) out.push_back(sig + " " + m.str());
  return out;
}

TEST_F(StoredForms, BinaryAndEncodedDataGiveTheSameModel) {
  auto text = Load();
  const std::vector<std::string> facts = Facts(text);
  // Three operations, three settings, two edges and one medium. The count guards the comparisons
  // below, which would also hold if all the models came out empty.
  ASSERT_EQ(facts.size(), 9u);
  const std::string binary = Library().ToBinary(Fixture());
  ASSERT_EQ(binary.substr(0, 10), "TARNXMLBIN");
  auto fromBinary = ::ZynJobDescription::ZynJobDescription::FromData(binary);
  EXPECT_EQ(Facts(fromBinary), facts);
  // The library writes long binary values on several lines.
  EXPECT_EQ(fromBinary.findLayout()->getAttribute("Name"), "L1");
  // FromData is not told which form it gets. Plain text, binary, encoded text and encoded binary
  // all go in the same way and must be recognised from the data, the last one needing two steps to
  // unwrap.
  auto fromStored =
      ::ZynJobDescription::ZynJobDescription::FromData(zyn::platform::FixtureRDEncode(Fixture()));
  EXPECT_EQ(Facts(fromStored), facts);
  auto storedBinary =
      ::ZynJobDescription::ZynJobDescription::FromData(zyn::platform::FixtureRDEncode(binary));
  EXPECT_EQ(Facts(storedBinary), facts);

  const std::string path = std::string(ZYN_TEST_OUTPUT_DIR) + "/jobticket_saved.xml";
  text.saveAs(path);
  auto reopened = ::ZynJobDescription::ZynJobDescription::Open(path);
  EXPECT_EQ(Facts(reopened), facts);
  // The optional function converts the XML text just before it is written, so the same path now
  // holds the binary form and Open has to recognise it by content, not by the file name.
  text.saveAs(path, [](std::string_view xml) { return Library().ToBinary(xml); });
  auto reopenedBinary = ::ZynJobDescription::ZynJobDescription::Open(path);
  EXPECT_EQ(Facts(reopenedBinary), facts);
  // Cleans up and also sets up the last check: the path no longer exists, and Open has to report
  // that as an OSError.
  std::filesystem::remove(path);
  EXPECT_THROW(::ZynJobDescription::ZynJobDescription::Open(path), zyn::OSError);
}

TEST_F(StoredForms, OutsideInputStaysBounded) {
  std::string deep = "<?xml version=\"1.0\"?>";
  // Nesting this deep must end in a parser error; following it by recursion without a limit could
  // exhaust the stack and end the whole test program.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  EXPECT_THROW(::ZynJobDescription::ZynJobDescription::FromData(deep), zyn::XMLParserError);
  // The right opening bytes with a broken body, then data of no known form. Only some standard
  // exception is asked for, so the exact type is not part of the contract. The g is no hex digit
  // and so ends the escape after \x02.
  EXPECT_THROW(::ZynJobDescription::ZynJobDescription::FromData("TARNXMLBIN\x02garbage"),
               std::exception);
  EXPECT_THROW(::ZynJobDescription::ZynJobDescription::FromData("not stored data"), std::exception);
}

}  // namespace
