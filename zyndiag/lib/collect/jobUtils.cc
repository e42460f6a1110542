/*
 * Describes a print job as a flat map of named numbers. AddBitFieldInfo masks the bit fields into
 * the job's info and has to run before AddJobTicketInfo, which copies some of those flags into
 * features and takes a missing one as 0. AddJobTicketInfo then walks the XML ticket, hands the
 * operations to a reader picked by their OperationID, and moves the finished map into the job at
 * the end. The readers only add to the map they are given. A feature found twice stays 1, so
 * repeated operations do not add up.
 */
#include "zyndiag/lib/collect/jobUtils.h"

#include <limits>
#include <vector>

#include "server_interface/ZynJobDescription.h"
#include "support/xml/ZynFLUID.h"

namespace zyn::diag {

namespace {

using Settings = ZynJobDescription::Settings;

bool EndsWith(std::string_view text, std::string_view end) {
  // The sizes are compared first because the subtraction is unsigned and would wrap for a text
  // shorter than the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The parameters of the operation's settings (those of getOperationSettings); none without
// settings, KeyError when the settings lack their parameter list.
std::optional<Settings> Params(const Element& operation) {
  // This must pick the same element as getOperationSettings, because getImposeInfo tests that
  // function's result and then dereferences this one without another check.
  const std::vector<Element> setups = operation.elemsOfType("DifferentProcessingSetup");
  return ZynJobDescription::GetOperationSettings(setups.empty() ? operation : setups.front());
}

bool IsTrue(const FluidValue& v) { return v.plain() == Value(true); }

// The parameter's value as text, none when it is absent or empty.
std::optional<std::string> TextOf(const Settings& params, std::string_view name) {
  const Value v = params.get(name, FluidValue()).plain();
  if (v.isNone()) return std::nullopt;
  return v.str();
}

// The whole number of a decimal text (optional sign), none for any other text.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
  // Starts behind a sign if there is one. An empty text and a lone "-" both leave i at the end, so
  // they give none instead of 0.
  std::size_t i = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  const bool negative = i == 1 && text[0] == '-';
  if (i == text.size()) return std::nullopt;
  std::int64_t n = 0;
  for (; i < text.size(); ++i) {
    // The limit is tested before multiplying: n may be at most 922337203685477579, so n * 10 + 9
    // still fits. The few largest 64-bit values, from 9223372036854775800 on, are therefore
    // refused as well.
    if (text[i] < '0' || text[i] > '9' || n > (std::numeric_limits<std::int64_t>::max() - 9) / 10)
      return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  return negative ? -n : n;
}

// The flow index of an operation: the second-to-last "_"-separated part of its FOperationID.
std::int64_t FlowIndex(const std::string& fOperationID) {
  const std::size_t last = fOperationID.rfind('_');
  if (last == std::string::npos) throw ValueError("FOperationID " + QuoteText(fOperationID) + " names no flow");
  // For "x_2_7", last is 3 and before is 1, so the text between them, "2", gives flow 2. "3_7" has
  // no earlier separator and is read from the start, giving 3. An ID that starts with its only "_"
  // is handled apart, since last - 1 would wrap; its flow text is empty and raises.
  const std::size_t before = last == 0 ? std::string::npos : fOperationID.rfind('_', last - 1);
  const std::size_t start = before == std::string::npos ? 0 : before + 1;
  const std::optional<std::int64_t> flow = WholeNumber(std::string_view(fOperationID).substr(start, last - start));
  if (!flow) throw ValueError("the flow of FOperationID " + QuoteText(fOperationID) + " is not a whole number");
  return *flow;
}

// Every Part of the product's Parts counts when its one PageRange has a non-empty Range; a
// part without one PageRange makes the count fail, and then none counts.
std::int64_t PartsWithPageRange(const Element& parts) {
  std::int64_t count = 0;
  for (const Element& part : parts.elemsOfType("Part")) {
    const std::vector<Element> ranges = part.elemsOfType("PageRange");
    // Returning here drops what was counted so far: of three parts, one with two PageRanges makes
    // the result 0, and the job does not get "Multipart".
    if (ranges.size() != 1) return 0;
    if (!ranges.front().getAttribute_None("Range").value_or("").empty()) ++count;
  }
  return count;
}

std::int64_t InfoFlag(const JobRecord& job, const char* name) {
  const auto it = job.info.find(name);
  return it == job.info.end() ? 0 : it->second;
}

}  // namespace

std::string JobRecord::repr() const {
  Dict infoDict, featureDict;
  for (const auto& [k, v] : info) infoDict.set(k, v);
  for (const auto& [k, v] : features) featureDict.set(k, v);
  return Value(Dict{{"uuid", uuid},
                    {"jobid", jobid},
                    {"order", order},
                    {"jobname", jobname},
                    {"creationtime", creationtime},
                    {"info", infoDict},
                    {"features", featureDict}})
      .repr();
}

void AddBitFieldInfo(std::map<std::string, std::int64_t>& info, std::int64_t bitField, std::int64_t extBitField,
                     std::int64_t ext2BitField) {
  // The entries keep the value of the bit instead of 1: Deleted becomes 16384, 32768, or 49152
  // when both bits are set. Readers must compare with 0, as InfoFlag's callers do. Clear flags are
  // stored too, replacing an older entry.
  info["Deleted"] = bitField & (BITFIELD_IS_DELETING | BITFIELD_DELETED);
  info["InputActive"] = bitField & BITFIELD_INPUT_ACTIVE;
  info["ArchivingError"] = extBitField & EXTENDED_BITFIELD_ARCHIVING_ERROR;
  info["SelfService"] = extBitField & EXTENDED_BITFIELD_PRINTBUYER_INITIATED;
  info["Tradepost"] = extBitField & EXTENDED_BITFIELD_WEBSHOP_JOB;
  info["HarrowBay"] = ext2BitField & EXTENDED2_BITFIELD_DRIVE_UPLOAD;
  info["Merged"] = extBitField & EXTENDED_BITFIELD_GANGED_JOB;
  info["Merging"] = extBitField & EXTENDED_BITFIELD_GANGING_JOB;
  info["Tolvik"] = extBitField & EXTENDED_BITFIELD_TOLVIK_JOB;
  info["LayoutJob"] = extBitField & EXTENDED_BITFIELD_SIGN_AND_DISPLAY;
  info["JobFinished"] = extBitField & EXTENDED_BITFIELD_JOB_HANDLED;
}

void setFeature(Features& features, const std::string& name) { features[name] = 1; }

void setValue(Features& features, const std::string& name, std::int64_t value) { features[name] = value; }

std::string GetTPGroupDN(const Element& group) {
  const std::optional<std::string> id = group.getAttribute_None("TPGroupID");
  if (!id) throw ValueError("task-processor group without TPGroupID");
  // Only a prefix at position 0 is cut: "gr_slateferry_1" becomes "slateferry_1". getOutputInfo
  // compares the uncut form.
  return id->rfind("gr_", 0) == 0 ? id->substr(3) : *id;
}

std::optional<Element> getOperationSettings(const Element& operation) {
  const std::vector<Element> setups = operation.elemsOfType("DifferentProcessingSetup");
  // The first setup decides even when it has no settings of its own; the operation's settings are
  // not used as a fallback then.
  return (setups.empty() ? operation : setups.front()).getElement("FOperationSettings");
}

void getImposeInfo(const std::shared_ptr<Logger>& logger, const JobRecord& job, Features& features,
                   const Element& operation, std::int64_t flow, bool stripping) {
  // A stripping plan settles the mode for every impose operation, so neither the proof split nor
  // the imposition type is read.
  if (stripping) {
    setFeature(features, "Impose_Mode_JDFStripping");
    return;
  }
  const std::optional<Element> settings = getOperationSettings(operation);
  if (!settings) return;
  const std::optional<std::string> base = settings->getAttribute_None("BasedOnParamSetName");
  if (!base) throw KeyError("FOperationSettings without BasedOnParamSetName");
  // The two proof features can come from any flow, whereas the mode below is taken from flow 1
  // alone.
  if (EndsWith(*base, "as 1up")) setFeature(features, "SplitForProof1Up");
  if (EndsWith(*base, "as 2up")) setFeature(features, "SplitForProof2Up");
  if (flow != 1) return;
  // The dereference relies on the settings test above. The type is then read without a default, so
  // settings that lack it fail the whole ticket.
  const Settings params = *Params(operation);
  const std::string type = params["impose_impositionType"].plain().str();
  if (type == "ZynaroImpose") {
    setFeature(features, "Impose_Mode_Zynaro_Impose");
  } else if (type == "Input") {
    setFeature(features, "Impose_Mode_From_Input");
  } else if (type == "Undefined") {
    setFeature(features, "Impose_Mode_Undefined");
  } else if (type == "File") {
    const std::string file = TextOf(params, "impose_fileSelected").value_or("");
    // "Layout.JDF" gives "jdf". A name of fewer than three characters is taken whole, because
    // size() - 3 would wrap; it ends up as Unknown.
    const std::string ext = LowerText(file.size() >= 3 ? file.substr(file.size() - 3) : file);
    setFeature(features, ext == "jtf"   ? "Impose_Mode_From_File_PJTF"
                         : ext == "jdf" ? "Impose_Mode_From_File_JDF"
                                        : "Impose_Mode_From_File_Unknown");
  } else if (type == "Impose") {
    setFeature(features, "Impose_Mode_Plait");
  } else {
    // The job's own features are not replaced until the ticket is finished, so the warning shows a
    // copy that carries what has been collected so far.
    JobRecord shown = job;
    shown.features = features;
    logger->warning("Unknown impositon mode " + type + " (" + shown.repr() + ")");
  }
}

void getGenericPressInfo(Features& features, const Element& operation) {
  const std::optional<Settings> params = Params(operation);
  if (!params) return;
  if (IsTrue(params->get("ApplyInkSaving", FluidValue()))) setFeature(features, "ApplyInkSave");
  if (IsTrue(params->get("pp_CreateJDF", FluidValue()))) {
    // The cut setting matters only while pp_CreateJDF is true. An absent one equals neither text
    // and adds nothing.
    const std::optional<std::string> cut = TextOf(*params, "pp_CutBlocks");
    if (cut == "Per Page") setFeature(features, "JDFFinishingPerPage");
    if (cut == "Per Foldsheet") setFeature(features, "JDFFinishingPerFoldsheet");
  }
}

void getOutputInfo(Features& features, const Element& operation) {
  // A missing attribute compares unequal to the text, so such an operation is skipped like one of
  // another group.
  if (operation.getAttribute_None("FTPGroupRef") != "gr_slateferry_1") return;
  const std::optional<Settings> params = Params(operation);
  if (params && params->get("output_Output_SlateFerryMode", FluidValue()).plain() == Value(1))
    setFeature(features, "SlateFerryDQS");
}

void getDFPInfo(Features& features, const Element& operation) {
  const std::optional<Settings> params = Params(operation);
  if (!params) return;
  // Read without a default, unlike the press parameters: settings that lack either name raise and
  // fail the ticket.
  if (IsTrue((*params)["screen2_p4p_PipForPip"])) setFeature(features, "Pip4Pip");
  if (IsTrue((*params)["screen2_do_DigitalOverlay"])) setFeature(features, "DigitalOverlay");
}

void getScreenInfo(Features& features, const Element& operation) {
  try {
    const std::optional<Settings> params = Params(operation);
    if (!params) return;
    // Screen_all wins when both groups are present. With neither, the lookup raises and the
    // handler below ends the reader quietly.
    const FluidValue group = (*params)[params->contains("Screen_all") ? "Screen_all" : "Screen_images"];
    const Settings* screens = group.get<Settings>();
    if (screens == nullptr) throw TypeError("the screen parameters are not a group");
    if (!screens->contains("Screen_fixed")) return;
    const FluidValue fixedValue = (*screens)["Screen_fixed"];
    const Settings* fixed = fixedValue.get<Settings>();
    if (fixed == nullptr) throw TypeError("Screen_fixed is not a group");
    // Type "AM" with frequency "150" gives "screentype AM ,F150". Storing is the last step, so a
    // failure in any read before it leaves the features untouched.
    setFeature(features, "screentype " + (*fixed)["ScreenType"].plain().str() + " ,F" +
                             (*fixed)["Frequency"].plain().str());
  } catch (const std::exception&) {
    // The screen settings are optional detail: a group that does not read adds nothing.
  }
}

void AddJobTicketInfo(const std::shared_ptr<Logger>& logger, JobRecord& job, std::string_view ticket,
                      TemplateCounts& templates) {
  // Everything is read before anything is stored, so a ticket that fails changes nothing.
  auto jd = ZynJobDescription::ZynJobDescription::FromData(ticket);
  const Element& root = jd.xml();
  Features features;

  const std::vector<Element> groups = jd.getTPGroups();
  if (groups.empty()) throw KeyError("the job ticket has no FlowDescription/FTPGroupList/FTPGroup");
  for (const Element& group : groups) setFeature(features, GetTPGroupDN(group));

  if (InfoFlag(job, "ArchivingError") != 0) setFeature(features, "ArchivingError");
  if (InfoFlag(job, "SelfService") != 0) setFeature(features, "SelfService");
  if (InfoFlag(job, "Tolvik") != 0) setFeature(features, "Tolvik");

  const std::optional<Element> administration = root.getElement("Administration");
  if (!administration) throw KeyError("the job ticket has no Administration");
  if (const std::optional<Element> jdf = administration->getElement("JDFInfo")) {
    setFeature(features, "JDF Based");
    // Either value stays "Unknown" when any level of the description is missing, so a job with
    // JDFInfo still gets exactly one agent feature.
    std::string agent = "Unknown", version = "Unknown";
    if (const std::optional<Element> data = jdf->getElement("FLUIDDataDescription")) {
      if (const std::optional<Element> list = data->getElement("ParamTupleList")) {
        const Settings params(*list);
        agent = TextOf(params, "JDF_AGENTNAME").value_or("Unknown");
        version = TextOf(params, "JDF_AGENTVERSION").value_or("Unknown");
      }
    }
    setFeature(features, "JDFAgent " + agent + "; version " + version);
  }

  const std::optional<Element> jobInfo = administration->getElement("JobInfo");
  if (!jobInfo) throw KeyError("the job ticket has no Administration/JobInfo");
  // Kept apart from 0: an absent or empty attribute leaves plan unset, which skips the proof line
  // test and raises further down, while a plan of 0 is valid and has no bits set. A plan of 4104
  // (4096 + 8) means both stripping and a proof line.
  std::optional<std::int64_t> plan;
  if (!jobInfo->getAttribute_None("PlanPropertiesFlag").value_or("").empty())
    plan = jobInfo->getInteger("@PlanPropertiesFlag", 0);
  if (plan && (*plan & kPLANPROPERTY_HASPROOFLINE) != 0) {
    setFeature(features, "HasProofline");
    if (InfoFlag(job, "Tolvik") == 0) setFeature(features, "Flex");
  }

  std::string source = "Unknown";
  std::optional<std::string> templateName;
  if (const std::optional<Element> src = root.getElement("JobDescriptionSource")) {
    source = src->getAttribute_None("Category").value_or("Unknown");
    // Set for the Template category alone, so jobs from other sources do not reach the template
    // counts at the end.
    if (source == "Template") templateName = src->getAttribute_None("Name").value_or("");
  }
  setFeature(features, "JobSource " + source);

  if (!plan) throw KeyError("the job ticket's Administration/JobInfo has no PlanPropertiesFlag");
  const bool stripping = (*plan & PLANPROPERTIES_JDF_STRIPPING) != 0;

  if (const std::optional<Element> product = jd.findProduct()) {
    if (const std::optional<Element> parts = product->getElement("Parts"))
      if (PartsWithPageRange(*parts) > 1) setFeature(features, "Multipart");
    if (const std::optional<Element> sets = product->getElement("ProductionSets"))
      if (sets->elemsOfType("ProductionSet").size() > 1) setFeature(features, "Different Processing");
  }

  // Each end node of the graph counts as one flow. The number is stored even when it is 0, but
  // then no operation is read.
  const std::size_t ends = jd.getGraph().getEndNodes().size();
  setValue(features, kFlowCountValue, static_cast<std::int64_t>(ends));
  if (ends > 0) {
    for (const ZynJobDescription::ZynFOperation* op : jd.getOperations()) {
      // The index is worked out before the kind is looked at, so a malformed ID fails the ticket
      // even on an operation that no reader handles.
      const std::int64_t flow = FlowIndex(op->FOperationID());
      const std::string& kind = op->OperationID();
      const Element& e = op->element();
      // The press reader sees flow 1 only; the impose reader gets the index and decides itself;
      // the output and screening readers run for all flows.
      if (kind == "impose" || kind == "rasterimpose")
        getImposeInfo(logger, job, features, e, flow, stripping);
      else if (kind == "print" && flow == 1)
        getGenericPressInfo(features, e);
      else if (kind == "output")
        getOutputInfo(features, e);
      else if (kind == "screen2")
        getDFPInfo(features, e);
      else if (kind == "screen")
        getScreenInfo(features, e);
    }
  }

  // Nothing after this line reads the ticket. The template is counted last, so a ticket that
  // raised earlier is not counted.
  job.features = std::move(features);
  if (templateName) ++templates[*templateName];
}

}  // namespace zyn::diag
