// The workflow definition vocabularies (actions, operations, task-processor classes and
// groups, task descriptions): defaults written, members reordered, foreign children held
// by their class's name, and conversions of whole documents.
#include <gtest/gtest.h>

#include "../codec/codec_records.h"
#include "schema_test_support.h"
#include "schemas/tnac/tnac_Classes.h"
#include "schemas/tnop/tnop_Classes.h"
#include "schemas/tpcl/tpcl_Classes.h"
#include "schemas/tpgr/tpgr_Classes.h"
#include "schemas/ttd/ttd_Classes.h"

using namespace schema_test;

namespace {

// Fixture for the tests below. They build elements by qualified name with E and Root and then cast
// the result to concrete classes with static_cast, which checks nothing at run time, so the casts
// are valid as long as the name has been registered with its class.
class Workflow : public ::testing::Test {
 protected:
  // The test framework makes a new fixture for each test, so this runs again before every one of
  // them and a single test can be run alone. RegisterAll therefore has to tolerate being called
  // many times in one process.
  void SetUp() override { RegisterAll(); }
};

// Every class in registration order, vocabulary by vocabulary.
const char* const kWorkflowClasses[] = {
    "tnac:Action", "tnac:Host",
    "tnop:Operation", "tnop:Connector", "tnop:DefaultUI", "tnop:ConnectorData",
    "tnop:ConnectorRestriction", "tnop:In", "tnop:Out", "tnop:ConnectorRestrictionList",
    "tpcl:TaskProcClass", "tpcl:PRCategory", "tpcl:PRCategoryList", "tpcl:JMFResourceList",
    "tpcl:GroupID", "tpcl:ResourceSharingGroup", "tpcl:VersionInfo", "tpcl:ThirdPartyVersionInfo",
    "tpgr:TPGroup", "tpgr:OperationMember", "tpgr:OperationFlow", "tpgr:OperationFlowEdge",
    "tpgr:OperationOverride", "tpgr:OperationOverrideList", "tpgr:ThreadID",
    "tpgr:ActionNotAllowed", "tpgr:ActionNotAllowedList", "tpgr:ConnectorList",
    "tpgr:RequiredOperationParams", "tpgr:RequiredOperationParam", "tpgr:ConnectionRestrictions",
    "tpgr:AllowedConnection",
    "ttd:TaskDescription", "ttd:JobContents", "ttd:TaskOperationList", "ttd:TaskOperation",
    "ttd:TaskOpWunList", "ttd:TaskOpWun", "ttd:InputWunList", "ttd:OutputWunList",
    "ttd:TpWunResource", "ttd:WunID", "ttd:OperationFlow", "ttd:OperationFlowEdge"};

}  // namespace

// Checks the name tables: which names have to coincide, which have to differ, and how names that
// are awkward in C++ map to XML text.
TEST_F(Workflow, EveryNameHasItsOwnClass) {
  // By vocabulary the count is 2 + 8 + 8 + 14 + 12 = 44. A class added to the table needs this
  // number changed, and also its own piece, at the same position, in the expected text of
  // EmptyElementsOfEveryClass.
  ASSERT_EQ(std::size(kWorkflowClasses), 44u);
  ExpectOwnClasses(kWorkflowClasses);
  // Names shared between classes are one qualified name.
  EXPECT_EQ(tpcl_VersionInfo::Attr_CheckSum(), tpcl_ThirdPartyVersionInfo::Attr_CheckSum());
  EXPECT_EQ(tpgr_TPGroup::Attr_TPGroupType(), tpgr_AllowedConnection::Attr_TPGroupType());
  // An element and an attribute with the same local name in the same namespace compare equal. A
  // name alone therefore does not tell which of the two is meant; the place where it is used does.
  EXPECT_EQ(tpgr_ThreadID::ClassName(), tpgr_ThreadID::Attr_ThreadID());
  EXPECT_EQ(tnop_Connector::Attr_ConnectorData(), tnop_ConnectorData::ClassName());
  // The local name OperationFlow exists in two namespaces. The names must stay distinct, because
  // TaskDescriptionScramble puts both elements under one parent and expects them to be treated
  // differently.
  EXPECT_NE(tpgr_OperationFlow::ClassName(), ttd_OperationFlow::ClassName());
  // The underscore trails in the C++ name and leads in the XML name. Text that is read or written
  // has to use the XML spelling, _Operator.
  EXPECT_EQ(ttd_JobContents::Attr_Operator_(), Q("ttd:_Operator"));
  // A C++ identifier cannot begin with a digit, so the accessor carries the attribute's name in
  // front. The value itself is the bare token.
  EXPECT_EQ(tnop_Connector::ConnectorData_1Bit().value.Text(), "1Bit");
  // Tokens keep their exact letter case: this one is all lower case, while the next one starts
  // with a capital.
  EXPECT_EQ(tpgr_ActionNotAllowed::ActionName_waitforresults().value.Text(), "waitforresults");
  EXPECT_EQ(tpgr_ActionNotAllowed::ActionName_Unknown().value.Text(), "Unknown");
  // The namespaces carry their schema files.
  for (auto [ns, uri] : {std::pair{tnac_NameSpace(), u"actions.xsd"},
                         {tnop_NameSpace(), u"operation.xsd"},
                         {tpcl_NameSpace(), u"taskprocclass.xsd"},
                         {tpgr_NameSpace(), u"tpgroup.xsd"},
                         {ttd_NameSpace(), u"taskdescription.xsd"}}) {
    EXPECT_EQ(ns->uri.IsEqual(XMLPD_URI(TN_URL::Parse(uri))), true) << ns->prefix.Text();
  }
}

// Writes one attribute-less, childless element of every class and compares the joined text, which
// pins down both the defaults and the tag form of each class.
TEST_F(Workflow, EmptyElementsOfEveryClass) {
  std::string out;
  // The pieces are joined in table order, so the expected text has to follow the same order.
  // Whether an element without children gets a start and an end tag or one closed tag depends on
  // its class: tnop:Operation takes the first form, tnac:Host the second.
  for (const char* name : kWorkflowClasses) out += Xml(*Root(E(name)));
  const std::string expected =
      Open("tnac:Action",
           " ActionOrder=\"0\" JobTypeCompatibilityFlags=\"255\""
           " PublicationTypeCompatibilityFlags=\"255\" DNTranslationID=\"0\"") +
      Empty("tnac:Host") +
      Open("tnop:Operation") + Empty("tnop:Connector") + Open("tnop:DefaultUI") +
      Empty("tnop:ConnectorData") + Open("tnop:ConnectorRestriction") + Open("tnop:In") +
      Open("tnop:Out") + Open("tnop:ConnectorRestrictionList") +
      Open("tpcl:TaskProcClass",
           " ConcurrentTasks=\"0\" ProgressUpdateInterval=\"0\" Teaser=\"false\" TPOrder=\"0\""
           " PublicationTypeCompatibilityFlags=\"255\" JobTypeCompatibilityFlags=\"255\"") +
      Open("tpcl:PRCategory", " ShowLevel=\"5\"") + Open("tpcl:PRCategoryList") +
      Open("tpcl:JMFResourceList") + Empty("tpcl:GroupID") + Empty("tpcl:ResourceSharingGroup") +
      Empty("tpcl:VersionInfo") + Empty("tpcl:ThirdPartyVersionInfo") +
      Open("tpgr:TPGroup",
           " TPOrder=\"0\" JobTypeCompatibilityFlags=\"255\""
           " PublicationTypeCompatibilityFlags=\"255\"") +
      Empty("tpgr:OperationMember", " XPos=\"0\" YPos=\"0\"") + Open("tpgr:OperationFlow") +
      Empty("tpgr:OperationFlowEdge", " LeftX=\"0\" LeftY=\"0\" RightX=\"0\" RightY=\"0\"") +
      Open("tpgr:OperationOverride") + Open("tpgr:OperationOverrideList") +
      Empty("tpgr:ThreadID") + Empty("tpgr:ActionNotAllowed") + Open("tpgr:ActionNotAllowedList") +
      Open("tpgr:ConnectorList") + Open("tpgr:RequiredOperationParams") +
      Empty("tpgr:RequiredOperationParam") + Open("tpgr:ConnectionRestrictions") +
      Empty("tpgr:AllowedConnection") +
      Open("ttd:TaskDescription", " TaskID=\"0\"") + Open("ttd:JobContents") +
      Open("ttd:TaskOperationList") + Open("ttd:TaskOperation") + Open("ttd:TaskOpWunList") +
      Open("ttd:TaskOpWun") + Open("ttd:InputWunList") + Open("ttd:OutputWunList") +
      Open("ttd:TpWunResource", " Page=\"0\"") + Empty("ttd:WunID") + Open("ttd:OperationFlow") +
      Empty("ttd:OperationFlowEdge");
  // One comparison covers all classes, so a default that appears, disappears or changes its place
  // in any of them shows up here as a difference in the text.
  EXPECT_EQ(out, expected);

  // The empty task-processor class: six written, ten listed, the check fails.
  auto tpc = Root(E("tpcl:TaskProcClass"));
  // The four names that are listed without being written are the two icons and the two type
  // attributes. They come first because the list follows the class's own attribute order, the same
  // order the writer uses.
  EXPECT_EQ(Names(*tpc),
            (std::vector<std::string>{"tpcl:IconNormal", "tpcl:IconGlow", "tpcl:TPType",
                                      "tpcl:TPSubType", "tpcl:ConcurrentTasks",
                                      "tpcl:ProgressUpdateInterval", "tpcl:Teaser", "tpcl:TPOrder",
                                      "tpcl:PublicationTypeCompatibilityFlags",
                                      "tpcl:JobTypeCompatibilityFlags"}));
  EXPECT_TRUE(CheckFails(*tpc));
  EXPECT_TRUE(CheckFails(*Root(E("tpgr:TPGroup"))));
  // Defaults alone do not satisfy the check. ActionScramble has the passing counterpart: an action
  // that is given its icon, type and display name.
  EXPECT_TRUE(CheckFails(*Root(E("tnac:Action"))));
  // Nothing required: the bare elements pass.
  for (const char* name : {"tnop:ConnectorData", "ttd:TaskOpWun", "ttd:WunID", "tpgr:OperationFlow",
                           "tpcl:PRCategoryList", "tnop:ConnectorRestriction"})
    EXPECT_FALSE(CheckFails(*Root(E(name)))) << name;
}

// Feeds an action its members in the wrong order, with a stray attribute, a repeated single child
// and a child from another vocabulary, then checks what is kept and where it is written.
TEST_F(Workflow, ActionScramble) {
  // Two descriptions are given but the class has room for one. The later one wins: the first holds
  // a data description, the second is empty, and the empty one is written. Hosts form a list, so
  // both survive although another element stands between them.
  auto action = Root(E("tnac:Action",
                       {{u"DisplayName", u"Hold"},
                        {u"JobTypeCompatibilityFlags", u"3"},
                        {u"ActionType", u"Weird"},
                        {u"Stray", u"s"},
                        {u"ActionIcon", u"http://h/a.png"}},
                       {E("fluid:FLUIDDescription", {}, {E("fluid:FLUIDDataDescription")}),
                        E("tnac:Host", {{u"HostType", u"Page"}}), E("tnop:Operation"),
                        E("tnac:Host", {{u"HostType", u"Sheet"}}),
                        E("fluid:FLUIDDescription")}));
  // Known attributes come out in class order with defaults filled in, and the stray one follows
  // them. Children are grouped in the same manner: hosts, then the description, then the unknown
  // operation, though it stood before the second host in the input.
  EXPECT_EQ(Xml(*action),
            "<tnac:Action ActionIcon=\"http://h/a.png\" ActionType=\"Weird\" DisplayName=\"Hold\""
            " ActionOrder=\"0\" JobTypeCompatibilityFlags=\"3\""
            " PublicationTypeCompatibilityFlags=\"255\" DNTranslationID=\"0\" Stray=\"s\">\n"
            "<tnac:Host HostType=\"Page\"/>\n"
            "<tnac:Host HostType=\"Sheet\"/>\n"
            "<fluid:FLUIDDescription>\n"
            "</fluid:FLUIDDescription>\n"
            "<tnop:Operation>\n"
            "</tnop:Operation>\n"
            "</tnac:Action>\n");
  auto& typed = static_cast<tnac_Action&>(*action);
  EXPECT_EQ(typed.hosts.size(), 2u);
  // The index counts unknown children alone, so 0 is the operation even though two hosts and a
  // description precede it in the written text. Being unknown to the action does not cost the
  // element its own class.
  EXPECT_EQ(typed.UnknownChild(0)->xboGetClassName(), tnop_Operation::ClassName());
  // The description that replaced the earlier one must point back to the action that now holds it.
  EXPECT_EQ(typed.description->Parent(), action.get());
  // The type Weird is accepted as it stands, so the check does not limit this attribute to a fixed
  // set of words. The nested operation carries no attributes at all and, held as unknown, does not
  // make the action fail either.
  EXPECT_FALSE(CheckFails(*action));
}

// Covers a class whose children nest several levels deep, where the same element, tnop:Connector,
// is a list item in one parent, a single child in another and a foreigner in a third.
TEST_F(Workflow, OperationScramble) {
  // The operation keeps both of its connectors, but tnop:In holds one, so of PS and Font the later
  // Font remains. The false and 0 given as attributes are real values and have to be written; they
  // must not be taken for absent ones.
  auto op = Root(E(
      "tnop:Operation",
      {{u"Faceless", u"false"}, {u"OperationID", u"op"}, {u"DisplayProperties", u"0"}},
      {E("ver:Version"),
       E("tnop:ConnectorRestrictionList", {},
         {E("tnop:ConnectorRestriction", {},
            {E("tnop:Out", {}, {E("tnop:Connector", {{u"ConnectorType", u"Out"}})}),
             E("tnop:Connector", {{u"ConnectorData", u"PDF"}}),
             E("tnop:In", {}, {E("tnop:Connector", {{u"ConnectorData", u"PS"}}),
                               E("tnop:Connector", {{u"ConnectorData", u"Font"}})})})}),
       E("tnop:Connector", {{u"ConnectorData", u"Film"}}, {E("tnop:ConnectorData")}),
       E("tnop:DefaultUI", {{u"DefaultUISignature", u"sig"}}),
       E("tnop:Connector", {{u"ConnectorData", u"Odd"}, {u"ConnectorType", u"In"}})}));
  // Inside the restriction, In and Out change places relative to the input, because typed children
  // follow class order. The connector that belongs to neither comes after both.
  EXPECT_EQ(Xml(*op),
            "<tnop:Operation OperationID=\"op\" Faceless=\"false\" DisplayProperties=\"0\">\n"
            "<tnop:Connector ConnectorData=\"Film\">\n"
            "<tnop:ConnectorData/>\n"
            "</tnop:Connector>\n"
            "<tnop:Connector ConnectorData=\"Odd\" ConnectorType=\"In\"/>\n"
            "<tnop:DefaultUI DefaultUISignature=\"sig\">\n"
            "</tnop:DefaultUI>\n"
            "<tnop:ConnectorRestrictionList>\n"
            "<tnop:ConnectorRestriction>\n"
            "<tnop:In>\n"
            "<tnop:Connector ConnectorData=\"Font\"/>\n"
            "</tnop:In>\n"
            "<tnop:Out>\n"
            "<tnop:Connector ConnectorType=\"Out\"/>\n"
            "</tnop:Out>\n"
            "<tnop:Connector ConnectorData=\"PDF\"/>\n"
            "</tnop:ConnectorRestriction>\n"
            "</tnop:ConnectorRestrictionList>\n"
            "<ver:Version Major=\"0\" Minor=\"0\" Build=\"0\" Patch=\"0\"/>\n"
            "</tnop:Operation>\n");
  // The stray connector stays a connector, held as unknown.
  auto& list = static_cast<tnop_ConnectorRestrictionList&>(*static_cast<tnop_Operation&>(*op).restrictions);
  // The casts and the at call depend on the text comparison above having found the list and its
  // restriction. With an empty vector, at throws and the test fails instead of reading past the
  // end.
  auto& restriction = static_cast<tnop_ConnectorRestriction&>(*list.restrictions.at(0));
  // A fatal assertion, since the next line takes the first unknown child and needs it to exist.
  ASSERT_EQ(restriction.UnknownChildCount(), 1u);
  EXPECT_EQ(restriction.UnknownChild(0)->xboGetClassName(), tnop_Connector::ClassName());
  // Child indexes run over typed children first and unknown ones after them: In is 0, Out is 1 and
  // the stray connector is 2, whatever the order in the document was.
  EXPECT_EQ(restriction.xboGetChild(0)->Name(), tnop_In::ClassName());
  EXPECT_EQ(restriction.xboGetChild(1)->Name(), tnop_Out::ClassName());
  // With three children the last valid index is 2, so 3 is the first one past the end. It yields
  // null and is not an error.
  EXPECT_EQ(restriction.xboGetChild(3), nullptr);
}

// Mixes up members between a task-processor class and its category list: names that are valid in
// one of them are put where the other does not know them.
TEST_F(Workflow, TaskProcClassScramble) {
  // PRCategoryID belongs to tpcl:PRCategory, and tpcl:GroupID to the outer class. Put in the wrong
  // element, both are kept as unknown members. The two version infos compete for one place, so the
  // second replaces the first, while the two group ids are list items and both stay.
  auto tpc = Root(E(
      "tpcl:TaskProcClass",
      {{u"JobTypeCompatibilityFlags", u"1"},
       {u"PRCategoryID", u"misplaced"},
       {u"RemoteDevice", u"false"},
       {u"TPType", u"Unknown"},
       {u"DynamicCapabilities", u"Sometimes"},
       {u"UniqueGroupName", u"true"}},
      {E("ver:Version"), E("tpcl:GroupID", {{u"TPGroupID", u"g1"}}),
       E("tpcl:PRCategoryList", {},
         {E("tpgr:ThreadID"), E("tpcl:ResourceSharingGroup", {{u"ResourceSharingGroupName", u"r1"}}),
          E("tpcl:PRCategory", {{u"PRCategoryID", u"c"}}, {E("fluid:ParamTupleList")}),
          E("tpcl:GroupID"),
          E("tpcl:ResourceSharingGroup", {{u"ResourceSharingGroupName", u"r2"}})}),
       E("tpcl:VersionInfo", {{u"DisplayName", u"first"}}),
       E("tpcl:VersionInfo", {{u"DisplayName", u"second"}}),
       E("tpcl:GroupID", {{u"TPGroupID", u"g2"}}), E("tpcl:Stray")}));
  // In the category list the category moves ahead of the sharing groups, which keep their order
  // r1, r2. The two unknown children follow in document order, ThreadID before GroupID. ShowLevel
  // appears with its default because the nested category is completed like any top-level element.
  EXPECT_EQ(Xml(*tpc),
            "<tpcl:TaskProcClass UniqueGroupName=\"true\" TPType=\"Unknown\" ConcurrentTasks=\"0\""
            " ProgressUpdateInterval=\"0\" Teaser=\"false\" RemoteDevice=\"false\""
            " DynamicCapabilities=\"Sometimes\" TPOrder=\"0\""
            " PublicationTypeCompatibilityFlags=\"255\" JobTypeCompatibilityFlags=\"1\""
            " PRCategoryID=\"misplaced\">\n"
            "<tpcl:PRCategoryList>\n"
            "<tpcl:PRCategory PRCategoryID=\"c\" ShowLevel=\"5\">\n"
            "<fluid:ParamTupleList>\n"
            "</fluid:ParamTupleList>\n"
            "</tpcl:PRCategory>\n"
            "<tpcl:ResourceSharingGroup ResourceSharingGroupName=\"r1\"/>\n"
            "<tpcl:ResourceSharingGroup ResourceSharingGroupName=\"r2\"/>\n"
            "<tpgr:ThreadID/>\n"
            "<tpcl:GroupID/>\n"
            "</tpcl:PRCategoryList>\n"
            "<tpcl:GroupID TPGroupID=\"g1\"/>\n"
            "<tpcl:GroupID TPGroupID=\"g2\"/>\n"
            "<tpcl:VersionInfo DisplayName=\"second\"/>\n"
            "<ver:Version Major=\"0\" Minor=\"0\" Build=\"0\" Patch=\"0\"/>\n"
            "<tpcl:Stray/>\n"
            "</tpcl:TaskProcClass>\n");
  // An element of the namespace without a class is generic.
  auto& typed = static_cast<tpcl_TaskProcClass&>(*tpc);
  // Index 0 is the stray element. The ver:Version written just before it is thus a typed child of
  // this class, not one of the unknown ones.
  EXPECT_EQ(typed.UnknownChild(0)->xboGetClassName(), TN_XMLBasedObject_DOM::ClassName());
}

// Does the same for a group, the class with the widest set of child lists, with thread ids
// scattered between other children and edges mixed with members inside the flow.
TEST_F(Workflow, GroupScramble) {
  // The member with id lost stands directly under the group, although members belong inside
  // tpgr:OperationFlow. In the connector list it is tnop:ConnectorData that is out of place, and
  // in the required parameters the disallowed action.
  auto group = Root(E(
      "tpgr:TPGroup", {{u"TPType", u"Plate"}, {u"GroupID", u"G"}},
      {E("tpgr:ThreadID", {{u"ThreadID", u"t1"}}), E("tpgr:ActionNotAllowedList"),
       E("tpgr:OperationMember", {{u"OperationID", u"lost"}}),
       E("tpgr:ThreadID", {{u"ThreadID", u"t2"}}),
       E("tpgr:OperationOverrideList", {},
         {E("tpgr:OperationOverride", {{u"OperationID", u"o"}},
            {E("tpgr:ConnectorList", {},
               {E("tnop:ConnectorData"), E("tnop:Connector", {{u"ConnectorType", u"In"}})}),
             E("fluid:FLUIDDescription")})}),
       E("tpgr:OperationFlow", {{u"Layout", u"grid"}},
         {E("tpgr:OperationFlowEdge", {{u"LeftOperationID", u"a"}, {u"RightOperationID", u"b"}}),
          E("tpgr:OperationMember", {{u"OperationID", u"a"}, {u"XPos", u"10"}}),
          E("tpgr:OperationFlowEdge", {{u"RightX", u"4"}}),
          E("tpgr:OperationMember", {{u"OperationID", u"b"}})}),
       E("tpgr:ConnectionRestrictions", {},
         {E("tpgr:AllowedConnection", {{u"ConnectionType", u"Out"}, {u"TPGroupType", u"x"}})}),
       E("tpgr:RequiredOperationParams", {}, {E("tpgr:ActionNotAllowed", {{u"ActionName", u"notify"}})}),
       E("tpgr:ThreadID", {{u"ThreadID", u"t3"}})}));
  // The three thread ids are gathered into one run but keep their order t1, t2, t3. In the flow,
  // both members precede both edges. The second edge was given RightX alone: its other coordinates
  // are written as 0, while its operation ids, having no default, are left out.
  EXPECT_EQ(Xml(*group),
            "<tpgr:TPGroup GroupID=\"G\" TPType=\"Plate\" TPOrder=\"0\""
            " JobTypeCompatibilityFlags=\"255\" PublicationTypeCompatibilityFlags=\"255\">\n"
            "<tpgr:OperationFlow Layout=\"grid\">\n"
            "<tpgr:OperationMember OperationID=\"a\" XPos=\"10\" YPos=\"0\"/>\n"
            "<tpgr:OperationMember OperationID=\"b\" XPos=\"0\" YPos=\"0\"/>\n"
            "<tpgr:OperationFlowEdge LeftOperationID=\"a\" RightOperationID=\"b\" LeftX=\"0\""
            " LeftY=\"0\" RightX=\"0\" RightY=\"0\"/>\n"
            "<tpgr:OperationFlowEdge LeftX=\"0\" LeftY=\"0\" RightX=\"4\" RightY=\"0\"/>\n"
            "</tpgr:OperationFlow>\n"
            "<tpgr:OperationOverrideList>\n"
            "<tpgr:OperationOverride OperationID=\"o\">\n"
            "<fluid:FLUIDDescription>\n"
            "</fluid:FLUIDDescription>\n"
            "<tpgr:ConnectorList>\n"
            "<tnop:Connector ConnectorType=\"In\"/>\n"
            "<tnop:ConnectorData/>\n"
            "</tpgr:ConnectorList>\n"
            "</tpgr:OperationOverride>\n"
            "</tpgr:OperationOverrideList>\n"
            "<tpgr:ThreadID ThreadID=\"t1\"/>\n"
            "<tpgr:ThreadID ThreadID=\"t2\"/>\n"
            "<tpgr:ThreadID ThreadID=\"t3\"/>\n"
            "<tpgr:ActionNotAllowedList>\n"
            "</tpgr:ActionNotAllowedList>\n"
            "<tpgr:RequiredOperationParams>\n"
            "<tpgr:ActionNotAllowed ActionName=\"notify\"/>\n"
            "</tpgr:RequiredOperationParams>\n"
            "<tpgr:ConnectionRestrictions>\n"
            "<tpgr:AllowedConnection TPGroupType=\"x\" ConnectionType=\"Out\"/>\n"
            "</tpgr:ConnectionRestrictions>\n"
            "<tpgr:OperationMember OperationID=\"lost\" XPos=\"0\" YPos=\"0\"/>\n"
            "</tpgr:TPGroup>\n");
  auto& typed = static_cast<tpgr_TPGroup&>(*group);
  // The misplaced member was still built as its own class, which is why its XPos and YPos defaults
  // appear in the text above.
  EXPECT_EQ(typed.UnknownChild(0)->xboGetClassName(), tpgr_OperationMember::ClassName());
  // The misplaced action is not checked by the list that holds it.
  auto params = Root(E("tpgr:RequiredOperationParams", {}, {E("tpgr:ActionNotAllowed")}));
  EXPECT_FALSE(CheckFails(*params));
}

// Goes through the deepest of the vocabularies, from the description down to the resources of a
// single wun, with something out of place at several levels.
TEST_F(Workflow, TaskDescriptionScramble) {
  // Both operation flows are children of the same element here. The ttd one fills the typed place;
  // the tpgr one, alike in local name only, is held as unknown and therefore ends up last.
  auto task = Root(E(
      "ttd:TaskDescription", {{u"IsChannel", u"false"}},
      {E("ttd:OperationFlow", {},
         {E("ttd:OperationFlowEdge", {{u"RightOperationID", u"2"}, {u"LeftOperationID", u"1"}})}),
       E("tpgr:OperationFlow"),
       E("ttd:TaskOperationList", {},
         {E("ttd:TaskOperation", {{u"OpID", u"1"}, {u"OpName", u"n"}},
            {E("fluid:FLUIDDataDescription"),
             E("ttd:TaskOpWunList", {},
               {E("ttd:TaskOpWun", {},
                  {E("ttd:WunID", {{u"wunIndex", u"0"}}),
                   E("ttd:TpWunResource", {{u"ResID", u"lost"}}),
                   E("ttd:OutputWunList", {}, {E("ttd:TpWunResource", {{u"Key", u"k"}})}),
                   E("ttd:InputWunList", {},
                     {E("ttd:TaskOperation"),
                      E("ttd:TpWunResource", {{u"Page", u"3"}}, {E("fluid:FLUIDDataDescription")})})})})})}),
       E("ttd:JobContents", {{u"_Operator", u"op"}, {u"JobID", u"J"}, {u"JobName", u""}})}));
  // The input list shows the rule in small: the resource was given after the foreign task
  // operation but is written before it. Data descriptions also gain their own default, Locked, at
  // whatever depth they sit.
  EXPECT_EQ(Xml(*task),
            "<ttd:TaskDescription TaskID=\"0\" IsChannel=\"false\">\n"
            "<ttd:JobContents JobID=\"J\" _Operator=\"op\">\n"
            "</ttd:JobContents>\n"
            "<ttd:TaskOperationList>\n"
            "<ttd:TaskOperation OpName=\"n\" OpID=\"1\">\n"
            "<ttd:TaskOpWunList>\n"
            "<ttd:TaskOpWun>\n"
            "<ttd:InputWunList>\n"
            "<ttd:TpWunResource Page=\"3\">\n"
            "<fluid:FLUIDDataDescription Locked=\"true\">\n"
            "</fluid:FLUIDDataDescription>\n"
            "</ttd:TpWunResource>\n"
            "<ttd:TaskOperation>\n"
            "</ttd:TaskOperation>\n"
            "</ttd:InputWunList>\n"
            "<ttd:OutputWunList>\n"
            "<ttd:TpWunResource Key=\"k\" Page=\"0\">\n"
            "</ttd:TpWunResource>\n"
            "</ttd:OutputWunList>\n"
            "<ttd:WunID wunIndex=\"0\"/>\n"
            "<ttd:TpWunResource ResID=\"lost\" Page=\"0\">\n"
            "</ttd:TpWunResource>\n"
            "</ttd:TaskOpWun>\n"
            "</ttd:TaskOpWunList>\n"
            "<fluid:FLUIDDataDescription Locked=\"true\">\n"
            "</fluid:FLUIDDataDescription>\n"
            "</ttd:TaskOperation>\n"
            "</ttd:TaskOperationList>\n"
            "<ttd:OperationFlow>\n"
            "<ttd:OperationFlowEdge LeftOperationID=\"1\" RightOperationID=\"2\"/>\n"
            "</ttd:OperationFlow>\n"
            "<tpgr:OperationFlow>\n"
            "</tpgr:OperationFlow>\n"
            "</ttd:TaskDescription>\n");
  auto& typed = static_cast<ttd_TaskDescription&>(*task);
  EXPECT_EQ(typed.UnknownChild(0)->xboGetClassName(), tpgr_OperationFlow::ClassName());
  auto& job = static_cast<ttd_JobContents&>(*typed.job);
  // The value is reached through the C++ member name with the trailing underscore, although it was
  // set through the XML name with the leading one.
  EXPECT_EQ(job.Operator_.value, u"op");
  EXPECT_EQ(Names(job), (std::vector<std::string>{"ttd:JobID", "ttd:_Operator"}));
  // The wun with a misplaced resource counts it after its typed children.
  const TN_XMLBasedObject* wun =
      task->xboGetChild(1)->xboGetChild(0)->xboGetChild(0)->xboGetChild(0);
  // The path above takes child 1 of the task, the operation list after the job contents, and then
  // child 0 three times: operation, wun list, wun. The four children are the input list, the
  // output list, the wun id and the stray resource. The assertion is fatal because index 3 is read
  // next.
  ASSERT_EQ(wun->xboGetChildCount(), 4u);
  // The stray resource has the class that the input and output lists hold. It is its position
  // directly under the wun that makes it unknown, not its type.
  EXPECT_EQ(wun->xboGetChild(3)->xboGetClassName(), ttd_TpWunResource::ClassName());
  // Empty required tokens below fail the whole description.
  EXPECT_TRUE(CheckFails(*task));
}

// Separates three questions about an attribute: is it listed, is it written, and does the check
// accept the element. The answers can differ for the same attribute.
TEST_F(Workflow, Presence) {
  // A required wide string given empty: listed, not written, the check fails.
  auto group = Root(E("tpgr:TPGroup", {{u"GroupName", u""}, {u"GroupIcon", u""}, {u"HRZXOptions", u"0"}}));
  // The names are copied into a vector first, since find needs both iterators from the same
  // container. Membership is what matters here, so the complete list is not spelled out.
  std::vector<std::string> names = Names(*group);
  EXPECT_NE(std::find(names.begin(), names.end(), "tpgr:GroupName"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "tpgr:HRZXOptions"), names.end());
  EXPECT_EQ(Xml(*group),
            "<tpgr:TPGroup GroupIcon=\"file:///\" HRZXOptions=\"0\" TPOrder=\"0\""
            " JobTypeCompatibilityFlags=\"255\" PublicationTypeCompatibilityFlags=\"255\">\n"
            "</tpgr:TPGroup>\n");
  EXPECT_TRUE(CheckFails(*group));
  // Removed by a null value; an inline one stays.
  const XMLPD_Base* none = nullptr;
  // Setting an optional number to null takes it away altogether: the lookup below returns null and
  // the name is gone from the text, which is different from setting it to 0.
  EXPECT_TRUE(group->xboSetAttribute(tpgr_TPGroup::Attr_HRZXOptions(), none));
  // This call also reports success although the attribute stays in the text below. The result
  // therefore cannot be used to tell whether an attribute was really removed.
  EXPECT_TRUE(group->xboSetAttribute(tpgr_TPGroup::Attr_GroupIcon(), none));
  EXPECT_EQ(group->xboGetAttribute(tpgr_TPGroup::Attr_HRZXOptions()), nullptr);
  EXPECT_EQ(Xml(*group),
            "<tpgr:TPGroup GroupIcon=\"file:///\" TPOrder=\"0\""
            " JobTypeCompatibilityFlags=\"255\" PublicationTypeCompatibilityFlags=\"255\">\n"
            "</tpgr:TPGroup>\n");

  // One row of the table: an element without children, its attributes, the exact text it is
  // written as, and the outcome of the check.
  struct Case {
    const char* element;
    AttributeItems attributes;
    const char* xml;
    // True when the check is expected to reject the element. Rejected elements are still written,
    // so every row has a text as well.
    bool fails;
  };
  // The rows show which attributes are required. An allowed connection passes with its connection
  // type alone, so its group type is optional; an operation that has just JobCreator fails. The
  // category given ShowLevel 1 shows a set value taking the place of the default 5, and the wun
  // index 0 is written because it was given.
  const Case cases[] = {
      {"tpcl:VersionInfo",
       {{u"DisplayName", u"d"}, {u"XVersion", u"1"}, {u"YVersion", u"2"}, {u"CheckSum", u""},
        {u"EncryptionKey", u""}},
       "<tpcl:VersionInfo DisplayName=\"d\" XVersion=\"1\" YVersion=\"2\"/>\n", true},
      {"tpcl:ThirdPartyVersionInfo",
       {{u"ID", u"i"}, {u"Version", u"v"}, {u"CheckSum", u"c"}, {u"EncryptionKey", u"k"}},
       "<tpcl:ThirdPartyVersionInfo ID=\"i\" Version=\"v\" CheckSum=\"c\" EncryptionKey=\"k\"/>\n",
       false},
      {"tpgr:AllowedConnection", {{u"ConnectionType", u"In"}},
       "<tpgr:AllowedConnection ConnectionType=\"In\"/>\n", false},
      {"tpgr:AllowedConnection", {{u"ConnectionType", u""}}, "<tpgr:AllowedConnection/>\n", true},
      {"tpgr:OperationOverride", {{u"OperationID", u"o"}, {u"UIDescSignature", u""}, {u"OpIconSmall", u""}},
       "<tpgr:OperationOverride OperationID=\"o\" OpIconSmall=\"file:///\">\n</tpgr:OperationOverride>\n",
       false},
      {"tnop:Operation", {{u"JobCreator", u"false"}},
       "<tnop:Operation JobCreator=\"false\">\n</tnop:Operation>\n", true},
      {"ttd:WunID", {{u"isIndex", u"true"}, {u"wunID", u"4"}, {u"wunIndex", u"0"}},
       "<ttd:WunID isIndex=\"true\" wunID=\"4\" wunIndex=\"0\"/>\n", false},
      {"tpcl:PRCategory", {{u"PRCategoryID", u"p"}, {u"ShowLevel", u"1"}},
       "<tpcl:PRCategory PRCategoryID=\"p\" ShowLevel=\"1\">\n</tpcl:PRCategory>\n", false},
  };
  for (const Case& c : cases) {
    auto e = Root(E(c.element, c.attributes));
    EXPECT_EQ(Xml(*e), c.xml) << c.element;
    // The element name is the only label of a row in the failure message, and two rows use
    // tpgr:AllowedConnection. Their expected texts and outcomes tell them apart.
    EXPECT_EQ(CheckFails(*e), c.fails) << c.element;
  }
  auto info = Root(E("tpcl:VersionInfo", {{u"CheckSum", u""}, {u"EncryptionKey", u""}}));
  // The display name and both version numbers are listed without having been given, because
  // required attributes are listed regardless of whether they have a value.
  EXPECT_EQ(Names(*info), (std::vector<std::string>{"tpcl:DisplayName", "tpcl:XVersion",
                                                    "tpcl:YVersion", "tpcl:CheckSum"}));
}

// One unreadable attribute value is enough to reject a whole document; the converter does not drop
// the attribute and carry on.
TEST_F(Workflow, BadBooleanFailsTheConversion) {
  // Booleans are case-sensitive: TRUE is refused where true, in the otherwise identical document
  // below, is accepted.
  const std::string doc =
      "<Operation xmlns=\"operation.xsd\" OperationID=\"o\" Faceless=\"TRUE\"><Connector/></Operation>";
  std::string out;
  // The converter also takes plain XML text as input. When it fails, the output string receives
  // the error text, so callers have to look at the return value before using the output as a
  // document.
  EXPECT_FALSE(XMLConvertFromBinary(doc.data(), doc.size(), out));
  EXPECT_EQ(out, kTN_ParsingError);
  const std::string good =
      "<Operation xmlns=\"operation.xsd\" OperationID=\"o\" Faceless=\"true\"><Connector/></Operation>";
  ASSERT_TRUE(XMLConvertFromBinary(good.data(), good.size(), out));
  // The same string held the error text a moment ago, so equality also proves that the output is
  // replaced and not appended to. Written text uses CR LF line ends, a tab per level and the
  // namespace in its full file form.
  EXPECT_EQ(out, codec_test::kDecl +
                     "<Operation xmlns=\"file:///operation.xsd\" OperationID=\"o\" Faceless=\"true\">\r\n"
                     "\t<Connector/>\r\n"
                     "</Operation>\r\n");
}

// Pins down how lists are compared: the sizes must agree, and every item on the left must have an
// equal item somewhere on the right.
TEST_F(Workflow, ListsCompareWithoutOrder) {
  // Builds groups that differ in nothing but the order and repetition of their thread ids, so each
  // result below comes from the list comparison alone.
  auto group = [](std::vector<const char16_t*> threads) {
    std::vector<TN_XMLBasedObject*> kids;
    for (const char16_t* t : threads) kids.push_back(E("tpgr:ThreadID", {{u"ThreadID", t}}));
    return Root(E("tpgr:TPGroup", {}, kids));
  };
  EXPECT_TRUE(group({u"A", u"B", u"C"})->xboIsEqual(*group({u"C", u"A", u"B"})));
  // An item on the right may serve as the match for several on the left: both As find the one A,
  // and the sizes are 2 and 2. B is not looked for, because the search starts from the left side.
  EXPECT_TRUE(group({u"A", u"A"})->xboIsEqual(*group({u"A", u"B"})));
  // The same two lists with the sides exchanged: now B has no match among the two As. The
  // comparison is thus not symmetric when a list holds duplicates, and code that needs both
  // directions has to ask twice.
  EXPECT_FALSE(group({u"A", u"B"})->xboIsEqual(*group({u"A", u"A"})));
  // Here the single A does find a match, but the sizes 1 and 2 differ.
  EXPECT_FALSE(group({u"A"})->xboIsEqual(*group({u"A", u"A"})));
  const double tolerance = 0.5;
  // The tolerance is handed over by pointer and leaves the order rule as it is.
  EXPECT_TRUE(group({u"A", u"B"})->xboIsEqual(*group({u"B", u"A"}), &tolerance));

  // The two edges share their right id and differ in the left one, so matching has to look into
  // the attributes of each edge.
  auto flow = [](const char16_t* first, const char16_t* second) {
    auto edge = [](const char16_t* id) {
      return E("ttd:OperationFlowEdge", {{u"LeftOperationID", id}, {u"RightOperationID", u"r"}});
    };
    return Root(E("ttd:OperationFlow", {}, {edge(first), edge(second)}));
  };
  EXPECT_TRUE(flow(u"1", u"2")->xboIsEqual(*flow(u"2", u"1")));
  // Edge 1 is matched, edge 2 has no counterpart among 1 and 3, so one miss decides the result.
  EXPECT_FALSE(flow(u"1", u"2")->xboIsEqual(*flow(u"1", u"3")));
  // The two operation flows are different elements.
  EXPECT_FALSE(Root(E("ttd:OperationFlow"))->xboIsEqual(*Root(E("tpgr:OperationFlow"))));
}

// A clone can be given a set of class names to leave out. The test removes first a leaf that
// occurs at many depths, then the items of a list, and finally nothing.
TEST_F(Workflow, FilteredCloneOfATaskDescription) {
  // A function and not a shared pointer, because an element has one parent and each of the four
  // places needs an element of its own.
  auto data = [] { return E("fluid:FLUIDDataDescription"); };
  auto task = Root(E(
      "ttd:TaskDescription", {},
      {E("ttd:JobContents", {{u"JobID", u"j"}}, {data()}),
       E("ttd:TaskOperationList", {},
         {E("ttd:TaskOperation", {{u"OpID", u"1"}},
            {data(), E("ttd:TaskOpWunList", {},
                       {E("ttd:TaskOpWun", {},
                          {data(), E("ttd:InputWunList", {},
                                     {E("ttd:TpWunResource", {}, {data()})})})})}),
          E("ttd:TaskOperation", {{u"OpID", u"2"}})})}));
  // The names in the set are those to omit. The clone is returned as a raw pointer that the caller
  // has to own.
  std::unique_ptr<TN_XMLBasedObject> stripped(
      task->xboClone(TN_XMLQNameSet{fluid_FLUIDDataDescription::ClassName()}));
  // All four data descriptions are gone, from the job contents down to the resource. The elements
  // around them stay even where nothing is left inside, as with the job contents.
  EXPECT_EQ(Xml(*stripped),
            "<ttd:TaskDescription TaskID=\"0\">\n"
            "<ttd:JobContents JobID=\"j\">\n"
            "</ttd:JobContents>\n"
            "<ttd:TaskOperationList>\n"
            "<ttd:TaskOperation OpID=\"1\">\n"
            "<ttd:TaskOpWunList>\n"
            "<ttd:TaskOpWun>\n"
            "<ttd:InputWunList>\n"
            "<ttd:TpWunResource Page=\"0\">\n"
            "</ttd:TpWunResource>\n"
            "</ttd:InputWunList>\n"
            "</ttd:TaskOpWun>\n"
            "</ttd:TaskOpWunList>\n"
            "</ttd:TaskOperation>\n"
            "<ttd:TaskOperation OpID=\"2\">\n"
            "</ttd:TaskOperation>\n"
            "</ttd:TaskOperationList>\n"
            "</ttd:TaskDescription>\n");
  EXPECT_FALSE(stripped->xboIsEqual(*task));
  // Omitting an element omits everything below it, so the data descriptions inside the operations
  // vanish with them. The one in the job contents is not named in the set and stays.
  std::unique_ptr<TN_XMLBasedObject> noOperations(
      task->xboClone(TN_XMLQNameSet{ttd_TaskOperation::ClassName()}));
  auto& copy = static_cast<ttd_TaskDescription&>(*noOperations);
  // The list itself is not in the set, so it has to be there, empty. A missing list would be a
  // different document from one with an empty list.
  ASSERT_NE(copy.operations, nullptr);
  EXPECT_EQ(static_cast<ttd_TaskOperationList&>(*copy.operations).operations.size(), 0u);
  // Children of a copy must point to the copy. A link back to the source would dangle once the
  // source is destroyed first.
  EXPECT_EQ(copy.operations->Parent(), noOperations.get());
  ASSERT_NE(copy.job, nullptr);
  EXPECT_NE(static_cast<ttd_JobContents&>(*copy.job).data, nullptr);
  // The whole copy is equal and independent.
  std::unique_ptr<TN_XMLBasedObject> whole(task->xboClone());
  // Asked in both directions, since equality of lists depends on the side from which the search
  // starts.
  EXPECT_TRUE(whole->xboIsEqual(*task));
  EXPECT_TRUE(task->xboIsEqual(*whole));
  // Equality disregards the order of list items, so the text is compared too; it would differ if
  // the copy had rearranged them.
  EXPECT_EQ(Xml(*whole), Xml(*task));
}

// Builds a task-processor class from hand-written binary records and takes it through text and
// back, covering values that the text tests cannot express, such as one-byte numbers.
TEST_F(Workflow, TaskProcClassFromBinaryRecords) {
  using namespace codec_test;
  // Atoms are numbered in order of definition; the empty prefix is the element's namespace.
  auto attribute = [](const std::string& name, const std::string& value) {
    // Every attribute is the same two leading bytes followed by its name and its value. Both parts
    // are passed in already encoded, so either can be an atom definition or a reference.
    return "\x03\x12" + name + value;
  };
  // Strings with a zero byte need the explicit length 2, as the constructor would otherwise stop
  // at the zero. The second group id refers to atoms 11 and 12, GroupID and TPGroupID, defined
  // after Other, which is 10. Defining another atom earlier shifts these numbers, so both
  // references have to move with it.
  const std::string records =
      std::string("\x04\x12", 2) + AtomDef("xmlns") + AsciiUnicode("file:///taskprocclass.xsd") +
      "\x01\x12" + AtomDef("TaskProcClass") +                         // atom 1
      attribute(AtomDef("QueueStatistics"), std::string("\x21\x00", 2)) +  // 2, heap false
      attribute(AtomDef("UniqueGroupName"), "\x21\x01") +             // 3, heap true
      attribute(AtomDef("ConcurrentTasks"), "\x23\x07") +             // 4, one byte
      attribute(AtomDef("HRZXOptions"), "\x23\xFB") +                 // 5, heap -5
      attribute(AtomDef("TPOrder"), std::string("\x23\x00", 2)) +     // 6
      attribute(AtomDef("Teaser"), "\x21\x01") +                      // 7
      attribute(AtomDef("TPType"), AtomDef("Proc")) +                 // 8, 9
      attribute(AtomDef("Other"), "\x23\x02") +                       // 10, unknown
      "\x01\x12" + AtomDef("GroupID") + attribute(AtomDef("TPGroupID"), AtomDef("g1")) + "\x02" +
      "\x01\x12" + AtomRef(11) + attribute(AtomRef(12), AtomDef("g2")) + "\x02" + "\x02";
  // The records list the attributes out of class order; the text has them in order, with defaults
  // added for those not given. The unknown Other comes last. The byte FB is read as signed, 251 -
  // 256 = -5.
  const std::string expected =
      kDecl +
      "<TaskProcClass xmlns=\"file:///taskprocclass.xsd\" UniqueGroupName=\"true\""
      " QueueStatistics=\"false\" TPType=\"Proc\" ConcurrentTasks=\"7\""
      " ProgressUpdateInterval=\"0\" Teaser=\"true\" HRZXOptions=\"-5\" TPOrder=\"0\""
      " PublicationTypeCompatibilityFlags=\"255\" JobTypeCompatibilityFlags=\"255\" Other=\"2\">\r\n"
      "\t<GroupID TPGroupID=\"g1\"/>\r\n"
      "\t<GroupID TPGroupID=\"g2\"/>\r\n"
      "</TaskProcClass>\r\n";
  EXPECT_EQ(Convert(Plain(records)), expected);
  // Compression wraps the same records, so the resulting text must not depend on it.
  EXPECT_EQ(Convert(Compressed(records)), expected);
  // Text to binary and back gives the same text again.
  std::string binary;
  ASSERT_TRUE(XMLConvertToBinary(expected.data(), expected.size(), binary));
  EXPECT_EQ(Convert(binary), expected);
  std::string again;
  // Convert runs twice here, once for the pointer and once for the length. The two belong together
  // because equal input gives equal text, and both temporaries live until the end of the full
  // expression.
  ASSERT_TRUE(XMLConvertToBinary(Convert(binary).data(), Convert(binary).size(), again));
  // After one pass through text the binary form is stable. It is compared with the converter's own
  // earlier output, not with the hand-written records, which may encode the same content
  // differently.
  EXPECT_EQ(again, binary);
}

TEST_F(Workflow, TypedElementsNestedAsUnknownChildrenToTheDepthBound) {
  // Hosts hold nothing typed, so every inner host is an unknown child of the outer one:
  // comparison, copy, writing and deletion go through typed elements at every level.
  auto nested = [](uint32_t depth, const char* bottom) {
    std::string xml = "<Action xmlns=\"actions.xsd\">";
    for (uint32_t i = 2; i < depth; ++i) xml += "<Host HostType=\"Flat\">";
    xml += std::string("<Host HostType=\"") + bottom + "\"/>";
    for (uint32_t i = 2; i < depth; ++i) xml += "</Host>";
    return xml + "</Action>";
  };
  // Exactly the limit, which the reader still has to accept.
  const std::string doc = nested(kXMLMaxDepth, "Page");
  codec_test::Tree a = codec_test::Parse(doc);
  codec_test::Tree b = codec_test::Parse(doc);
  // Differs from the first document in the innermost host alone, so the comparison has to descend
  // through every level to find it.
  codec_test::Tree c = codec_test::Parse(nested(kXMLMaxDepth, "Sheet"));
  // A tree is null when parsing fails, and everything after this line dereferences them.
  ASSERT_TRUE(a && b && c);
  const double tolerance = 0.001;
  EXPECT_TRUE(a->xboIsEqual(*b));
  EXPECT_TRUE(a->xboIsEqual(*b, &tolerance));
  EXPECT_FALSE(a->xboIsEqual(*c));
  EXPECT_FALSE(c->xboIsEqual(*a, &tolerance));
  std::unique_ptr<TN_XMLBasedObject> copy(a->xboClone());
  EXPECT_TRUE(copy->xboIsEqual(*a));
  // No element of this name occurs in the tree, so nothing is dropped. The point is to run the
  // filtering way of copying over the full depth and get an equal tree.
  std::unique_ptr<TN_XMLBasedObject> filtered(a->xboClone(TN_XMLQNameSet{fluid_FLUIDDescription::ClassName()}));
  EXPECT_TRUE(filtered->xboIsEqual(*a));
  std::string binary;
  ASSERT_TRUE(XMLConvertToBinary(doc.data(), doc.size(), binary));
  // The same parse function reads the binary form and the text, so the two trees can be compared
  // directly.
  codec_test::Tree back = codec_test::Parse(binary);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->xboIsEqual(*a));
  // One level more is refused by the reader.
  const std::string deeper = nested(kXMLMaxDepth + 1, "Page");
  std::string out;
  EXPECT_FALSE(XMLConvertFromBinary(deeper.data(), deeper.size(), out));
}
