/*
 * Checks what AddJobTicketInfo derives from a job ticket. Small string builders make XML
 * fragments, Ticket joins them into a document that reads without failure by default, and
 * FeaturesOf passes it to the reader and hands back the feature map. Expected maps start from Base
 * and gain the features under test through With; as whole maps are compared, a surplus feature
 * fails a test just as a lacking one does. Other tests hold the warning text, template counts
 * carried from one call to the next, the state left after an exception, and a ticket in binary
 * form, for which a converter is set first and reset afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "support/data/QuilletLoader.h"
#include "support/xml/ZynXML.h"
#include "zyndiag/lib/collect/jobUtils.h"

namespace zyn::diag {
namespace {

// ---- tickets written by hand ------------------------------------------------------------

std::string Param(const std::string& name, const std::string& value) {
  // The value is markup already built by Text, Bool, Int or Group and is pasted in as it stands.
  // Nothing in these builders escapes, so a name or text holding a double quote, an ampersand or a
  // less-than sign would break the ticket's XML.
  return "<ParamTuple ParamName=\"" + name + "\">" + value + "</ParamTuple>";
}
std::string Text(const std::string& v) { return "<ParamValue_String value=\"" + v + "\"/>"; }
std::string Bool(bool v) { return std::string("<ParamValue_Boolean value=\"") + (v ? "true" : "false") + "\"/>"; }
std::string Int(int v) { return "<ParamValue_Integer value=\"" + std::to_string(v) + "\"/>"; }
// A parameter whose value is itself a list of parameters. The screening test nests it twice:
// Screen_all holds Screen_fixed, which holds ScreenType and Frequency.
std::string Group(const std::string& params) { return "<ParamTupleList>" + params + "</ParamTupleList>"; }

// The fluid prefix is used here but not declared, so the result parses only inside an element that
// binds it, as the root written by Ticket::xml does. basedOn matters to the outcome too: names
// such as "Proof as 1up" make the reader report a split for proof.
std::string Settings(const std::string& params, const std::string& basedOn = "Default") {
  return "<FOperationSettings BasedOnParamSetName=\"" + basedOn +
         "\"><fluid:FLUIDDataDescription><ParamTupleList>" + params +
         "</ParamTupleList></fluid:FLUIDDataDescription></FOperationSettings>";
}

// The id carries the flow index as well as a name: "print_1_1" belongs to flow 1 and "print_2_1"
// to flow 2, and several features are reported for flow 1 alone. An id without a numeric index
// makes the reader throw. The default group is the FTPGroupID of the one group a plain Ticket
// lists.
std::string Op(const std::string& kind, const std::string& id, const std::string& inner = "",
               const std::string& group = "gr_g_1") {
  return "<FOperation OperationID=\"" + kind + "\" FOperationID=\"" + id + "\" FTPGroupRef=\"" + group + "\">" +
         inner + "</FOperation>";
}

// Members hold finished XML fragments, apart from plan, which is the bare attribute value, and the
// two switches. A test changes just the part it is about, and xml() can be called again after each
// change.
struct Ticket {
  std::string plan = "0";  // empty: no PlanPropertiesFlag
  std::string administration;
  std::string source;
  std::string ops;
  // Yields the feature "g": the name comes from TPGroupID "gr_g" less its prefix, not from
  // FTPGroupID.
  std::string groups = "<FTPGroup FTPGroupID=\"gr_g_1\" TPGroupID=\"gr_g\"/>";
  // One end node unless a test says otherwise.
  std::string edges = "<FlowEdge LeftOpID=\"start\" RightOpID=\"end\"/>";
  std::string product;
  // Setting a switch to false drops the element itself, which is not the same as leaving it empty.
  // An empty FlowEdgeList gives a flow count of 0, while a ticket without the list makes the
  // reader throw.
  bool jobInfo = true, edgeList = true;

  // Placement matters, as the reader looks elements up by where they stand: administration goes
  // beside JobInfo, while source and product become direct children of the root. The root also
  // declares the namespace prefixes that the fragments use.
  std::string xml() const {
    // Three forms are possible: no JobInfo, a JobInfo without the flag attribute, and one with it.
    // The first two are failures with separate rows in the test of failing tickets.
    std::string info = jobInfo ? (plan.empty() ? "<JobInfo/>" : "<JobInfo PlanPropertiesFlag=\"" + plan + "\"/>") : "";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<JobDescription xmlns=\"JobDescription.xsd\" xmlns:fluid=\"Fluid.xsd\" xmlns:CPROD=\"CPROD.xsd\">"
           "<Administration>" + info + administration + "</Administration>" + source +
           "<FlowDescription><FOperationList>" + ops + "</FOperationList><FTPGroupList>" + groups +
           "</FTPGroupList>" + (edgeList ? "<FlowEdgeList>" + edges + "</FlowEdgeList>" : "") +
           "</FlowDescription>" + product + "</JobDescription>";
  }
};

// The stream is shared with the logger, so a test can read through out what was logged. out must
// stay declared before logger, because members are initialised in that order and the logger is
// built from it.
struct MemoryLog {
  std::shared_ptr<MemoryTextStream> out = std::make_shared<MemoryTextStream>();
  std::shared_ptr<Logger> logger = std::make_shared<BaseFileLogger>(out);
};

// Takes the record by value, so one prepared with info flags can be passed again without
// collecting features from an earlier call. The template counts are dropped here; tests about them
// call AddJobTicketInfo themselves.
Features FeaturesOf(const Ticket& t, JobRecord job = {}) {
  MemoryLog log;
  TemplateCounts templates;
  AddJobTicketInfo(log.logger, job, t.xml(), templates);
  // Makes each test that goes through this helper also check that its ticket causes no warning. A
  // case expected to log must therefore use its own MemoryLog.
  EXPECT_EQ(log.out->text(), "");
  return job.features;
}

// What every ticket of the tests yields besides the feature under test.
Features Base(std::int64_t flows = 1) { return {{"g", 1}, {"JobSource Unknown", 1}, {kFlowCountValue, flows}}; }

// Sets each name to 1 and leaves the other entries alone. It cannot take a feature away, so a test
// whose ticket lacks something from Base has to erase that first.
Features With(Features f, const std::vector<std::string>& names) {
  for (const auto& n : names) f[n] = 1;
  return f;
}

// ---- bit fields --------------------------------------------------------------------------

TEST(JobFeatures, BitFieldInfoMasksEachFlag) {
  // Arguments for one call and the masks expected from it. Names missing from set are not ignored:
  // the loop below expects them as 0.
  struct Row {
    std::int64_t bits, ext, ext2;
    std::map<std::string, std::int64_t> set;  // the non-zero entries
  };
  // Entries hold the masked bits, not 0 or 1. Deleted covers two bits, so 16384 and 32768 together
  // give 49152. In the row for InputActive the bits 262144 and 33554432 are set as well and must
  // vanish, leaving 524288. A word of -1 has each bit set, so the last row shows the full mask of
  // each name, and LayoutJob stays positive there because the values are 64 bits wide.
  const std::vector<Row> rows = {
      {0, 0, 0, {}},
      {16384, 0, 0, {{"Deleted", 16384}}},
      {32768, 0, 0, {{"Deleted", 32768}}},
      {16384 + 32768, 0, 0, {{"Deleted", 49152}}},
      {524288 + 262144 + 33554432, 0, 0, {{"InputActive", 524288}}},
      {0, 4194304, 0, {{"ArchivingError", 4194304}}},
      {0, 16777216, 0, {{"SelfService", 16777216}}},
      {0, 268435456, 0, {{"Tradepost", 268435456}}},
      {0, 0, 16, {{"HarrowBay", 16}}},
      {0, 16, 0, {}},  // the drive-upload bit counts only in the second extended field
      {0, 536870912, 0, {{"Merged", 536870912}}},
      {0, 1073741824, 0, {{"Merging", 1073741824}}},
      {0, 8388608, 0, {{"Tolvik", 8388608}}},
      {0, 2147483648, 0, {{"LayoutJob", 2147483648}}},
      // The same word read as a signed 32-bit column.
      {0, -2147483648LL, 0, {{"LayoutJob", 2147483648}}},
      {0, 131072, 0, {{"JobFinished", 131072}}},
      {-1, -1, -1, {{"Deleted", 49152}, {"InputActive", 524288}, {"ArchivingError", 4194304},
                    {"SelfService", 16777216}, {"Tradepost", 268435456}, {"HarrowBay", 16},
                    {"Merged", 536870912}, {"Merging", 1073741824}, {"Tolvik", 8388608},
                    {"LayoutJob", 2147483648}, {"JobFinished", 131072}}},
  };
  // The full set of keys the call writes. A flag added to AddBitFieldInfo has to be added here as
  // well, or the comparison of whole maps fails in each row.
  const std::vector<std::string> names = {"Deleted", "InputActive", "ArchivingError", "SelfService",
                                          "Tradepost", "HarrowBay",   "Merged",         "Merging",
                                          "Tolvik",  "LayoutJob",   "JobFinished"};
  for (const Row& r : rows) {
    // An entry that was there before the call has to survive it, which shows that the map is added
    // to and not replaced.
    std::map<std::string, std::int64_t> info{{"other", 5}};
    AddBitFieldInfo(info, r.bits, r.ext, r.ext2);
    std::map<std::string, std::int64_t> want{{"other", 5}};
    for (const auto& n : names) want[n] = r.set.count(n) ? r.set.at(n) : 0;
    EXPECT_EQ(info, want) << r.bits << " " << r.ext << " " << r.ext2;
  }
}

// ---- groups, flags, source and product ----------------------------------------------------

TEST(JobFeatures, GroupsCountOncePerIdWithoutTheirPrefix) {
  Ticket t;
  // Groups a and b share one TPGroupID, so press_1 must come out as 1 and not 2. "plain" has no
  // prefix to lose, and the punctuation in the last id has to pass through unchanged.
  t.groups = "<FTPGroup FTPGroupID=\"a\" TPGroupID=\"gr_press_1\"/><FTPGroup FTPGroupID=\"b\" TPGroupID=\"gr_press_1\"/>"
             "<FTPGroup FTPGroupID=\"c\" TPGroupID=\"plain\"/><FTPGroup FTPGroupID=\"d\" TPGroupID=\"x;]'}\"/>";
  EXPECT_EQ(FeaturesOf(t), (Features{{"press_1", 1}, {"plain", 1}, {"x;]'}", 1}, {"JobSource Unknown", 1},
                              {kFlowCountValue, 1}}));
  // The prefix is taken off once, so "gr_gr_x" keeps its second "gr_".
  EXPECT_EQ(GetTPGroupDN(ParseBytes("<?xml version=\"1.0\"?><FTPGroup TPGroupID=\"gr_gr_x\"/>")), "gr_x");
  // FTPGroupID is no substitute for a missing TPGroupID, although it has the same prefix.
  EXPECT_THROW(GetTPGroupDN(ParseBytes("<?xml version=\"1.0\"?><FTPGroup FTPGroupID=\"gr_x\"/>")), ValueError);
}

TEST(JobFeatures, InfoFlagsAdministrationAndSource) {
  JobRecord job;
  // The info map holds masks such as 4194304, but the features made from its non-zero entries are
  // plain 1s, as With expects.
  AddBitFieldInfo(job.info, 0, 4194304 | 16777216, 0);
  Ticket t;
  EXPECT_EQ(FeaturesOf(t, job), With(Base(), {"ArchivingError", "SelfService"}));

  t.plan = "8";  // Proofline without Tolvik is Flex
  EXPECT_EQ(FeaturesOf(t), With(Base(), {"HasProofline", "Flex"}));
  JobRecord tolvik;
  // Tolvik comes from the job's info and not from the ticket, so the same ticket text gives Flex
  // for one record and Tolvik for the other.
  AddBitFieldInfo(tolvik.info, 0, 8388608, 0);
  EXPECT_EQ(FeaturesOf(t, tolvik), With(Base(), {"HasProofline", "Tolvik"}));
  // 7 is 4 + 2 + 1 and lacks the bit of value 8, so no proofline is reported. The flag is thus
  // read as a set of bits, not compared as a size.
  t.plan = "7";
  EXPECT_EQ(FeaturesOf(t), Base());

  // Back to no flags, so that HasProofline and Flex do not turn up in the maps compared below.
  t.plan = "0";
  t.administration = "<JDFInfo><fluid:FLUIDDataDescription><ParamTupleList>" + Param("JDF_AGENTNAME", Text("Kestrel")) +
                     Param("JDF_AGENTVERSION", Text("2.1")) + "</ParamTupleList></fluid:FLUIDDataDescription></JDFInfo>";
  EXPECT_EQ(FeaturesOf(t), With(Base(), {"JDF Based", "JDFAgent Kestrel; version 2.1"}));
  // The mere presence of JDFInfo makes the job JDF based. Agent name and version each fall back to
  // Unknown by themselves, as the next case shows with a name but no version.
  t.administration = "<JDFInfo/>";
  EXPECT_EQ(FeaturesOf(t), With(Base(), {"JDF Based", "JDFAgent Unknown; version Unknown"}));
  t.administration = "<JDFInfo><fluid:FLUIDDataDescription><ParamTupleList>" + Param("JDF_AGENTNAME", Text("K")) +
                     "</ParamTupleList></fluid:FLUIDDataDescription></JDFInfo>";
  EXPECT_EQ(FeaturesOf(t), With(Base(), {"JDF Based", "JDFAgent K; version Unknown"}));

  t.administration.clear();
  t.source = "<JobDescriptionSource Category=\"Hotfolder\" Name=\"in\"/>";
  // A source element replaces the "JobSource Unknown" entry rather than joining it, so the entry
  // has to leave the expected map before With adds the new one.
  Features f = Base();
  f.erase("JobSource Unknown");
  EXPECT_EQ(FeaturesOf(t), With(f, {"JobSource Hotfolder"}));
}

TEST(JobFeatures, TemplatesAreCountedOverJobs) {
  MemoryLog log;
  // The counts belong to the caller and run on over many jobs: the existing "Old" entry must keep
  // its 4.
  TemplateCounts templates{{"Old", 4}};
  Ticket t;
  t.source = "<JobDescriptionSource Category=\"Template\" Name=\"Brochure A4\"/>";
  JobRecord a, b, c;
  AddJobTicketInfo(log.logger, a, t.xml(), templates);
  AddJobTicketInfo(log.logger, b, t.xml(), templates);
  // Same name but another category. The count for "Brochure A4" has to stay at 2, so a name counts
  // as a template only under the category Template.
  t.source = "<JobDescriptionSource Category=\"Hotfolder\" Name=\"Brochure A4\"/>";
  AddJobTicketInfo(log.logger, c, t.xml(), templates);
  EXPECT_EQ(templates, (TemplateCounts{{"Old", 4}, {"Brochure A4", 2}}));
  EXPECT_EQ(a.features.count("JobSource Template"), 1u);
}

TEST(JobFeatures, ProductStructure) {
  const std::string range = "<CPROD:PageRange Range=\"0-3\"/>";
  struct Row {
    std::string product;
    std::vector<std::string> features;
  };
  // Multipart is reported for two parts with a non-empty page range, Different Processing for two
  // production sets; a single one of either gives nothing. The third row has two good ranges and
  // still yields no feature, because its last part has no PageRange element at all. That differs
  // from an empty Range, which merely leaves its own part out.
  const std::vector<Row> rows = {
      {"<CPROD:Product><CPROD:Parts><CPROD:Part>" + range + "</CPROD:Part><CPROD:Part>" + range +
           "</CPROD:Part></CPROD:Parts></CPROD:Product>",
       {"Multipart"}},
      // An empty range does not count.
      {"<CPROD:Product><CPROD:Parts><CPROD:Part>" + range + "</CPROD:Part><CPROD:Part><CPROD:PageRange Range=\"\"/>"
       "</CPROD:Part></CPROD:Parts></CPROD:Product>",
       {}},
      // A part without a page range fails the count: none counts.
      {"<CPROD:Product><CPROD:Parts><CPROD:Part>" + range + "</CPROD:Part><CPROD:Part>" + range +
           "</CPROD:Part><CPROD:Part/></CPROD:Parts></CPROD:Product>",
       {}},
      {"<CPROD:Product><CPROD:ProductionSets><CPROD:ProductionSet/><CPROD:ProductionSet/></CPROD:ProductionSets>"
       "</CPROD:Product>",
       {"Different Processing"}},
      {"<CPROD:Product><CPROD:ProductionSets><CPROD:ProductionSet/></CPROD:ProductionSets></CPROD:Product>", {}},
      // Only the product at the root counts, not those of the product list.
      {"<CPROD:Products><CPROD:Product><CPROD:Parts><CPROD:Part>" + range + "</CPROD:Part><CPROD:Part>" + range +
           "</CPROD:Part></CPROD:Parts></CPROD:Product></CPROD:Products>",
       {}},
  };
  for (const Row& r : rows) {
    Ticket t;
    t.product = r.product;
    EXPECT_EQ(FeaturesOf(t), With(Base(), r.features)) << r.product;
  }
}

// ---- flow and operations ----------------------------------------------------------------

TEST(JobFeatures, FlowCountFromEndNodesAndOperationsOnlyWithOne) {
  Ticket t;
  // The flow count is the number of nodes that no edge leaves: b and c appear on the right and
  // never on the left, so it is 2. The default edge from start to end gives 1 in the same way.
  t.edges = "<FlowEdge LeftOpID=\"a\" RightOpID=\"b\"/><FlowEdge LeftOpID=\"a\" RightOpID=\"c\"/>";
  t.ops = Op("impose", "impose_1_1", Settings(Param("impose_impositionType", Text("Impose"))));
  EXPECT_EQ(FeaturesOf(t), With(Base(2), {"Impose_Mode_Plait"}));
  // Without edges nothing is read, not even an operation whose id names no flow.
  t.edges.clear();
  // In a ticket with an edge this id would make the reader throw, so getting Base(0) proves that
  // the operations were not looked at.
  t.ops += Op("print", "bad");
  EXPECT_EQ(FeaturesOf(t), Base(0));
}

TEST(JobFeatures, Imposition) {
  struct Row {
    std::string kind, type, file, basedOn, id;
    std::vector<std::string> features;
  };
  // The file extension decides the mode without regard to case: "layout.JDF" gives JDF and
  // "LAYOUT.JtF" gives PJTF, while another extension or no file at all gives Unknown. The proof
  // split is added to the mode, not put in its place. The last id also shows that the flow index
  // is not simply the second part: that would be "impose", which is no number and would make the
  // reader throw.
  const std::vector<Row> rows = {
      {"impose", "File", "C:\\in\\layout.JDF", "Default", "impose_1_1", {"Impose_Mode_From_File_JDF"}},
      {"impose", "File", "C:\\in\\layout.jtf", "Default", "impose_1_1", {"Impose_Mode_From_File_PJTF"}},
      {"impose", "File", "LAYOUT.JtF", "Default", "impose_1_1", {"Impose_Mode_From_File_PJTF"}},
      {"impose", "File", "layout.pdf", "Default", "impose_1_1", {"Impose_Mode_From_File_Unknown"}},
      {"impose", "File", "", "Default", "impose_1_1", {"Impose_Mode_From_File_Unknown"}},
      {"impose", "ZynaroImpose", "", "Default", "impose_1_1", {"Impose_Mode_Zynaro_Impose"}},
      {"impose", "Input", "", "Default", "impose_1_1", {"Impose_Mode_From_Input"}},
      {"impose", "Undefined", "", "Default", "impose_1_1", {"Impose_Mode_Undefined"}},
      {"rasterimpose", "Impose", "", "Default", "rasterimpose_1_2", {"Impose_Mode_Plait"}},
      {"impose", "Impose", "", "Proof as 1up", "impose_1_1", {"SplitForProof1Up", "Impose_Mode_Plait"}},
      {"impose", "Impose", "", "Proof as 2up", "impose_1_1", {"SplitForProof2Up", "Impose_Mode_Plait"}},
      // Other flows only tell the split for proof.
      {"impose", "Impose", "", "Proof as 2up", "impose_2_1", {"SplitForProof2Up"}},
      {"impose", "Impose", "", "Default", "x_impose_3_4", {}},
  };
  for (const Row& r : rows) {
    Ticket t;
    std::string params = Param("impose_impositionType", Text(r.type));
    // An empty file means that the parameter is left out altogether, not that it is written with
    // an empty value.
    if (!r.file.empty()) params += Param("impose_fileSelected", Text(r.file));
    t.ops = Op(r.kind, r.id, Settings(params, r.basedOn));
    EXPECT_EQ(FeaturesOf(t), With(Base(), r.features)) << r.type << " " << r.file << " " << r.basedOn << " " << r.id;
  }
}

// An imposition type the reader does not know is not a failure: no mode is added, the other
// features stay, and the warning carries the record so that the job can be found. Compare a
// missing type, which throws.
TEST(JobFeatures, UnknownImpositionIsAWarningWithTheJob) {
  MemoryLog log;
  TemplateCounts templates;
  JobRecord job;
  job.uuid = "u1";
  job.jobid = 7;
  job.order = "A-1";
  job.jobname = "J";
  Ticket t;
  t.ops = Op("impose", "impose_1_1", Settings(Param("impose_impositionType", Text("Weird"))));
  AddJobTicketInfo(log.logger, job, t.xml(), templates);
  EXPECT_EQ(job.features, Base());
  // The text is compared literally, so it also fixes how a record is printed: an unset
  // creationtime as None, and features in byte order with capitals before "g". The features shown
  // are those gathered by the time the operation was read, which already include flow count,
  // source and group.
  EXPECT_EQ(log.out->text(),
            "WARNING: Unknown impositon mode Weird ({'uuid': 'u1', 'jobid': 7, 'order': 'A-1', 'jobname': 'J', "
            "'creationtime': None, 'info': {}, 'features': {'Flow_Count_Value': 1, 'JobSource Unknown': 1, "
            "'g': 1}})\n");
}

TEST(JobFeatures, StrippingJobImposesByStrippingOnly) {
  Ticket t;
  // 4096 is a single flag bit that overrides what the operations say. The settings below would
  // otherwise give Impose_Mode_Zynaro_Impose and SplitForProof1Up, and neither may appear. The
  // second operation has no settings and must do no harm.
  t.plan = "4096";
  t.ops = Op("impose", "impose_1_1", Settings(Param("impose_impositionType", Text("ZynaroImpose")), "A as 1up")) +
          Op("rasterimpose", "rasterimpose_2_1");
  EXPECT_EQ(FeaturesOf(t), With(Base(), {"Impose_Mode_JDFStripping"}));
}

TEST(JobFeatures, TheFirstDifferentProcessingSetupSuppliesTheSettings) {
  // The operation's own settings and those of each setup use different types and set names, so the
  // result tells which were read: own would give Zynaro_Impose without a split, first gives Input
  // with 2up, and second would give 1up.
  const std::string own = Settings(Param("impose_impositionType", Text("ZynaroImpose")));
  const std::string first = "<DifferentProcessingSetup TPGroupID=\"gr_g\">" +
                            Settings(Param("impose_impositionType", Text("Input")), "B as 2up") +
                            "</DifferentProcessingSetup>";
  const std::string second = "<DifferentProcessingSetup TPGroupID=\"gr_g\">" +
                             Settings(Param("impose_impositionType", Text("Undefined")), "C as 1up") +
                             "</DifferentProcessingSetup>";
  Ticket t;
  t.ops = Op("impose", "impose_1_1", own + first);
  EXPECT_EQ(FeaturesOf(t), With(Base(), {"Impose_Mode_From_Input", "SplitForProof2Up"}));
  t.ops = Op("impose", "impose_1_1", own + first + second);
  EXPECT_EQ(FeaturesOf(t), With(Base(), {"Impose_Mode_From_Input", "SplitForProof2Up"}));
  // A setup without settings leaves the operation without settings.
  t.ops = Op("impose", "impose_1_1", own + "<DifferentProcessingSetup TPGroupID=\"gr_g\"/>");
  EXPECT_EQ(FeaturesOf(t), Base());

  // Parsed without a ticket around it, so this element has to declare the fluid prefix itself.
  const Element op = ParseBytes("<?xml version=\"1.0\"?><FOperation xmlns:fluid=\"Fluid.xsd\">" + own + first +
                                "</FOperation>");
  // Has to stop the test on failure, since the next line dereferences the result.
  ASSERT_TRUE(getOperationSettings(op));
  EXPECT_EQ(getOperationSettings(op)->getAttribute("BasedOnParamSetName"), "B as 2up");
}

TEST(JobFeatures, PressOutputAndDigitalFrontEnd) {
  struct Row {
    std::string ops;
    std::vector<std::string> features;
  };
  // Finishing needs two parameters together: pp_CreateJDF must be true, and pp_CutBlocks then
  // picks the variant. SlateFerryDQS needs mode 1 and a slateferry group, and it is found in flow
  // 2 as well, whereas the print row for flow 2 gives nothing. That group comes from the
  // operation's FTPGroupRef: the ticket's own group list still holds just gr_g_1. An operation
  // with no settings gives no feature and no failure.
  const std::vector<Row> rows = {
      {Op("print", "print_1_1", Settings(Param("ApplyInkSaving", Bool(true)))), {"ApplyInkSave"}},
      {Op("print", "print_1_1", Settings(Param("ApplyInkSaving", Bool(false)))), {}},
      {Op("print", "print_1_1", Settings(Param("pp_CreateJDF", Bool(true)) + Param("pp_CutBlocks", Text("Per Page")))),
       {"JDFFinishingPerPage"}},
      {Op("print", "print_1_1",
          Settings(Param("pp_CreateJDF", Bool(true)) + Param("pp_CutBlocks", Text("Per Foldsheet")))),
       {"JDFFinishingPerFoldsheet"}},
      {Op("print", "print_1_1",
          Settings(Param("pp_CreateJDF", Bool(false)) + Param("pp_CutBlocks", Text("Per Page")))),
       {}},
      {Op("print", "print_2_1", Settings(Param("ApplyInkSaving", Bool(true)))), {}},
      {Op("print", "print_1_1"), {}},
      {Op("output", "output_2_1", Settings(Param("output_Output_SlateFerryMode", Int(1))), "gr_slateferry_1"),
       {"SlateFerryDQS"}},
      {Op("output", "output_1_1", Settings(Param("output_Output_SlateFerryMode", Int(2))), "gr_slateferry_1"), {}},
      {Op("output", "output_1_1", Settings(Param("output_Output_SlateFerryMode", Int(1))), "gr_output_1"), {}},
      {Op("screen2", "screen2_1_1",
          Settings(Param("screen2_p4p_PipForPip", Bool(true)) + Param("screen2_do_DigitalOverlay", Bool(true)))),
       {"Pip4Pip", "DigitalOverlay"}},
      {Op("screen2", "screen2_1_1",
          Settings(Param("screen2_p4p_PipForPip", Bool(false)) + Param("screen2_do_DigitalOverlay", Bool(true)))),
       {"DigitalOverlay"}},
      {Op("screen2", "screen2_1_1"), {}},
  };
  for (const Row& r : rows) {
    Ticket t;
    t.ops = r.ops;
    EXPECT_EQ(FeaturesOf(t), With(Base(), r.features)) << r.ops;
  }
}

TEST(JobFeatures, ScreeningAndBadScreenGroups) {
  // The frequency is written as "150" but is reported as a real number, hence "F150.0" in the
  // expected feature. Both ScreenType and Frequency are needed; a row below with the type alone
  // gives nothing.
  const std::string fixed = Param("Screen_fixed", Group(Param("ScreenType", Text("AM")) +
                                                         Param("Frequency", "<ParamValue_Real value=\"150\"/>")));
  struct Row {
    std::string params;
    std::vector<std::string> features;
  };
  const std::vector<Row> rows = {
      {Param("Screen_all", Group(fixed)), {"screentype AM ,F150.0"}},
      {Param("Screen_images", Group(fixed)), {"screentype AM ,F150.0"}},
      // Screen_all wins even without a fixed screen.
      {Param("Screen_all", Group("")) + Param("Screen_images", Group(fixed)), {}},
      // Groups that do not read are ignored.
      {Param("Screen_all", Text("AM")), {}},
      {Param("Screen_all", Group(Param("Screen_fixed", Text("x")))), {}},
      {Param("Screen_all", Group(Param("Screen_fixed", Group(Param("ScreenType", Text("AM")))))), {}},
      {"", {}},
  };
  for (const Row& r : rows) {
    Ticket t;
    t.ops = Op("screen", "screen_1_1", Settings(r.params));
    EXPECT_EQ(FeaturesOf(t), With(Base(), r.features)) << r.params;
  }
  Ticket t;
  // Settings without a parameter list are tolerated for a screen operation. The same element on an
  // impose operation throws, as the test of failing tickets shows.
  t.ops = Op("screen", "screen_1_1", "<FOperationSettings BasedOnParamSetName=\"x\"/>");
  EXPECT_EQ(FeaturesOf(t), Base());
}

// ---- failures ------------------------------------------------------------------------------

TEST(JobFeatures, TicketsLackingWhatIsReadWithoutDefaultRaiseAndChangeNothing) {
  struct Row {
    const char* what;
    Ticket ticket;
  };
  std::vector<Row> rows;
  // Each case starts from a fresh ticket that reads well and breaks one thing in it, so the
  // failure can come from that one edit. The template source matters: a count raised before the
  // exception would show up as T at 4.
  auto add = [&](const char* what, auto edit) {
    Ticket t;
    t.source = "<JobDescriptionSource Category=\"Template\" Name=\"T\"/>";
    edit(t);
    rows.push_back({what, t});
  };
  add("no group list", [](Ticket& t) { t.groups.clear(); });
  add("no JobInfo", [](Ticket& t) { t.jobInfo = false; });
  add("no plan properties", [](Ticket& t) { t.plan.clear(); });
  add("plan properties not a number", [](Ticket& t) { t.plan = "eight"; });
  // A number of 23 digits, beyond what 64 bits can hold. It must raise rather than wrap round or
  // be cut to some flag value.
  add("plan properties too large", [](Ticket& t) { t.plan = "99999999999999999999999"; });
  add("no flow edge list", [](Ticket& t) { t.edgeList = false; });
  add("no imposition type in flow 1",
      [](Ticket& t) { t.ops = Op("impose", "impose_1_1", Settings(Param("impose_fileSelected", Text("a.jdf")))); });
  add("no BasedOnParamSetName", [](Ticket& t) {
    t.ops = Op("impose", "impose_1_1",
               "<FOperationSettings><fluid:FLUIDDataDescription><ParamTupleList/></fluid:FLUIDDataDescription>"
               "</FOperationSettings>");
  });
  add("settings without parameters", [](Ticket& t) {
    t.ops = Op("impose", "impose_1_1", "<FOperationSettings BasedOnParamSetName=\"x\"/>");
  });
  // Once settings are present both screen2 parameters are required, so giving one of them raises.
  // A screen2 operation without settings is accepted in the press output test.
  add("no screen2 parameter",
      [](Ticket& t) { t.ops = Op("screen2", "screen2_1_1", Settings(Param("screen2_p4p_PipForPip", Bool(true)))); });
  add("no flow index", [](Ticket& t) { t.ops = Op("print", "print"); });
  add("flow index not a number", [](Ticket& t) { t.ops = Op("print", "print_x_1"); });
  add("flow index too large", [](Ticket& t) { t.ops = Op("print", "print_99999999999999999999_1"); });
  add("group without TPGroupID", [](Ticket& t) { t.groups = "<FTPGroup FTPGroupID=\"gr_a_1\"/>"; });
  // The ids clash although the operations are of different kinds, so an FOperationID has to be
  // unique over the whole ticket.
  add("two operations of one id", [](Ticket& t) { t.ops = Op("print", "p_1_1") + Op("output", "p_1_1"); });

  for (const Row& r : rows) {
    MemoryLog log;
    JobRecord job;
    // Record and counts start with contents, so both losing the old entries and adding some before
    // the exception would be noticed. Callers can therefore go on with the next job after a
    // failure.
    job.features = {{"before", 1}};
    TemplateCounts templates{{"T", 3}};
    EXPECT_ANY_THROW(AddJobTicketInfo(log.logger, job, r.ticket.xml(), templates)) << r.what;
    EXPECT_EQ(job.features, (Features{{"before", 1}})) << r.what;
    EXPECT_EQ(templates, (TemplateCounts{{"T", 3}})) << r.what;
  }

  MemoryLog log;
  JobRecord job;
  TemplateCounts templates;
  EXPECT_ANY_THROW(AddJobTicketInfo(log.logger, job, "<?xml version=\"1.0\"?><JobDescription>", templates));
  EXPECT_ANY_THROW(AddJobTicketInfo(log.logger, job, "", templates));
  // 100000 open elements, none closed. The parser has to refuse this with its own error; one that
  // called itself for each level could run out of stack and end the process.
  std::string deep = "<?xml version=\"1.0\"?>";
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  EXPECT_THROW(AddJobTicketInfo(log.logger, job, deep, templates), XMLParserError);
  // A job ticket is found by its root's children; a document of another kind lacks them.
  EXPECT_ANY_THROW(AddJobTicketInfo(log.logger, job, "<?xml version=\"1.0\"?><Other/>", templates));
  EXPECT_TRUE(job.features.empty());
}

// ---- a ticket stored as binary XML ---------------------------------------------------------

QuilletLoader& Library() {
  // Loaded on first use and kept until the program ends, so tests that never touch binary XML do
  // not need the library to be present.
  static QuilletLoader loader(std::string(ZYN_BINARY_DIR) + "/quillet/module/libQuillet.so");
  return loader;
}

TEST(JobFeatures, BinaryTicketGivesTheSameFeatures) {
  // Has to be in place before the binary ticket is read below. The lambda captures nothing, so it
  // does not depend on this test's locals.
  SetBinaryXMLConverter([](std::string_view b) { return Library().FromBinary(b); });
  Ticket t;
  t.plan = "8";
  t.source = "<JobDescriptionSource Category=\"Template\" Name=\"Flyer\"/>";
  t.groups = "<FTPGroup FTPGroupID=\"gr_press_1\" TPGroupID=\"gr_press_1\"/>"
             "<FTPGroup FTPGroupID=\"gr_slateferry_1\" TPGroupID=\"gr_slateferry_1\"/>";
  t.ops = Op("impose", "impose_1_1", Settings(Param("impose_impositionType", Text("File")) +
                                              Param("impose_fileSelected", Text("C:\\l\\layout.JDF")),
                                          "Proof as 1up"),
             "gr_press_1") +
          Op("output", "output_1_2", Settings(Param("output_Output_SlateFerryMode", Int(1))), "gr_slateferry_1");
  t.edges = "<FlowEdge LeftOpID=\"impose_1_1\" RightOpID=\"output_1_2\"/>";
  const std::string binary = Library().ToBinary(t.xml());
  // Makes sure that the ticket really is in binary form; otherwise the comparison below would only
  // read text twice.
  ASSERT_EQ(binary.substr(0, 10), "TARNXMLBIN");

  MemoryLog log;
  TemplateCounts templates;
  JobRecord job;
  AddJobTicketInfo(log.logger, job, binary, templates);
  // Flex appears because plan 8 sets the proofline flag while the fresh record has no Tolvik
  // entry. The single edge ends in output_1_2, hence one flow.
  const Features want = {{"press_1", 1},
                         {"slateferry_1", 1},
                         {"HasProofline", 1},
                         {"Flex", 1},
                         {"JobSource Template", 1},
                         {kFlowCountValue, 1},
                         {"SplitForProof1Up", 1},
                         {"Impose_Mode_From_File_JDF", 1},
                         {"SlateFerryDQS", 1}};
  EXPECT_EQ(job.features, want);
  EXPECT_EQ(templates, (TemplateCounts{{"Flyer", 1}}));
  // The same ticket as text must give the identical map, so the result cannot depend on the stored
  // form.
  EXPECT_EQ(FeaturesOf(t), want);
  // Takes the converter out again, so that tests run later in this process start without one.
  SetBinaryXMLConverter(nullptr);
}

}  // namespace
}  // namespace zyn::diag
