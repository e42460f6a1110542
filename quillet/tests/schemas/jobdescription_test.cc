// The job description vocabulary: every class's empty element, the member order that
// decides the written order, values held when present, list comparison, and whole
// documents through the module's entry points (text and binary built record by record).
#include <gtest/gtest.h>

#include <algorithm>

#include "module_test_support.h"
#include "runtime/Calendar.h"
#include "runtime/Timezone.h"
#include "schema_test_support.h"
#include "schemas/CPROD/CPROD_Classes.h"
#include "schemas/RMD/RMD_Classes.h"
#include "schemas/tnjd/tnjd_Classes.h"

using namespace schema_test;

namespace {

// Fixture shared by the tests below. Registration has to come before any element is built from a
// name such as "tnjd:Options", because the tests look classes up by their qualified name and then
// cast to the concrete type.
class JobDescription : public ::testing::Test {
 protected:
  // googletest runs this before every test, so in a single process both calls are repeated once
  // per test and have to tolerate the repetition.
  void SetUp() override {
    RegisterAll();
    initQuillet();
  }
};

// Every class in registration order.
const char* const kJobDescriptionClasses[] = {
    "tnjd:Modifier", "tnjd:ModifierList", "tnjd:FOperationSettings", "tnjd:FOperation",
    "tnjd:GridPosition", "tnjd:FTPGroup", "tnjd:FTPGroupList", "tnjd:FlowEdge",
    "tnjd:FlowEdgeList", "tnjd:FlowDescription", "tnjd:JobInfo", "tnjd:JobDescription",
    "tnjd:FActionList", "tnjd:FAction", "tnjd:FOperationList", "tnjd:FOperationRef",
    "tnjd:ThreadID", "tnjd:WunList", "tnjd:Wun", "tnjd:WunResourceList", "tnjd:WunResource",
    "tnjd:WunSettings", "tnjd:WunResourceSettings", "tnjd:Administration",
    "tnjd:JobDescriptionSource", "tnjd:JDFInfo", "tnjd:GangingInfos", "tnjd:GangingInfo",
    "tnjd:Company", "tnjd:Options", "tnjd:Milestones", "tnjd:PostJobAction",
    "tnjd:InputChannels", "tnjd:IntermediateResults", "tnjd:Notifications", "tnjd:JobFinished",
    "tnjd:InputAvailable", "tnjd:ProcessSettings", "tnjd:AutomaticDelete", "tnjd:KeepAtLeast",
    "tnjd:DiskSpaceLowDelete", "tnjd:Archive", "tnjd:FAssociated",
    "tnjd:AssociatedFOperationSettings", "tnjd:BaseParameterSet", "tnjd:DerivedParameterSet",
    "tnjd:Revisions", "tnjd:DerivedParameterSetList", "tnjd:Version", "tnjd:Policies",
    "tnjd:ErrorHandling", "tnjd:MetaData", "tnjd:NotificationSpecList", "tnjd:NotificationSpec",
    "tnjd:NotificationButtons", "tnjd:NotificationReceivers", "tnjd:InputWunResourceIDList",
    "tnjd:OutputWunResourceIDList", "tnjd:WunResourceID", "tnjd:DifferentProcessingSetup",
    "tnjd:EditHistory", "tnjd:EditActionInfo", "tnjd:JDFUpdate", "tnjd:ValidationRules",
    "tnjd:VersioningSetup", "tnjd:Collaborators", "tnjd:Collaborator", "tnjd:PortalInfo",
    "tnjd:ExtraSettings"};

// `text` with the prefix declarations of its first start tag sorted.
std::string SortedDeclarations(const std::string& text) {
  // The XML declaration stands at the very beginning of the text with no newline before it, so the
  // first "\n<" is the root's start tag. When nothing is found, start is npos and the following
  // search from npos also gives npos. That is why both results can be checked together afterwards,
  // and why text without such a tag, a "failed: ..." message for example, comes back unchanged.
  const size_t start = text.find("\n<");
  const size_t end = text.find('>', start);
  if (start == std::string::npos || end == std::string::npos) return text;
  // Two piles: the prefix declarations, which get sorted, and everything else, which keeps its
  // order. The first entry of words is "<" with the element name.
  std::vector<std::string> words, declarations;
  std::string word;
  // The loop includes the position of the closing '>' so that the last word is flushed too;
  // stopping one earlier would lose the final attribute. Words are cut at spaces, so a value
  // containing a space falls into several words, which are joined again in the same order below.
  for (size_t i = start + 1; i <= end; ++i) {
    if (text[i] == ' ' || i == end) {
      (word.rfind("xmlns:", 0) == 0 ? declarations : words).push_back(word);
      word.clear();
    } else {
      word += text[i];
    }
  }
  // Plain byte order, in which upper case sorts before lower case. The golden text of the
  // whole-document test therefore lists CPROD, RMD, fluid, ver, and a new prefix has to be placed
  // there by the same rule.
  std::sort(declarations.begin(), declarations.end());
  // The default declaration xmlns="..." has no colon after xmlns, so it sits in words[1] and stays
  // directly behind the element name. For example, <r xmlns="u" xmlns:b="2" xmlns:a="1" k="v">
  // becomes <r xmlns="u" xmlns:a="1" xmlns:b="2" k="v">.
  std::string tag = words.size() > 1 ? words[0] + " " + words[1] : words[0];
  for (const std::string& d : declarations) tag += " " + d;
  for (size_t i = 2; i < words.size(); ++i) tag += " " + words[i];
  // The head up to and including the newline and the tail from '>' on are copied untouched, so
  // differences in the order of ordinary attributes or anywhere after the root tag still show up
  // in a comparison.
  return text.substr(0, start + 1) + tag + text.substr(end);
}

}  // namespace

// Checks the vocabulary's names: one class per name, the spelling of attribute names, the text of
// enumeration values, and which classes answer to a base's name.
TEST_F(JobDescription, EveryNameHasItsOwnClass) {
  // Guards the table itself: a class added to the vocabulary needs an entry there, this count
  // raised, and its empty form inserted at the same position in the next test.
  ASSERT_EQ(std::size(kJobDescriptionClasses), 69u);
  ExpectOwnClasses(kJobDescriptionClasses);
  EXPECT_TRUE(tnjd_NameSpace()->uri.IsEqual(XMLPD_URI(TN_URL::Parse(u"jobdescription.xsd"))));
  // An element and its attribute share one qualified name; equal names of two classes too.
  EXPECT_EQ(tnjd_ThreadID::ClassName(), tnjd_ThreadID::Attr_ThreadID());
  // A qualified name consists of namespace and local name and does not record whether it names an
  // element or an attribute, so code that receives one has to know from the context which of the
  // two is meant.
  EXPECT_EQ(tnjd_Archive::ClassName(), tnjd_Archive::Attr_Archive());
  EXPECT_EQ(tnjd_WunResourceID::ClassName(), tnjd_WunResource::Attr_WunResourceID());
  EXPECT_EQ(tnjd_EditActionInfo::Attr_Date(), tnjd_JobFinished::Attr_Date());
  // private is a C++ keyword, so the accessor carries a trailing underscore while the name in the
  // document has a leading one. The two spellings must not be confused when searching for uses.
  EXPECT_EQ(tnjd_Collaborator::Attr_private_(), Q("tnjd:_private"));
  // This spelling and those of EmailAdress and IsReccuringJob are the names in the documents
  // themselves. Correcting them in the code would make existing documents' attributes
  // unrecognised.
  EXPECT_EQ(tnjd_NotificationSpec::Attr_short_discription(), Q("tnjd:short_discription"));
  EXPECT_EQ(tnjd_Notifications::Attr_EmailAdress(), Q("tnjd:EmailAdress"));
  EXPECT_EQ(tnjd_JobInfo::Attr_IsReccuringJob(), Q("tnjd:IsReccuringJob"));
  EXPECT_EQ(tnjd_Collaborator::Type_Customer().value.Text(), "Customer");
  EXPECT_EQ(tnjd_JDFUpdate::JDFUpdatePolicy_Unknown().value.Text(), "Unknown");
  EXPECT_EQ(tnjd_JobDescription::JobDescSubtype_Pip4Pip().value.Text(), "Pip4Pip");
  // The derived settings answer their base's name; the base answers only its own.
  auto base = Root(E("tnjd:BaseParameterSet"));
  // The list of derived parameter sets counts as a kind of associated settings as well, which is
  // what lets it occupy the same single member of an operation in the later tests.
  auto list = Root(E("tnjd:DerivedParameterSetList"));
  EXPECT_TRUE(base->xboIsA(tnjd_AssociatedFOperationSettings::ClassName()));
  EXPECT_TRUE(list->xboIsA(tnjd_AssociatedFOperationSettings::ClassName()));
  EXPECT_FALSE(Root(E("tnjd:AssociatedFOperationSettings"))->xboIsA(tnjd_BaseParameterSet::ClassName()));
}

// Builds each class with no attributes and no children, which shows the attributes that have an
// initial value and whether the class is written as a start and end tag or as one closed tag.
TEST_F(JobDescription, EmptyElementsOfEveryClass) {
  std::string out;
  // The texts are joined in table order, so the expected string below must list the classes in
  // exactly that order. A mismatch is reported as one long string difference.
  for (const char* name : kJobDescriptionClasses) out += Xml(*Root(E(name)));
  // Open stands for a start tag and an end tag on separate lines, Empty for a single closed tag.
  // The second argument is the exact attribute text, so attribute order matters here too. The
  // initial values are not all zero or false: ProductionSetID begins at -1 in DerivedParameterSet
  // but at 0 in DifferentProcessingSetup, and the two flags of PortalInfo begin as true.
  const std::string expected =
      Open("tnjd:Modifier") + Open("tnjd:ModifierList") +
      Open("tnjd:FOperationSettings", " Custom=\"false\" FollowPressKeyWords=\"false\"") +
      Open("tnjd:FOperation", " FOperationEnabled=\"false\"") +
      Empty("tnjd:GridPosition", " XPos=\"0\" YPos=\"0\"") + Open("tnjd:FTPGroup") +
      Open("tnjd:FTPGroupList") + Empty("tnjd:FlowEdge") + Open("tnjd:FlowEdgeList") +
      Open("tnjd:FlowDescription") +
      Empty("tnjd:JobInfo", " PlanPropertiesFlag=\"0\" PublishLevel=\"Publish\" IsReccuringJob=\"false\"") +
      Open("tnjd:JobDescription") + Open("tnjd:FActionList") + Open("tnjd:FAction") +
      Open("tnjd:FOperationList") + Empty("tnjd:FOperationRef", " XPos=\"0\" YPos=\"0\"") +
      Empty("tnjd:ThreadID") + Open("tnjd:WunList") + Open("tnjd:Wun") +
      Open("tnjd:WunResourceList") + Open("tnjd:WunResource") + Open("tnjd:WunSettings") +
      Open("tnjd:WunResourceSettings") + Open("tnjd:Administration", " TolvikAccount=\"false\"") +
      Empty("tnjd:JobDescriptionSource") + Open("tnjd:JDFInfo") + Open("tnjd:GangingInfos") +
      Empty("tnjd:GangingInfo") + Open("tnjd:Company") +
      Open("tnjd:Options", " MarkFinishedWhen=\"AllFlowsFinish\"") + Open("tnjd:Milestones") +
      Open("tnjd:PostJobAction", " Delete=\"false\" DeleteAmount=\"0\" NotifyOperator=\"false\"") +
      Empty("tnjd:InputChannels", " Deactivate=\"false\"") +
      Open("tnjd:IntermediateResults", " KeepAllResults=\"false\"") +
      Empty("tnjd:Notifications", " Email=\"false\"") +
      Empty("tnjd:JobFinished", " Checked=\"false\" Notify=\"false\" NoticeAmount=\"0\"") +
      Empty("tnjd:InputAvailable", " Checked=\"false\" Notify=\"false\" NoticeAmount=\"0\"") +
      Empty("tnjd:ProcessSettings", " EnforcePlanSettings=\"false\"") +
      Empty("tnjd:AutomaticDelete", " AutoDelete=\"false\" AutoDeleteAmount=\"0\"") +
      Empty("tnjd:KeepAtLeast", " Keep=\"false\" KeepAmount=\"0\"") +
      Empty("tnjd:DiskSpaceLowDelete", " LowDelete=\"false\"") +
      Empty("tnjd:Archive",
            " Archive=\"false\" Results=\"false\" ImpositionResources=\"false\" PreflightActions=\"false\"") +
      Empty("tnjd:FAssociated") + Empty("tnjd:AssociatedFOperationSettings") +
      Empty("tnjd:BaseParameterSet") + Empty("tnjd:DerivedParameterSet", " ProductionSetID=\"-1\"") +
      Empty("tnjd:Revisions",
            " KeepAllRevisions=\"false\" KeepSomeRevisions=\"false\" nrOfRevisions=\"0\"") +
      Open("tnjd:DerivedParameterSetList") + Open("tnjd:Version") + Empty("tnjd:Policies") +
      Empty("tnjd:ErrorHandling") + Open("tnjd:MetaData") + Open("tnjd:NotificationSpecList") +
      Open("tnjd:NotificationSpec") + Empty("tnjd:NotificationButtons") +
      Empty("tnjd:NotificationReceivers") + Open("tnjd:InputWunResourceIDList") +
      Open("tnjd:OutputWunResourceIDList") + Empty("tnjd:WunResourceID") +
      Open("tnjd:DifferentProcessingSetup", " ProductionSetID=\"0\"") + Open("tnjd:EditHistory") +
      Empty("tnjd:EditActionInfo") + Empty("tnjd:JDFUpdate") + Open("tnjd:ValidationRules") +
      Open("tnjd:VersioningSetup") + Open("tnjd:Collaborators") +
      Open("tnjd:Collaborator",
           " Type=\"Customer\" Enabled=\"false\" Rights=\"0\" CSR=\"0\" Default=\"false\" _private=\"0\"") +
      Open("tnjd:PortalInfo", " UseDefaultCollaborators=\"true\" UploadersCanPlaceFiles=\"true\"") +
      Open("tnjd:ExtraSettings");
  EXPECT_EQ(out, expected);

  // The empty root: its three required names listed, none written, the check fails.
  auto root = Root(E("tnjd:JobDescription"));
  // Names reports required attributes even while they have no value, so its result is not the list
  // of what will be written. Optional attributes without a value, such as JobHold, are missing
  // from it.
  EXPECT_EQ(Names(*root), (std::vector<std::string>{"tnjd:JobDescType", "tnjd:JobID",
                                                    "tnjd:PublicationType"}));
  EXPECT_TRUE(CheckFails(*root));
  // Supplying exactly the three names listed above is enough to make the check pass; no child
  // element is required.
  auto done = Root(E("tnjd:JobDescription",
                     {{u"JobDescType", u"JTOther"}, {u"JobID", u"j"}, {u"PublicationType", u"p"}}));
  EXPECT_FALSE(CheckFails(*done));
  // Given values win over the initial ones.
  auto collaborator = Root(E("tnjd:Collaborator", {{u"Type", u"Printer"}, {u"_private", u"3"}}));
  EXPECT_EQ(AttributeText(*collaborator, tnjd_Collaborator::Attr_Type()), "Printer");
  EXPECT_EQ(AttributeText(*collaborator, tnjd_Collaborator::Attr_private_()), "3");
  // Giving one attribute leaves the initial value of its neighbour alone: the second flag still
  // reads true.
  auto portal = Root(E("tnjd:PortalInfo", {{u"UseDefaultCollaborators", u"false"}}));
  EXPECT_EQ(AttributeText(*portal, tnjd_PortalInfo::Attr_UseDefaultCollaborators()), "false");
  EXPECT_EQ(AttributeText(*portal, tnjd_PortalInfo::Attr_UploadersCanPlaceFiles()), "true");
}

// Covers where children end up: typed children are held in members and written in member order,
// repeated ones keep their relative order, and children the holder has no member for follow after
// the typed ones.
TEST_F(JobDescription, ChildrenGoInMemberOrder) {
  // The two product children come right after the administration, whatever their order.
  auto root = Root(E("tnjd:JobDescription", {},
                     {E("tnjd:Options"), E("CPROD:Product"), E("tnjd:Administration"),
                      E("CPROD:Products"), E("tnjd:JobDescriptionSource")}));
  // The input order was Options, Product, Administration, Products, source. Products comes out
  // ahead of Product although it was given later, so the position follows the member and not the
  // arrival.
  EXPECT_EQ(ChildNames(*root),
            (std::vector<std::string>{"tnjd:Administration", "CPROD:Products", "CPROD:Product",
                                      "tnjd:Options", "tnjd:JobDescriptionSource"}));
  // The static cast is valid because the root was created under the name tnjd:JobDescription. The
  // dynamic cast then shows that the child from the other vocabulary was built as its own class
  // and stored in the typed member.
  auto& typed = static_cast<tnjd_JobDescription&>(*root);
  EXPECT_NE(dynamic_cast<CPROD_Product*>(typed.product.get()), nullptr);

  // A group's references stand between its action list and its thread.
  auto ref = [](const char16_t* id) { return E("tnjd:FOperationRef", {{u"FOperationID", id}}); };
  auto group = Root(E("tnjd:FTPGroup", {},
                      {E("tnjd:ThreadID", {{u"ThreadID", u"t"}}), ref(u"a"),
                       E("tnjd:GridPosition", {{u"XPos", u"2"}}), ref(u"b")}));
  // The position element was given third and is written first, with YPos filled from its initial
  // value 0. The references a and b share one list member, so they keep their order to each other
  // while moving as a block ahead of the thread.
  EXPECT_EQ(Xml(*group),
            "<tnjd:FTPGroup>\n"
            "<tnjd:GridPosition XPos=\"2\" YPos=\"0\"/>\n"
            "<tnjd:FOperationRef FOperationID=\"a\" XPos=\"0\" YPos=\"0\"/>\n"
            "<tnjd:FOperationRef FOperationID=\"b\" XPos=\"0\" YPos=\"0\"/>\n"
            "<tnjd:ThreadID ThreadID=\"t\"/>\n"
            "</tnjd:FTPGroup>\n");

  // Different processing setups are written after the operation's other children.
  auto operation = Root(E("tnjd:FOperation", {},
                          {E("tnjd:DifferentProcessingSetup", {{u"TPGroupID", u"g"}}),
                           E("tnjd:NotificationSpecList"), E("tnjd:FOperationSettings")}));
  // All three children arrive in the reverse of the written order, so none of the positions can be
  // right by accident of the input.
  EXPECT_EQ(ChildNames(*operation),
            (std::vector<std::string>{"tnjd:FOperationSettings", "tnjd:NotificationSpecList",
                                      "tnjd:DifferentProcessingSetup"}));

  // A notification's buttons, receivers, then its parameter description.
  auto spec = Root(E("tnjd:NotificationSpec", {},
                     {E("fluid:FLUIDDescription"), E("tnjd:NotificationReceivers"),
                      E("tnjd:NotificationButtons")}));
  // The parameter description comes from another namespace and still has a fixed place as a typed
  // member; it is not treated as a foreign child.
  EXPECT_EQ(ChildNames(*spec),
            (std::vector<std::string>{"tnjd:NotificationButtons", "tnjd:NotificationReceivers",
                                      "fluid:FLUIDDescription"}));

  // Elements in the wrong holder stay unrecognised, with their own class, after the typed ones.
  struct Misplaced {
    const char* holder;
    const char* child;
    // A reference to the class descriptor itself, since the comparison below is by address and a
    // copy would not match.
    const TN_SchemaClass& childClass;
  };
  // Each pair looks plausible but has no matching member: an action belongs inside an action list,
  // a derived set inside its list, and the Version member expects the element of that name from
  // the other namespace, not a nested one of its own.
  const Misplaced cases[] = {
      {"tnjd:FTPGroup", "tnjd:FAction", tnjd_FAction::Class()},
      {"tnjd:FOperation", "tnjd:DerivedParameterSet", tnjd_DerivedParameterSet::Class()},
      {"tnjd:Version", "tnjd:Version", tnjd_Version::Class()},
      {"tnjd:FOperation", "tnjd:FAssociated", tnjd_FAssociated::Class()},
  };
  for (const Misplaced& c : cases) {
    auto holder = Root(E(c.holder, {}, {E(c.child)}));
    // The child must be kept and not dropped. The assertion also stops the test before child 0 is
    // requested from a holder without children.
    ASSERT_EQ(holder->xboGetChildCount(), 1u) << c.holder;
    const auto* child = dynamic_cast<const TN_SchemaObject*>(holder->xboGetChild(0));
    ASSERT_NE(child, nullptr) << c.child;
    // Not being recognised by the holder does not turn the child into a generic element: it keeps
    // the class registered for its name.
    EXPECT_EQ(&child->SchemaClass(), &c.childClass) << c.child;
  }
  // The action is given first and still follows the thread, because the thread has a member and
  // the action has none here.
  auto misplacedAction = Root(E("tnjd:FTPGroup", {}, {E("tnjd:FAction"), E("tnjd:ThreadID")}));
  EXPECT_EQ(ChildNames(*misplacedAction),
            (std::vector<std::string>{"tnjd:ThreadID", "tnjd:FAction"}));
  // No action list is created around the stray action, so code that walks actionList does not meet
  // it.
  EXPECT_EQ(static_cast<tnjd_FTPGroup&>(*misplacedAction).actionList.get(), nullptr);

  // The associated-settings member takes all three kinds; the last one wins.
  for (const char* holder : {"tnjd:FOperation", "tnjd:DifferentProcessingSetup"}) {
    // The three elements have different names but compete for one member, so each arrival
    // displaces the one before. Only the list, given last, is left.
    auto e = Root(E(holder, {},
                    {E("tnjd:BaseParameterSet", {{u"FOperationID", u"x"}}),
                     E("tnjd:AssociatedFOperationSettings"), E("tnjd:DerivedParameterSetList")}));
    EXPECT_EQ(ChildNames(*e), (std::vector<std::string>{"tnjd:DerivedParameterSetList"})) << holder;
  }
  // The reverse case: the list comes first and is displaced by the plain set. Together with the
  // loop above it shows that arrival decides and not the kind.
  auto kept = Root(E("tnjd:FOperation", {}, {E("tnjd:DerivedParameterSetList"),
                                              E("tnjd:BaseParameterSet", {{u"FOperationID", u"x"}})}));
  EXPECT_EQ(Xml(*kept),
            "<tnjd:FOperation FOperationEnabled=\"false\">\n"
            "<tnjd:BaseParameterSet FOperationID=\"x\"/>\n"
            "</tnjd:FOperation>\n");
}

// Separates three states of an attribute: absent, present with a value, and present but empty. It
// shows for each what is listed, what is written and whether the check passes.
TEST_F(JobDescription, ValuesHeldWhenPresent) {
  // JobHold "false" is written and makes the root unequal to one without it.
  auto held = Root(E("tnjd:JobDescription", {{u"JobHold", u"false"}, {u"JS_Build", u"4"},
                                              {u"JS_Major", u"1"}}));
  // The false value is written because it was given. JobHold has no initial value, so an element
  // without it writes nothing. JS_Build was given before JS_Major and is written after it.
  EXPECT_EQ(Xml(*held),
            "<tnjd:JobDescription JobHold=\"false\" JS_Major=\"1\" JS_Build=\"4\">\n"
            "</tnjd:JobDescription>\n");
  auto without = Root(E("tnjd:JobDescription", {{u"JS_Build", u"4"}, {u"JS_Major", u"1"}}));
  // Equality is asked in both directions because each side runs its own comparison. A difference
  // in presence has to be noticed from the side that has the value and from the side that lacks
  // it.
  EXPECT_FALSE(held->xboIsEqual(*without));
  EXPECT_FALSE(without->xboIsEqual(*held));
  EXPECT_EQ(AttributeText(*without, tnjd_JobDescription::Attr_JobHold()), "<absent>");

  // Weight: absent, set from text and written after RightOpID, removed by a null value.
  auto edge = Root(E("tnjd:FlowEdge", {{u"LeftOpID", u"l"}}));
  // RightOpID is listed although it was not given, because it is required; the optional Weight is
  // not listed until it has a value.
  EXPECT_EQ(Names(*edge), (std::vector<std::string>{"tnjd:LeftOpID", "tnjd:RightOpID"}));
  EXPECT_EQ(edge->xboGetAttribute(tnjd_FlowEdge::Attr_Weight()), nullptr);
  // The missing RightOpID is the cause. It stays missing through the steps below, which is why it
  // appears in Names but in neither of the written forms.
  EXPECT_TRUE(CheckFails(*edge));
  // The text form of the setter converts the characters to the attribute's value and returns true
  // when that succeeds.
  EXPECT_TRUE(edge->xboSetAttribute(tnjd_FlowEdge::Attr_Weight(), u"12"));
  EXPECT_EQ(Names(*edge),
            (std::vector<std::string>{"tnjd:LeftOpID", "tnjd:RightOpID", "tnjd:Weight"}));
  EXPECT_EQ(Xml(*edge), "<tnjd:FlowEdge LeftOpID=\"l\" Weight=\"12\"/>\n");
  // The pointer is given a type so that the call picks the overload taking a value object; the
  // previous call used the one taking text.
  const XMLPD_Base* none = nullptr;
  // Removing a value also counts as success. Afterwards the attribute is in the same state as
  // before it was set: no value object and nothing written.
  EXPECT_TRUE(edge->xboSetAttribute(tnjd_FlowEdge::Attr_Weight(), none));
  EXPECT_EQ(edge->xboGetAttribute(tnjd_FlowEdge::Attr_Weight()), nullptr);
  EXPECT_EQ(Xml(*edge), "<tnjd:FlowEdge LeftOpID=\"l\"/>\n");

  // An initial value given empty: listed, not written, the check fails.
  auto options = Root(E("tnjd:Options", {{u"MarkFinishedWhen", u""}}));
  EXPECT_EQ(Names(*options), (std::vector<std::string>{"tnjd:MarkFinishedWhen"}));
  EXPECT_EQ(Xml(*options), Open("tnjd:Options"));
  EXPECT_TRUE(CheckFails(*options));
  // The contrast: without the attribute the initial value stands and the check passes.
  EXPECT_FALSE(CheckFails(*Root(E("tnjd:Options"))));

  // One row gives an element, its attributes in the order they are set, the exact text expected,
  // and whether the check must fail.
  struct Case {
    const char* element;
    AttributeItems attributes;
    const char* xml;
    bool fails;
  };
  // The rows cover required attributes, written order and unusual values. ModifierList fails only
  // while AutoDeleteTime is missing. An empty NotificationButton is not written and still passes,
  // unlike the empty MarkFinishedWhen above. The unlisted subtype Elsewhere is kept as text, and
  // that row fails in any case because JobID and PublicationType are absent. In the rows for
  // FOperation and WunResource the attributes are set out of order, and WunResourceID, set first,
  // is written last.
  const Case cases[] = {
      {"tnjd:ModifierList", {}, "<tnjd:ModifierList>\n</tnjd:ModifierList>\n", true},
      {"tnjd:ModifierList", {{u"AutoDeleteTime", u"ResultCreated"}},
       "<tnjd:ModifierList AutoDeleteTime=\"ResultCreated\">\n</tnjd:ModifierList>\n", false},
      {"tnjd:NotificationSpec", {}, "<tnjd:NotificationSpec>\n</tnjd:NotificationSpec>\n", false},
      {"tnjd:NotificationButtons", {{u"NotificationButton", u""}}, "<tnjd:NotificationButtons/>\n",
       false},
      {"tnjd:FOperation",
       {{u"OperationPinned", u"3"}, {u"FTPGroupRef", u"g"}, {u"FOperationID", u"f"},
        {u"OperationID", u"o"}, {u"OperationVersion", u"1"}},
       "<tnjd:FOperation FOperationEnabled=\"false\" OperationID=\"o\" OperationVersion=\"1\""
       " FOperationID=\"f\" FTPGroupRef=\"g\" OperationPinned=\"3\">\n</tnjd:FOperation>\n",
       false},
      {"tnjd:EditActionInfo", {{u"Operator", u"op"}}, "<tnjd:EditActionInfo Operator=\"op\"/>\n",
       true},
      {"tnjd:JobDescriptionSource", {{u"Category", u"c"}, {u"Name", u"n"}},
       "<tnjd:JobDescriptionSource Category=\"c\" Name=\"n\"/>\n", true},
      {"tnjd:JobDescription", {{u"JobDescSubtype", u"Elsewhere"}, {u"JobDescType", u"JTNone"}},
       "<tnjd:JobDescription JobDescType=\"JTNone\" JobDescSubtype=\"Elsewhere\">\n"
       "</tnjd:JobDescription>\n",
       true},
      {"tnjd:WunResource",
       {{u"WunResourceID", u"9"}, {u"WunResourceType", u"InputResource"},
        {u"WunResourceKey", u"k"}, {u"WunResourceOwnerOperation", u"o"}},
       "<tnjd:WunResource WunResourceType=\"InputResource\" WunResourceKey=\"k\""
       " WunResourceOwnerOperation=\"o\" WunResourceID=\"9\">\n</tnjd:WunResource>\n",
       false},
  };
  for (const Case& c : cases) {
    // A row yields both results from the same object, so the failing elements are shown to be
    // writable too: a failed check does not prevent output.
    auto e = Root(E(c.element, c.attributes));
    EXPECT_EQ(Xml(*e), c.xml) << c.element;
    EXPECT_EQ(CheckFails(*e), c.fails) << c.element;
  }
  // The check goes down to the typed children.
  auto flow = Root(E("tnjd:FlowDescription", {}, {E("tnjd:ModifierList")}));
  EXPECT_TRUE(CheckFails(*flow));
}

// Fixes what equality means: list members compare without regard to order, element names count
// even when the content is the same, and the comparison of a base kind with a derived one depends
// on which side asks.
TEST_F(JobDescription, ListsAndKindsCompare) {
  // Builds an input list holding one WunResourceID element for each text. Duplicates are kept,
  // because the cases below depend on them.
  auto ids = [](std::vector<const char16_t*> values) {
    std::vector<TN_XMLBasedObject*> kids;
    for (const char16_t* v : values) kids.push_back(E("tnjd:WunResourceID", {{u"WunResourceID", v}}));
    return Root(E("tnjd:InputWunResourceIDList", {}, kids));
  };
  // Order does not matter but multiplicity does: both lists hold one 1 and two 3s. The same pair
  // is compared again with the sides exchanged.
  EXPECT_TRUE(ids({u"3", u"1", u"3"})->xboIsEqual(*ids({u"1", u"3", u"3"})));
  EXPECT_TRUE(ids({u"1", u"3", u"3"})->xboIsEqual(*ids({u"3", u"1", u"3"})));
  // Every entry on the left has a partner on the right, so a test of containment alone would
  // accept this pair. The extra 3 has to make them unequal.
  EXPECT_FALSE(ids({u"1", u"3"})->xboIsEqual(*ids({u"1", u"3", u"3"})));
  // Here the lengths agree and one entry has no partner.
  EXPECT_FALSE(ids({u"1", u"2"})->xboIsEqual(*ids({u"1", u"3"})));

  // Equal text in two different elements.
  auto buttons = Root(E("tnjd:NotificationButtons", {{u"NotificationButton", u"OK"}}));
  auto receivers = Root(E("tnjd:NotificationReceivers", {{u"NotificationReceiver", u"OK"}}));
  // The attribute text is OK on both sides, so only the element and attribute names can tell them
  // apart.
  EXPECT_FALSE(buttons->xboIsEqual(*receivers));
  EXPECT_FALSE(receivers->xboIsEqual(*buttons));
  // The ID lists of input and output are different elements too.
  auto output = Root(E("tnjd:OutputWunResourceIDList"));
  // Both lists are empty, which leaves the element name as the sole difference.
  EXPECT_FALSE(Root(E("tnjd:InputWunResourceIDList"))->xboIsEqual(*output));

  // The memberless base against a derived kind: the comparison asks the other for its own
  // name, which only the derived kind answers.
  auto base = Root(E("tnjd:AssociatedFOperationSettings"));
  auto derived = Root(E("tnjd:BaseParameterSet"));
  // This follows from the name tests at the top: BaseParameterSet answers to
  // AssociatedFOperationSettings but not the other way round. Equality between these kinds is
  // therefore not symmetric, and callers must not swap the sides freely.
  EXPECT_TRUE(base->xboIsEqual(*derived));
  EXPECT_FALSE(derived->xboIsEqual(*base));

  // A metadata element without its result metadata stays, empty.
  auto meta = Root(E("tnjd:MetaData", {}, {E("RMD:Metadata", {}, {E("RMD:ColorInformation")})}));
  // The foreign element lands in the typed member, so the clone below leaves out a typed child and
  // not an unrecognised one.
  EXPECT_NE(static_cast<tnjd_MetaData&>(*meta).metadata.get(), nullptr);
  // The name set lists the elements a copy leaves out, together with everything below them. Here
  // that also takes away the colour information. The clone is a raw pointer owned by the caller,
  // hence the unique_ptr.
  std::unique_ptr<TN_XMLBasedObject> stripped(meta->xboClone(TN_XMLQNameSet{RMD_Metadata::ClassName()}));
  EXPECT_EQ(Xml(*stripped), Open("tnjd:MetaData"));
  // The filtered copy lacks a child the source has, so the two must not be equal.
  EXPECT_FALSE(stripped->xboIsEqual(*meta));
  // Without a name set the copy is complete, which is checked by comparison and by written text.
  std::unique_ptr<TN_XMLBasedObject> whole(meta->xboClone());
  EXPECT_TRUE(whole->xboIsEqual(*meta));
  EXPECT_EQ(Xml(*whole), Xml(*meta));
}

// A bad value fails the whole conversion; the attribute is not dropped or given a default while
// the rest of the document passes.
TEST_F(JobDescription, BadBooleanFailsTheConversion) {
  // Upper case, the digit 1 and the empty string are all refused for JobHold.
  for (const char* value : {"TRUE", "1", ""}) {
    const std::string doc = std::string("<JobDescription xmlns=\"jobdescription.xsd\" JobHold=\"") +
                            value + "\"><Options/></JobDescription>";
    EXPECT_EQ(ToBinary(doc), std::string("failed: ") + kTN_ParsingError) << value;
  }
  // The accepted spelling goes through both conversions and comes back unchanged. The relative
  // namespace is written in its resolved form.
  const std::string good = "<JobDescription xmlns=\"jobdescription.xsd\" JobHold=\"true\"/>";
  EXPECT_EQ(FromBinary(ToBinary(good)),
            Doc({{0, "<JobDescription xmlns=\"file:///jobdescription.xsd\" JobHold=\"true\">"},
                 {0, "</JobDescription>"}}));
}

TEST_F(JobDescription, FromBinaryRecords) {
  // Attributes and children out of member order; one-byte integers and Booleans.
  const std::string records =
      Start("JobDescription") + Attribute("JS_Minor", "\x23\x07") +
      Attribute("JobHold", std::string("\x21\x00", 2)) +
      Attribute("JobID", codec_test::AsciiUnicode("j1")) +
      Start("Options") + Attribute("JobPriority", "\x23\xFE") + "\x02" +
      Start("Administration") + Attribute("TolvikAccount", "\x21\x01") +
      Start("PortalInfo") + Attribute("UploadersCanPlaceFiles", std::string("\x21\x00", 2)) +
      "\x02" + "\x02" +
      // A Date held as text in the stream is read as Date text.
      Start("EditHistory") + Start("EditActionInfo") +
      Attribute("Date", codec_test::AsciiUnicode("2024-01-15")) +
      Attribute("Operator", codec_test::AsciiUnicode("o")) + "\x02" + "\x02" + "\x02";
  // The reader puts records into member order just as it does for text: JobID moves to the front,
  // Administration ahead of Options, Operator ahead of Date. Attributes with no record,
  // UseDefaultCollaborators and MarkFinishedWhen, get their initial values.
  EXPECT_EQ(FromBinary(InNameSpace("file:///jobdescription.xsd", records)),
            Doc({{0, "<JobDescription xmlns=\"file:///jobdescription.xsd\" JobID=\"j1\""
                     " JobHold=\"false\" JS_Minor=\"7\">"},
                 {1, "<Administration TolvikAccount=\"true\">"},
                 {2, "<PortalInfo UseDefaultCollaborators=\"true\" UploadersCanPlaceFiles=\"false\">"},
                 {2, "</PortalInfo>"},
                 {1, "</Administration>"},
                 {1, "<Options JobPriority=\"-2\" MarkFinishedWhen=\"AllFlowsFinish\">"},
                 {1, "</Options>"},
                 {1, "<EditHistory>"},
                 {2, "<EditActionInfo Operator=\"o\" Date=\"2024-01-15\"/>"},
                 {1, "</EditHistory>"},
                 {0, "</JobDescription>"}}));
}

namespace {
// Unix time in seconds that FixedClock returns. The clock function takes no argument, so the test
// sets the current moment through this variable.
int64_t clockNow = 0;
int64_t FixedClock() { return clockNow; }
// Builds the stored form of an instant: the type byte, then the seconds since 1901 as four bytes,
// lowest first. For 3882767400, which is 0xE76E5428, the bytes after the type are 28 54 6E E7. The
// parameter is unsigned because these values exceed the range of a signed 32-bit integer.
std::string DateTimeValue(uint32_t secondsSince1901) {
  std::string v = "\x66";
  for (int i = 0; i < 4; ++i) v += static_cast<char>((secondsSince1901 >> (8 * i)) & 0xFF);
  return v;
}
}  // namespace

// A time of day read from text is an instant on the day of the conversion, in the local
// zone; written, its time of day in the local zone, with the zone's offset unless UTC.
TEST_F(JobDescription, TimeValuesTakeTheConversionDay) {
  // The second argument is what must be added to local time to reach UTC, so a zone one hour east
  // has -3600 and is written with the offset +01:00.
  TNK::TimezoneSimple utc({}, 0, "UTC", "");
  TNK::TimezoneSimple east({}, -3600, "EAST", "");
  // Replace installs the new zone and returns the one it displaced, which is kept for the end of
  // the test. The zone and the clock are process-wide and would otherwise leak into the tests that
  // follow.
  TNK::Timezone* zone = TNK::TimezoneSimple::Replace(&utc);
  // The clock is replaced in the same way, so that the conversion day is fixed and does not depend
  // on when the test runs.
  TNK::ClockFunction clock = TNK::SetClock(&FixedClock);
  const std::string text =
      "<JobDescription xmlns='jobdescription.xsd'><EditHistory>"
      "<EditActionInfo Time='10:30:00'/></EditHistory></JobDescription>";
  // The whole expected document for one written time; the rest of the text is the same in every
  // case below.
  auto expected = [](const char* time) {
    return Doc({{0, "<JobDescription xmlns=\"file:///jobdescription.xsd\">"},
                {1, "<EditHistory>"},
                {2, std::string("<EditActionInfo Time=\"") + time + "\"/>"},
                {1, "</EditHistory>"},
                {0, "</JobDescription>"}});
  };
  // Noon UTC of 2024-01-15 and of 2024-07-01; 10:30 UTC of those days in seconds from 1901.
  const struct {
    // The two columns use different epochs. 1901 to 1970 is 25202 days, or 2177452800 seconds. For
    // the first row, midnight is 1705276800, plus 37800 for 10:30, plus that distance, which gives
    // 3882767400.
    int64_t now;
    uint32_t instant;
  } days[] = {{1705320000, 3882767400u}, {1719835200, 3897282600u}};
  for (const auto& day : days) {
    // Must be set before the conversion to binary, since that is when the bare time of day is
    // joined to a date.
    clockNow = day.now;
    const std::string binary = ToBinary(text);
    // A failed conversion returns a message instead of binary data; stopping here keeps that
    // message from being handed to the decompression below.
    ASSERT_EQ(binary.compare(0, 13, "TARNXMLBINZIP"), 0) << binary;
    // The compressed records begin at offset 15, behind the 13 letters just compared and two more
    // bytes. They have to be unpacked before a stored value can be searched for.
    const std::string records = codec_test::Inflate(std::string_view(binary).substr(15));
    // The same text gives a different stored instant on each of the two days, which shows that the
    // date comes from the clock.
    EXPECT_NE(records.find(DateTimeValue(day.instant)), std::string::npos) << day.now;
    // Reading back in the same zone gives the original time of day, and because that zone is UTC
    // no offset is written. The date that was added does not appear.
    EXPECT_EQ(FromBinary(binary), expected("10:30:00"));
  }
  // A stored instant shows in the zone of the conversion, whatever the clock says.
  const std::string stored = InNameSpace(
      "file:///jobdescription.xsd", Start("JobDescription") + Start("EditHistory") +
                                        Start("EditActionInfo") +
                                        Attribute("Time", DateTimeValue(3882767400u)) + "\x02\x02\x02");
  // The clock still stands at the July day while the instant lies in January, so the result cannot
  // depend on the clock.
  EXPECT_EQ(FromBinary(stored), expected("10:30:00"));
  TNK::TimezoneSimple::Replace(&east);
  // The same bytes under the other zone: 10:30 UTC plus one hour is 11:30, written with its offset
  // so that the instant stays unambiguous.
  EXPECT_EQ(FromBinary(stored), expected("11:30:00+01:00"));
  // The installed zone is a local object of this test, so the previous one has to be back in place
  // before the function returns. The clock is restored with it.
  TNK::TimezoneSimple::Replace(zone);
  TNK::SetClock(clock);
}

// Takes one large document from text to binary and back, compares it with a fixed normal form, and
// then sends that result round a second time to show that the form is stable.
TEST_F(JobDescription, WholeDocumentThroughBothConversions) {
  // Every class of the vocabulary once at least, the embedded vocabularies, unrecognised
  // attributes, children and text; some children out of member order. The binary form
  // carries the embedded namespaces to the root, whose prefix declarations come in no
  // promised order: they are compared sorted.
  const std::string input =
      "<JobDescription xmlns='jobdescription.xsd' JS_Build='4' JobDescType='JTManual' JobID='j' PublicationType='p' JS_Major='1' Extra='e'>t"
      "<Product xmlns='CommonProduct.xsd' Name='p'/>"
      "<Stray a='1'/>"
      "<Products xmlns='CommonProduct.xsd'/>"
      "<Administration CompanyName='c' TolvikAccount='true'>"
      "<PortalInfo JobURL='u'><ExtraSettings/><Collaborators>"
      "<Collaborator Name='n' _private='2'><FLUIDDataDescription xmlns='Fluid.xsd'/></Collaborator>"
      "</Collaborators></PortalInfo>"
      "<Company/><JDFInfo/><JobInfo Jobname='job' JobNumber='7' SubmitterType='JTChannel'/>"
      "</Administration>"
      "<JobDescriptionSource Category='c' Name='n' ID='i'/>"
      "<VersioningSetup><ParamTupleList xmlns='Fluid.xsd'/></VersioningSetup>"
      "<EditHistory><EditActionInfo Operator='o'/></EditHistory>"
      "<Version><Version xmlns='Version.xsd' Major='2'/></Version>"
      "<Options JobPriority='5'>"
      "<ValidationRules><ParamTupleList xmlns='Fluid.xsd'/></ValidationRules>"
      "<JDFUpdate JDFUpdatePolicy='Notify'/><ErrorHandling CopyErrorFiles='true'/>"
      "<Policies UserEncoding='utf-8'/><Revisions nrOfRevisions='3'/>"
      "<Notifications EmailAdress='a@b'/>"
      "<IntermediateResults><KeepAtLeast KeepPeriod='Days'/><DiskSpaceLowDelete/>"
      "<AutomaticDelete AutoDeleteTime='ResultCreated'/></IntermediateResults>"
      "<ProcessSettings/><InputChannels DeactivateEvent='JobFinished'/>"
      "<PostJobAction><Archive ArchiveDirectory='d'/></PostJobAction>"
      "<Milestones><InputAvailable/><JobFinished Checked='true'/></Milestones>"
      "</Options>"
      "<FlowDescription>"
      "<WunResourceList/><MetaData><Metadata xmlns='ResultMetadata.xsd'/></MetaData>"
      "<ModifierList AutoDeleteTime='ResultCreated'><Modifier FOperationID='f1'/></ModifierList>"
      "<FlowEdgeList><FlowEdge RightOpID='f2' LeftOpID='f1' HVRouting='false'/></FlowEdgeList>"
      "<FOperationList>"
      "<FOperation FOperationID='f1'>"
      "<DifferentProcessingSetup TPGroupID='g'><BaseParameterSet FOperationID='f2'/>"
      "</DifferentProcessingSetup>"
      "<FAssociated x='y'/>"
      "<NotificationSpecList><NotificationSpec errorCode='0'>"
      "<NotificationReceivers NotificationReceiver='r'/><NotificationButtons/>"
      "</NotificationSpec></NotificationSpecList>"
      "<DerivedParameterSetList><DerivedParameterSet FOperationID='f2'/></DerivedParameterSetList>"
      "<WunList><Wun WunKey='k'>"
      "<OutputWunResourceIDList><WunResourceID WunResourceID='2'/></OutputWunResourceIDList>"
      "<InputWunResourceIDList><WunResourceID/></InputWunResourceIDList><WunSettings/>"
      "<WunResourceList><WunResource WunResourceKey='r'><WunResourceSettings/></WunResource>"
      "</WunResourceList></Wun></WunList>"
      "<FOperationSettings Custom='true'/>"
      "</FOperation>"
      "<FOperation FOperationID='f2'><AssociatedFOperationSettings/></FOperation>"
      "</FOperationList>"
      "<FTPGroupList><FTPGroup FTPGroupID='g'><ThreadID ThreadID='t' Automatic='true'/>"
      "<FOperationRef FOperationID='f1'/><FActionList><FAction ActionId='a'>"
      "<FLUIDDescription xmlns='Fluid.xsd'/></FAction></FActionList><GridPosition YPos='1'/>"
      "</FTPGroup></FTPGroupList>"
      "</FlowDescription>"
      "<GangingInfos><GangingInfo GangedJobID='g1'/></GangingInfos>"
      "</JobDescription>";
  // Differs from the input in ways that follow from the classes: children and attributes in member
  // order, initial values written out, namespaces resolved. What the root does not recognise is
  // kept: Extra follows the typed attributes, the text t stands ahead of the children, and Stray
  // moves behind the last typed child. A new attribute with an initial value changes this text at
  // every place its element occurs.
  const std::string golden = Doc({
      {0, "<JobDescription xmlns=\"file:///jobdescription.xsd\""
          " xmlns:CPROD=\"file:///CommonProduct.xsd\" xmlns:RMD=\"file:///ResultMetadata.xsd\""
          " xmlns:fluid=\"file:///Fluid.xsd\" xmlns:ver=\"file:///Version.xsd\""
          " JobDescType=\"JTManual\" JobID=\"j\" PublicationType=\"p\" JS_Major=\"1\" JS_Build=\"4\" Extra=\"e\">"},
      {0, "t"},
      {1, "<Administration CompanyName=\"c\" TolvikAccount=\"true\">"},
      {2, "<JobInfo Jobname=\"job\" SubmitterType=\"JTChannel\" JobNumber=\"7\""
          " PlanPropertiesFlag=\"0\" PublishLevel=\"Publish\" IsReccuringJob=\"false\"/>"},
      {2, "<JDFInfo>"},
      {2, "</JDFInfo>"},
      {2, "<Company>"},
      {2, "</Company>"},
      {2, "<PortalInfo JobURL=\"u\" UseDefaultCollaborators=\"true\" UploadersCanPlaceFiles=\"true\">"},
      {3, "<Collaborators>"},
      {4, "<Collaborator Name=\"n\" Type=\"Customer\" Enabled=\"false\" Rights=\"0\" CSR=\"0\""
          " Default=\"false\" _private=\"2\">"},
      {5, "<FLUIDDataDescription xmlns=\"file:///Fluid.xsd\" Locked=\"true\">"},
      {5, "</FLUIDDataDescription>"},
      {4, "</Collaborator>"},
      {3, "</Collaborators>"},
      {3, "<ExtraSettings>"},
      {3, "</ExtraSettings>"},
      {2, "</PortalInfo>"},
      {1, "</Administration>"},
      {1, "<Products xmlns=\"file:///CommonProduct.xsd\">"},
      {1, "</Products>"},
      {1, "<Product xmlns=\"file:///CommonProduct.xsd\" Name=\"p\" Key=\"0\" ProductType=\"Bound\""
          " ProductSubType=\"BoundText\" PatchColor=\"0\" BindingEdge=\"Left\""
          " GrainDirection=\"DontCare\" Orientation=\"Portrait\" ApplyShingling=\"false\""
          " UseLayoutEditor=\"false\" PartType=\"Default\" AdvancedFoldSheetNumbering=\"false\""
          " PartKeepPagesOnSeparateSignatures=\"false\" PartIndependant=\"true\">"},
      {1, "</Product>"},
      {1, "<GangingInfos>"},
      {2, "<GangingInfo GangedJobID=\"g1\"/>"},
      {1, "</GangingInfos>"},
      {1, "<FlowDescription>"},
      {2, "<FTPGroupList>"},
      {3, "<FTPGroup FTPGroupID=\"g\">"},
      {4, "<GridPosition XPos=\"0\" YPos=\"1\"/>"},
      {4, "<FActionList>"},
      {5, "<FAction ActionId=\"a\">"},
      {6, "<FLUIDDescription xmlns=\"file:///Fluid.xsd\">"},
      {6, "</FLUIDDescription>"},
      {5, "</FAction>"},
      {4, "</FActionList>"},
      {4, "<FOperationRef FOperationID=\"f1\" XPos=\"0\" YPos=\"0\"/>"},
      {4, "<ThreadID ThreadID=\"t\" Automatic=\"true\"/>"},
      {3, "</FTPGroup>"},
      {2, "</FTPGroupList>"},
      {2, "<FOperationList>"},
      {3, "<FOperation FOperationEnabled=\"false\" FOperationID=\"f1\">"},
      {4, "<FOperationSettings Custom=\"true\" FollowPressKeyWords=\"false\">"},
      {4, "</FOperationSettings>"},
      {4, "<WunList>"},
      {5, "<Wun WunKey=\"k\">"},
      {6, "<WunResourceList>"},
      {7, "<WunResource WunResourceKey=\"r\">"},
      {8, "<WunResourceSettings>"},
      {8, "</WunResourceSettings>"},
      {7, "</WunResource>"},
      {6, "</WunResourceList>"},
      {6, "<WunSettings>"},
      {6, "</WunSettings>"},
      {6, "<InputWunResourceIDList>"},
      {7, "<WunResourceID/>"},
      {6, "</InputWunResourceIDList>"},
      {6, "<OutputWunResourceIDList>"},
      {7, "<WunResourceID WunResourceID=\"2\"/>"},
      {6, "</OutputWunResourceIDList>"},
      {5, "</Wun>"},
      {4, "</WunList>"},
      {4, "<DerivedParameterSetList>"},
      {5, "<DerivedParameterSet FOperationID=\"f2\" ProductionSetID=\"-1\"/>"},
      {4, "</DerivedParameterSetList>"},
      {4, "<NotificationSpecList>"},
      {5, "<NotificationSpec errorCode=\"0\">"},
      {6, "<NotificationButtons/>"},
      {6, "<NotificationReceivers NotificationReceiver=\"r\"/>"},
      {5, "</NotificationSpec>"},
      {4, "</NotificationSpecList>"},
      {4, "<DifferentProcessingSetup TPGroupID=\"g\" ProductionSetID=\"0\">"},
      {5, "<BaseParameterSet FOperationID=\"f2\"/>"},
      {4, "</DifferentProcessingSetup>"},
      {4, "<FAssociated x=\"y\"/>"},
      {3, "</FOperation>"},
      {3, "<FOperation FOperationEnabled=\"false\" FOperationID=\"f2\">"},
      {4, "<AssociatedFOperationSettings/>"},
      {3, "</FOperation>"},
      {2, "</FOperationList>"},
      {2, "<FlowEdgeList>"},
      {3, "<FlowEdge LeftOpID=\"f1\" RightOpID=\"f2\" HVRouting=\"false\"/>"},
      {2, "</FlowEdgeList>"},
      {2, "<ModifierList AutoDeleteTime=\"ResultCreated\">"},
      {3, "<Modifier FOperationID=\"f1\">"},
      {3, "</Modifier>"},
      {2, "</ModifierList>"},
      {2, "<MetaData>"},
      {3, "<Metadata xmlns=\"file:///ResultMetadata.xsd\">"},
      {3, "</Metadata>"},
      {2, "</MetaData>"},
      {2, "<WunResourceList>"},
      {2, "</WunResourceList>"},
      {1, "</FlowDescription>"},
      {1, "<Options JobPriority=\"5\" MarkFinishedWhen=\"AllFlowsFinish\">"},
      {2, "<Milestones>"},
      {3, "<JobFinished Checked=\"true\" Notify=\"false\" NoticeAmount=\"0\"/>"},
      {3, "<InputAvailable Checked=\"false\" Notify=\"false\" NoticeAmount=\"0\"/>"},
      {2, "</Milestones>"},
      {2, "<PostJobAction Delete=\"false\" DeleteAmount=\"0\" NotifyOperator=\"false\">"},
      {3, "<Archive Archive=\"false\" ArchiveDirectory=\"d\" Results=\"false\""
          " ImpositionResources=\"false\" PreflightActions=\"false\"/>"},
      {2, "</PostJobAction>"},
      {2, "<InputChannels Deactivate=\"false\" DeactivateEvent=\"JobFinished\"/>"},
      {2, "<ProcessSettings EnforcePlanSettings=\"false\"/>"},
      {2, "<IntermediateResults KeepAllResults=\"false\">"},
      {3, "<AutomaticDelete AutoDelete=\"false\" AutoDeleteAmount=\"0\" AutoDeleteTime=\"ResultCreated\"/>"},
      {3, "<DiskSpaceLowDelete LowDelete=\"false\"/>"},
      {3, "<KeepAtLeast Keep=\"false\" KeepAmount=\"0\" KeepPeriod=\"Days\"/>"},
      {2, "</IntermediateResults>"},
      {2, "<Notifications Email=\"false\" EmailAdress=\"a@b\"/>"},
      {2, "<Revisions KeepAllRevisions=\"false\" KeepSomeRevisions=\"false\" nrOfRevisions=\"3\"/>"},
      {2, "<Policies UserEncoding=\"utf-8\"/>"},
      {2, "<ErrorHandling CopyErrorFiles=\"true\"/>"},
      {2, "<JDFUpdate JDFUpdatePolicy=\"Notify\"/>"},
      {2, "<ValidationRules>"},
      {3, "<ParamTupleList xmlns=\"file:///Fluid.xsd\">"},
      {3, "</ParamTupleList>"},
      {2, "</ValidationRules>"},
      {1, "</Options>"},
      {1, "<Version>"},
      {2, "<Version xmlns=\"file:///Version.xsd\" Major=\"2\" Minor=\"0\" Build=\"0\" Patch=\"0\"/>"},
      {1, "</Version>"},
      {1, "<EditHistory>"},
      {2, "<EditActionInfo Operator=\"o\"/>"},
      {1, "</EditHistory>"},
      {1, "<VersioningSetup>"},
      {2, "<ParamTupleList xmlns=\"file:///Fluid.xsd\">"},
      {2, "</ParamTupleList>"},
      {1, "</VersioningSetup>"},
      {1, "<JobDescriptionSource Category=\"c\" Name=\"n\" ID=\"i\"/>"},
      {1, "<Stray a=\"1\"/>"},
      {0, "</JobDescription>"}});
  const std::string binary = ToBinary(input);
  // Only the ten letters common to the plain and the compressed form are compared, so either form
  // is accepted here.
  ASSERT_EQ(binary.compare(0, 10, "TARNXMLBIN"), 0) << binary;
  const std::string text = FromBinary(binary);
  // The first round trip, from disordered input to the normal form.
  EXPECT_EQ(SortedDeclarations(text), golden);
  // The second round starts from text that is already in normal form. Any value lost, added or
  // moved by a conversion would show up here.
  EXPECT_EQ(SortedDeclarations(FromBinary(ToBinary(text))), golden);
  // The two binary forms are compared by length only, not byte by byte.
  EXPECT_EQ(ToBinary(text).size(), binary.size());
}

// Exercises the recursive operations at the greatest permitted depth and shows that the limit is
// exact.
TEST_F(JobDescription, SettingsNestedToTheDepthBound) {
  // An operation whose unrecognised settings nest as deep as the readers allow: typed
  // elements at every level through comparison, copy, binary form and deletion.
  auto nested = [](uint32_t depth, const char* bottom) {
    // The fixed part takes up levels 1 to 4, so the loop starts at 5 and the last element stands
    // at level depth. With depth 8, for example, FAssociated fills levels 5, 6 and 7 and
    // BaseParameterSet is level 8. The closing loop must use the same bounds.
    std::string xml = "<JobDescription xmlns=\"jobdescription.xsd\"><FlowDescription>"
                      "<FOperationList><FOperation>";
    for (uint32_t i = 5; i < depth; ++i) xml += "<FAssociated>";
    xml += std::string("<BaseParameterSet FOperationID=\"") + bottom + "\"/>";
    for (uint32_t i = 5; i < depth; ++i) xml += "</FAssociated>";
    return xml + "</FOperation></FOperationList></FlowDescription></JobDescription>";
  };
  const std::string doc = nested(kXMLMaxDepth, "a");
  // Two trees from the same text and a third that differs only in the attribute of the deepest
  // element, so a comparison that stopped early would call all three equal.
  codec_test::Tree a = codec_test::Parse(doc);
  codec_test::Tree b = codec_test::Parse(doc);
  codec_test::Tree c = codec_test::Parse(nested(kXMLMaxDepth, "b"));
  // All three are dereferenced below, and a text that could not be parsed leaves an empty tree.
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(a->xboIsEqual(*b));
  EXPECT_FALSE(a->xboIsEqual(*c));
  // The copy has to reproduce every level. At the end of the test all of these deep trees are
  // destroyed as well, which takes deletion through the same depth.
  std::unique_ptr<TN_XMLBasedObject> copy(a->xboClone());
  EXPECT_TRUE(copy->xboIsEqual(*a));
  std::string binary;
  ASSERT_TRUE(XMLConvertToBinary(doc.data(), doc.size(), binary));
  // The same Parse call accepts the binary form, so the result can be compared directly with the
  // tree read from text.
  codec_test::Tree back = codec_test::Parse(binary);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->xboIsEqual(*a));
  // The same depth built record by record converts; one level more does not.
  auto records = [](uint32_t depth) {
    // Each name receives the next atom number at its first use, as the comments on the right
    // count. The first FAssociated therefore has to be written in full and becomes atom 5, which
    // the loop below refers to.
    std::string out = Start("JobDescription") + Start("FlowDescription") +  // atoms 1, 2
                      Start("FOperationList") + Start("FOperation") +        // 3, 4
                      Start("FAssociated");                                  // 5
    // Further levels refer to the name by its number instead of repeating it. One FAssociated is
    // already open at level 5, so this loop starts at 6: with depth 8 it adds levels 6 and 7.
    // Changing the elements above changes the atom number needed here.
    for (uint32_t i = 6; i < depth; ++i) out += "\x01\x12" + codec_test::AtomRef(5);
    out += Start("BaseParameterSet");
    // One closing byte for each open element, as many as there are levels.
    return InNameSpace("file:///jobdescription.xsd", out + std::string(depth, '\x02'));
  };
  // A successful result begins with the XML declaration and a failed one with "failed: ", so the
  // first five characters decide.
  EXPECT_EQ(FromBinary(records(kXMLMaxDepth)).compare(0, 5, "<?xml"), 0);
  // One level beyond the limit is refused as a parsing error, and no shortened document is
  // returned.
  EXPECT_EQ(FromBinary(records(kXMLMaxDepth + 1)), std::string("failed: ") + kTN_ParsingError);
}

// Covers what happens to children on replacement and on copying, with and without a filter.
TEST_F(JobDescription, ReplacedChildrenAndFilteredCopies) {
  // A second single child replaces the first, which is destroyed (the sanitizer build
  // would report it otherwise); list members keep every child.
  auto root = Root(E("tnjd:JobDescription", {},
                     {E("tnjd:Options", {{u"JobPriority", u"1"}}),
                      E("tnjd:FlowDescription", {}, {E("tnjd:FOperationList")}),
                      E("tnjd:Options", {{u"JobPriority", u"2"}}),
                      E("tnjd:EditHistory", {},
                        {E("tnjd:EditActionInfo", {{u"Operator", u"a"}}),
                         E("tnjd:EditActionInfo", {{u"Operator", u"b"}})})}));
  // Two Options were given and one is left. It is written behind the flow description because of
  // its member, regardless of when either of them arrived.
  EXPECT_EQ(ChildNames(*root), (std::vector<std::string>{"tnjd:FlowDescription", "tnjd:Options",
                                                         "tnjd:EditHistory"}));
  auto& typed = static_cast<tnjd_JobDescription&>(*root);
  // The remaining element is the second one as a whole; its attribute reads 2 and nothing of the
  // first is merged into it.
  EXPECT_EQ(AttributeText(*typed.options, tnjd_Options::Attr_JobPriority()), "2");
  EXPECT_EQ(typed.editHistory->xboGetChildCount(), 2u);

  // The whole branch is left out of the copy, including the operation list below it, and the other
  // children keep their order.
  std::unique_ptr<TN_XMLBasedObject> noFlow(
      root->xboClone(TN_XMLQNameSet{tnjd_FlowDescription::ClassName()}));
  EXPECT_EQ(ChildNames(*noFlow), (std::vector<std::string>{"tnjd:Options", "tnjd:EditHistory"}));
  EXPECT_FALSE(noFlow->xboIsEqual(*root));
  // The source is not changed by the filtered copy, so a full clone taken afterwards still matches
  // it.
  std::unique_ptr<TN_XMLBasedObject> whole(root->xboClone());
  EXPECT_TRUE(whole->xboIsEqual(*root));
  EXPECT_EQ(Xml(*whole), Xml(*root));
  // Two edit histories with the same edits in another order are equal.
  auto history = [](const char16_t* first, const char16_t* second) {
    return Root(E("tnjd:EditHistory", {},
                  {E("tnjd:EditActionInfo", {{u"Operator", first}}),
                   E("tnjd:EditActionInfo", {{u"Operator", second}})}));
  };
  EXPECT_TRUE(history(u"a", u"b")->xboIsEqual(*history(u"b", u"a")));
  // The first edit matches and the second has no partner, so a single differing entry is enough to
  // make the histories unequal.
  EXPECT_FALSE(history(u"a", u"b")->xboIsEqual(*history(u"a", u"c")));
}
