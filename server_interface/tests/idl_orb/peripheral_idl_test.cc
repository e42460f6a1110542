// The interface definitions beyond the core against the wire as written by hand:
// operation tables, repository ids of nested types, CDR of the unions whose cases carry
// nothing, the Proofline account, the file-level constants and the replies with several
// values.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <zynidl/Framework.h>
#include <zynidl/Services.h>
#include <zynidl/Utility.h>
#include <zynidl/fake/CLSFake.hh>
#include <zynidl/fake/ComponentFake.hh>
#include <zynidl/fake/EventsFake.hh>
#include <zynidl/fake/IOStreamsFake.hh>
#include <zynidl/fake/ImpositionServiceFake.hh>
#include <zynidl/fake/JDFServerFake.hh>
#include <zynidl/fake/JobFake.hh>
#include <zynidl/fake/JobStoreFake.hh>
#include <zynidl/fake/LauncherFake.hh>
#include <zynidl/fake/LauncherServiceFake.hh>
#include <zynidl/fake/LoggingServerFake.hh>
#include <zynidl/fake/NotificationServerFake.hh>
#include <zynidl/fake/ProcessElementMgrFake.hh>
#include <zynidl/fake/ProcessResourcesFake.hh>
#include <zynidl/fake/ProoflineFake.hh>
#include <zynidl/fake/ResourceInfoServiceFake.hh>
#include <zynidl/fake/ServiceFake.hh>
#include <zynidl/fake/SessionFake.hh>
#include <zynidl/fake/StorageMgmtFake.hh>
#include <zynidl/fake/StrippingFake.hh>
#include <zynidl/fake/TaskProcessorFake.hh>
#include <zynidl/fake/TaskServerFake.hh>
#include <zynidl/fake/TestPagesServiceFake.hh>
#include <zynidl/fake/TolvikServiceFake.hh>
#include <zynidl/fake/TranslationServerFake.hh>
#include <zynidl/fake/UtilityFake.hh>
#include <zynidl/fake/ZynaroCoreServerFake.hh>

#include "server_interface/tests/idl_orb/TestOrb.h"

namespace {

using zyn_test::Cdr;
using zyn_test::CdrMatches;
using zyn_test::Z;

// Holds the IDL mappings to literals typed into the tests, so that a changed definition shows up
// as a different count, repository id, hex string or method signature. Most tests fill a struct or
// union, have Cdr marshal it and compare the whole result in hex, where dots in an expected text
// stand at alignment padding. The other direction goes through Bytes, which turns hex into a
// stream for the generated extraction operators. Signatures are compared at compile time. Msg
// serves the structs that carry a message: it gives one element per character and adds no
// terminator.
Framework::TranslatedMessage Msg(const std::string& text) {
  Framework::TranslatedMessage m;
  m.length(text.size());
  for (size_t i = 0; i < text.size(); ++i) m[i] = text[i];
  return m;
}

// Own operations per interface, counted from the interface tables: 49 interfaces, 824
// operations over the 28 files.
TEST(IdlAllFiles, OwnOperationCountsAsDeclared) {
  // The count covers an interface's own operations and leaves inherited ones out. ResourceDisk
  // stands here with 2, while its full list in the next test has 2 + 14 + 18. An interface that
  // declares nothing of its own, such as Service, still needs its entry with 0.
  const std::map<std::string, std::size_t> want = {
      // core
      {"IDL:Utility/IProperties:1.0", 6},
      {"IDL:Framework/Handler:1.0", 1},
      {"IDL:Framework/Component:1.0", 17},
      {"IDL:Framework/CLS:1.0", 36},
      {"IDL:Framework/CrashDetector:1.0", 2},
      {"IDL:Framework/SessionCallback:1.0", 2},
      {"IDL:Framework/SessionListenerCallBack:1.0", 1},
      {"IDL:Framework/SessionManager:1.0", 12},
      {"IDL:Framework/Operation_cfg:1.0", 13},
      {"IDL:Framework/TaskProcessor_cfg:1.0", 35},
      {"IDL:Framework/Group_cfg:1.0", 16},
      {"IDL:Framework/ProcessElementManager:1.0", 37},
      {"IDL:Framework/ZynaroCoreServer:1.0", 17},
      {"IDL:Services/Service:1.0", 0},
      {"IDL:Services/Launcher:1.0", 21},
      {"IDL:Services/LauncherService:1.0", 2},
      // translation server
      {"IDL:Framework/TranslationServer:1.0", 4},
      // streams
      {"IDL:Framework/CORBAOutputWriter:1.0", 7},
      {"IDL:Framework/TCPIPOutputWriter:1.0", 4},
      {"IDL:Framework/SharedMemoryOutputWriter:1.0", 4},
      {"IDL:Framework/CORBAInputReader:1.0", 11},
      {"IDL:Framework/TCPIPInputReader:1.0", 4},
      {"IDL:Framework/SharedMemoryInputReader:1.0", 4},
      // storage
      {"IDL:Framework/ResourceHeartbeater:1.0", 1},
      {"IDL:Framework/InternalResource:1.0", 4},
      {"IDL:Framework/Resource:1.0", 18},
      {"IDL:Framework/ResourceEntity:1.0", 20},
      {"IDL:Framework/ResourcePool:1.0", 14},
      {"IDL:Framework/ResourceDisk:1.0", 2},
      {"IDL:Framework/DiskDetailHandler:1.0", 1},
      {"IDL:Framework/MirrorProgressCallback:1.0", 4},
      {"IDL:Framework/StorageMgr:1.0", 37},
      // jobs
      {"IDL:Framework/Job:1.0", 135},
      {"IDL:Framework/JobStore:1.0", 34},
      {"IDL:Services/TolvikHandler:1.0", 1},
      {"IDL:Services/TolvikOutputWriter:1.0", 2},
      {"IDL:Services/TolvikService:1.0", 13},
      {"IDL:Services/ProoflineConfigData:1.0", 11},
      {"IDL:Services/ProoflineService:1.0", 12},
      {"IDL:Framework/JDFServer:1.0", 37},
      {"IDL:Services/ImpositionService:1.0", 29},
      {"IDL:Framework/NotificationServer:1.0", 16},
      {"IDL:Services/ProcessResourceStore:1.0", 91},
      {"IDL:Framework/TaskProcessor:1.0", 9},
      {"IDL:Framework/TaskServer:1.0", 39},
      {"IDL:Services/StrippingService:1.0", 4},
      {"IDL:Services/TestPagesService:1.0", 1},
      {"IDL:Services/ResourceInformationService:1.0", 15},
      {"IDL:Framework/LoggingServer:1.0", 18},
  };
  // Filled from the generated tables under the same keys as the expected map, so the two can be
  // compared in one step at the end.
  std::map<std::string, std::size_t> got;
  std::size_t files = 0;
  // Generic, so that the table collections of different IDL files need not share one type. It also
  // counts the files, which the map alone could not tell, since one file may hold several
  // interfaces.
  const auto add = [&](const auto& tables) {
    ++files;
    for (const zyn_fake::OpTable& t : tables) {
      // Has to come before the assignment, which would silently overwrite the entry if two tables
      // carried the same id. EXPECT rather than ASSERT lets the remaining tables be gathered all
      // the same.
      EXPECT_EQ(got.count(t.repoId), 0u) << t.repoId;
      got[t.repoId] = t.count;
    }
  };
  // Each file with interfaces is named here by hand. A new one needs a call in this list, its
  // interfaces in the expected map, and higher totals below. The order of the calls does not
  // matter, because the result is a map sorted by id.
  add(zyn_fake::kOpTables_Utility);
  add(zyn_fake::kOpTables_Events);
  add(zyn_fake::kOpTables_Component);
  add(zyn_fake::kOpTables_CLS);
  add(zyn_fake::kOpTables_Session);
  add(zyn_fake::kOpTables_ProcessElementMgr);
  add(zyn_fake::kOpTables_ZynaroCoreServer);
  add(zyn_fake::kOpTables_Service);
  add(zyn_fake::kOpTables_Launcher);
  add(zyn_fake::kOpTables_LauncherService);
  add(zyn_fake::kOpTables_TranslationServer);
  add(zyn_fake::kOpTables_IOStreams);
  add(zyn_fake::kOpTables_StorageMgmt);
  add(zyn_fake::kOpTables_Job);
  add(zyn_fake::kOpTables_TolvikService);
  add(zyn_fake::kOpTables_Proofline);
  add(zyn_fake::kOpTables_JobStore);
  add(zyn_fake::kOpTables_JDFServer);
  add(zyn_fake::kOpTables_ImpositionService);
  add(zyn_fake::kOpTables_NotificationServer);
  add(zyn_fake::kOpTables_ProcessResources);
  add(zyn_fake::kOpTables_TaskProcessor);
  add(zyn_fake::kOpTables_TaskServer);
  add(zyn_fake::kOpTables_Stripping);
  add(zyn_fake::kOpTables_TestPagesService);
  add(zyn_fake::kOpTables_ResourceInfoService);
  add(zyn_fake::kOpTables_LoggingServer);
  // Typedefs declares no interface, hence no table: 27 of the 28 files.
  EXPECT_EQ(files, 27u);
  // Map equality catches a missing interface, an additional one and a wrong count alike.
  EXPECT_EQ(got, want);
  std::size_t total = 0;
  // The totals are a second check on the expected map itself: an entry changed by mistake in step
  // with the tables would pass the comparison above but not the sum of 824.
  for (const auto& [id, n] : got) total += n;
  EXPECT_EQ(got.size(), 49u);
  EXPECT_EQ(total, 824u);
}

// Operations named alike that are distinct, and names kept as the server spells them.
TEST(IdlAllFiles, OperationNamesAsTheServerSpellsThem) {
  // Wraps the table's entry in a std::string so that the characters are compared and not the two
  // pointers. The match is exact, including case and trailing underscores.
  const auto has = [](const zyn_fake::OpTable& t, const char* op) {
    for (std::size_t i = 0; i < t.count; ++i)
      if (std::string(t.ops[i]) == op) return true;
    return false;
  };
  // Stays null when no table has the id, and the ASSERT below then ends the test before the
  // pointer is dereferenced.
  const zyn_fake::OpTable* ts = nullptr;
  for (const zyn_fake::OpTable& t : zyn_fake::kOpTables_TaskServer)
    if (std::string(t.repoId) == "IDL:Framework/TaskServer:1.0") ts = &t;
  ASSERT_NE(ts, nullptr);
  // Two pairs that differ only by a trailing underscore or by a plural. Both spellings of each
  // pair must be present, so a name tidied up on the way from the IDL would be noticed here.
  for (const char* op : {"abortTasks_", "abortTasks", "remove_tp_notification", "remove_tp_notifications_"})
    EXPECT_TRUE(has(*ts, op)) << op;
  // The job store answers its own, Proofline's, Tolvik's and the component's operations.
  EXPECT_EQ(std::size(zyn_fake::kAllOps_JobStore), 34u + 12 + 13 + 17);
  // The sum is 108: the 91 operations of the store itself and the 17 of Component, the same
  // numbers as in the count table above.
  EXPECT_EQ(std::size(zyn_fake::kAllOps_ProcessResourceStore), 91u + 17);
  // Nine in all, 2 of its own and the 7 of CORBAOutputWriter.
  EXPECT_EQ(std::size(zyn_fake::kAllOps_TolvikOutputWriter), 2u + 7);
  // Inheritance over two levels gives 34: 2 of its own, 14 from ResourcePool and 18 from Resource.
  EXPECT_EQ(std::size(zyn_fake::kAllOps_ResourceDisk), 2u + 14 + 18);
}

// An enclosing interface becomes a path segment of the id, as in TaskServer/SimpleResult, while a
// type declared directly in the module has only the module before it. Moving a type in or out of
// an interface therefore changes its identity for a peer.
TEST(IdlAllFiles, RepositoryIdsOfNestedTypes) {
  // The id taken from the generated code is the key and the literal is the value. The keys have to
  // differ, since a map keeps only the first of two equal ones.
  const std::map<std::string, std::string> cases = {
      {Framework::TaskServer::_tc_SimpleResult->id(), "IDL:Framework/TaskServer/SimpleResult:1.0"},
      {Services::ProoflineConfigData::_tc_PostscriptUploadLevel->id(),
       "IDL:Services/ProoflineConfigData/PostscriptUploadLevel:1.0"},
      {Framework::JobStore::_tc_IllegalJobID->id(), "IDL:Framework/JobStore/IllegalJobID:1.0"},
      {Framework::TranslationServer::_tc_TranslationException->id(),
       "IDL:Framework/TranslationServer/TranslationException:1.0"},
      {Services::ProcessResourceStore::_tc_ProcessResourceInstallData->id(),
       "IDL:Services/ProcessResourceStore/ProcessResourceInstallData:1.0"},
      {Framework::StorageMgr::_tc_DisksetCopyDetail->id(), "IDL:Framework/StorageMgr/DisksetCopyDetail:1.0"},
      {Framework::Job::_tc_SpecificSnapShot->id(), "IDL:Framework/Job/SpecificSnapShot:1.0"},
      {Framework::_tc_ParseError->id(), "IDL:Framework/ParseError:1.0"},
      {Framework::_tc_seqJobs->id(), "IDL:Framework/seqJobs:1.0"},
      {Framework::_tc_ExceptionInfo->id(), "IDL:Framework/ExceptionInfo:1.0"},
      {Framework::_tc_CurrentStatus->id(), "IDL:Framework/CurrentStatus:1.0"},
      {Framework::LoggingServer::_tc_ExportMode->id(), "IDL:Framework/LoggingServer/ExportMode:1.0"},
      {Services::ResourceInformationService::_tc_PDFPathPicker->id(),
       "IDL:Services/ResourceInformationService/PDFPathPicker:1.0"},
      {Services::TolvikService::_tc_TolvikException->id(), "IDL:Services/TolvikService/TolvikException:1.0"},
      {Services::ImpositionService::_tc_ImposerOutput->id(), "IDL:Services/ImpositionService/ImposerOutput:1.0"},
      {Framework::JobStore::_PD_repoId, "IDL:Framework/JobStore:1.0"},
      {Services::StrippingService::_PD_repoId, "IDL:Services/StrippingService:1.0"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // Two ExceptionOccurred enumerations: the task server's nested one and the storage's.
  EXPECT_STREQ(Framework::TaskServer::_tc_ExceptionOccurred->id(), "IDL:Framework/TaskServer/ExceptionOccurred:1.0");
  // The same simple name as above but one scope further out. Only the path in the id keeps the two
  // enumerations apart.
  EXPECT_STREQ(Framework::_tc_ExceptionOccurred->id(), "IDL:Framework/ExceptionOccurred:1.0");
}

TEST(IdlAllFiles, ResultUnionsWhoseSuccessIsTheDiscriminatorAlone) {
  Framework::TaskServer::SimpleResult ok;
  // The discriminator may only be set to a value that selects the member already active. The union
  // is therefore first put into the state without a member, and only then given the label that
  // carries nothing.
  ok._default();
  ok._d(Framework::TaskServer::exceptionoccurred_No);
  // Four bytes, the enumerator 1 in little-endian order, and nothing after them.
  EXPECT_EQ(Cdr(ok), "01000000");

  Framework::TaskServer::SimpleResultFailure failure;
  failure.real_exception.Type = Framework::TaskServer::illegal_task_id;
  failure.real_exception.Reason = Msg("ab");
  failure.failed_id = 7;
  Framework::TaskServer::SimpleResult failed;
  // Setting the member also sets the discriminator to exceptionoccurred_Yes, so no call of _d is
  // needed here.
  failed.info(failure);
  // The discriminator, the type and the reason's length take bytes 0 to 11, and the two octets end
  // at 14. The next unsigned long must start at a multiple of four, so two padding bytes bring
  // failed_id to 16.
  EXPECT_PRED2(CdrMatches, Cdr(failed),
               "00000000"   // exceptionoccurred_Yes
               "01000000"   // illegal_task_id
               "02000000"   // reason: two octets
               "6162" "...."
               "07000000");  // failed_id

  // The module-level counterpart of the union above. It is a separate type with its own
  // enumerators, so its encoding is checked separately although the success case looks the same.
  Framework::ExceptionInfo none;
  none._default();
  none._d(Framework::exceptionoccurred_No);
  EXPECT_EQ(Cdr(none), "01000000");
  Framework::ExceptionInfoStruct info;
  info.exceptiontype = Framework::exception_nofreespace;
  info.reason = Msg("");
  Framework::ExceptionInfo some;
  some.info(info);
  // An empty reason is a zero length without any octets. No padding arises, and the bytes can be
  // compared for plain equality.
  EXPECT_EQ(Cdr(some), "00000000" "05000000" "00000000");
}

// Transport 3, the local file, has no member in either direction, so the writer and the reader
// both shrink to the discriminator. Transport 2 brings a sequence of strings.
TEST(IdlAllFiles, StreamUnionsByTransport) {
  Framework::OutputWriter local;
  local._default();
  local._d(Framework::transMechLocalFile);
  EXPECT_EQ(Cdr(local), "03000000");
  Framework::InputReader localIn;
  localIn._default();
  localIn._d(Framework::transMechLocalFile);
  EXPECT_EQ(Cdr(localIn), "03000000");

  Framework::OutputWriter unc;
  // The sequence is declared inside the union without a name of its own, so the mapping supplies
  // this type name.
  Framework::OutputWriter::_theUNCPaths_seq paths;
  // The length must be set before the elements are assigned, because indexing does not grow a
  // sequence.
  paths.length(2);
  // Escaped for C++, this is a text of five characters: two backslashes, h, a backslash and s.
  // With the NUL that CDR counts as part of a string, its length on the wire is 6.
  paths[0] = "\\\\h\\s";
  paths[1] = "x";
  unc.theUNCPaths(paths);
  // The first text fills bytes 12 to 17, so two padding bytes bring the next length to 20. The
  // last text is followed by nothing and gets no padding.
  EXPECT_PRED2(CdrMatches, Cdr(unc),
               "02000000"                  // transMechUNC
               "02000000"                  // two paths
               "06000000" + Z("\\\\h\\s") +  //
                   "...."                  //
                   "02000000" + Z("x"));
}

// The name members can each hold a string, a UTF string or a number, and the test gives them
// different cases so that several discriminators appear in one message. Members are marshalled in
// the order of their declaration, which is why the expected text cannot be rearranged.
TEST(IdlAllFiles, AccountWithAllItsMembers) {
  Services::ProoflineService::Account a;
  a.ID = "a1";
  // The setter chooses the case: utf_strVal writes discriminator 4, while strVal writes 3 for a
  // text of the same form.
  a.customerCompanyName.utf_strVal("Co");
  a.userFirstName.strVal("F");
  // A number is a legal value even for a name. It goes out as discriminator 1 followed by the
  // integer itself, without a length.
  a.userLastName.i32Val(5);
  a.userEmail = "e";
  a.userCompanyName.utf_strVal("U");
  // An empty blob still writes its discriminator 6 and a zero count.
  a.userInfo.blobVal(Utility::Blob());
  // A boolean takes a single octet. The length of the language string follows and needs a multiple
  // of four, hence three padding bytes.
  a.accountEnabled = true;
  a.language = "EN";
  a.PDFImageResolution = Services::ProoflineService::eBoth;
  // 300 is 0x12c, which reads 2c 01 00 00 with the lowest byte first.
  a.rasterDataResolution = 300;
  // The text P and its NUL take two bytes. The boolean after it needs no alignment and follows at
  // once, and one padding byte then completes the group of four.
  a.rasterDataProfile.strVal("P");
  a.allowDownloadResultPDF = true;
  a.PDFImageCompression = Services::ProoflineService::eJPEG;
  a.PDFImageColorSpace = Services::ProoflineService::eCMYK_deviceN;
  // As a 16-bit number -2 is 0xfffe, written fe ff. The boolean that follows is the third byte of
  // the group, so a single padding byte precedes accountType.
  a.jpgCompression = -2;
  a.allowPreflight = false;
  a.accountType = Services::ProoflineService::ePrinter;
  // Only this sequence receives an entry. companyContacts and companyDetails stay as constructed
  // and appear as zero counts on either side of it.
  a.printerContacts.length(1);
  a.printerContacts[0].Key = "k";
  a.printerContacts[0].Value.boolVal(true);
  // The padding depends on the running position, so a text of another length moves the dots after
  // it. For example a1 with its NUL takes three bytes and needs one of padding, while e takes two
  // and needs two.
  EXPECT_PRED2(CdrMatches, Cdr(a),
               "03000000" + Z("a1") + ".."                   // ID
               "04000000" "03000000" + Z("Co") + ".."        // customerCompanyName: isUTFString
               "03000000" "02000000" + Z("F") + "...."       // userFirstName: isString
               "01000000" "05000000"                           // userLastName: isInteger
               "02000000" + Z("e") + "...."                  // userEmail
               "04000000" "02000000" + Z("U") + "...."       // userCompanyName
               "06000000" "00000000"                           // userInfo: isBlob, empty
               "01" "......"                                   // accountEnabled
               "03000000" + Z("EN") + ".."                   // language
               "02000000"                                      // eBoth
               "2c010000"                                      // rasterDataResolution 300
               "03000000" "02000000" + Z("P") +              // rasterDataProfile
                   "01" ".."                                   // allowDownloadResultPDF
                   "01000000"                                  // eJPEG
                   "01000000"                                  // eCMYK_deviceN
                   "feff"                                      // jpgCompression -2: 16 bits
                   "00" ".."                                   // allowPreflight
                   "01000000"                                  // ePrinter
                   "00000000"                                  // companyContacts
                   "01000000" "02000000" + Z("k") + "...."   // printerContacts: one
                   "00000000" "01" "......"                    // isBoolean true
                   "00000000");                                // companyDetails
}

TEST(IdlAllFiles, SharingLevelAndLanguage) {
  Services::ProcessResourceStore::sResourceSharingInstallInfo shared;
  shared.resource_sharing_ids.length(1);
  shared.resource_sharing_ids[0] = "s";
  // The class level carries no data: the member-less state is selected first, then its label 0,
  // which ends up as the last four bytes of the message.
  shared.resource_sharing_level._default();
  shared.resource_sharing_level._d(Services::ProcessResourceStore::rsl_class);
  EXPECT_PRED2(CdrMatches, Cdr(shared), "01000000" "02000000" + Z("s") + "...." "00000000");

  Services::ProcessResourceStore::sPrivateResourceSharingInfo mine;
  mine.instance_id = "i";
  Services::ProcessResourceStore::sResourceSharingInstallInfo own;
  // Setting the instance member selects label 1 by itself. The sharing ids of this struct were
  // never filled, so the message opens with a zero count.
  own.resource_sharing_level.resource_instance_info(mine);
  EXPECT_PRED2(CdrMatches, Cdr(own), "00000000"                              // no sharing ids
                                  "01000000"                              // rsl_instance
                                  "02000000" + Z("i") + "...."          // instance_id
                                      "00000000");                        // instance_sharing_ids

  // Enumerators travel as their position in the declaration. Unknown is not the last one: Polish
  // follows it with 7, and Finnish is 19, written 13 in hex. An enumerator inserted in the middle
  // would renumber those after it for each peer.
  EXPECT_EQ(Cdr(Framework::language_Unknown), "06000000");
  EXPECT_EQ(Cdr(Framework::language_Polish), "07000000");
  EXPECT_EQ(Cdr(Framework::language_Finnish), "13000000");
}

TEST(IdlAllFiles, FileLevelAndNestedConstants) {
  // The rights: one bit each, in declaration order.
  const long rights[] = {kRightViewJob,        kRightSubmitContent,    kRightViewResult,  kRightAnnotateResult,
                         kRightApproveResult,  kRightDownloadResult,   kRightHardproofResult, kRightManageUsers,
                         kRightMakeJobRemarks, kRightViewPreflight};
  // The index doubles as the bit number, so the tenth right, kRightViewPreflight, has to be 1 <<
  // 9, that is 512. The loop bound must follow the length of the array.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rights[i], 1L << i) << i;
  // The right-hand side is the stored text letter for letter, which does not always match the name
  // of its constant. Both sides become strings, so the characters are compared.
  const std::map<std::string, std::string> texts = {
      {kUSERMANAGMENT, "UserManagment"},
      {kHASACCESSTOPROOFLINE, "HasAccessToProofaline"},
      {kUSER_PRIVATE_KEYSTORE, "PrivateKeyStore"},
      {kITEMSTORE_LOGINPATH, "/Logins"},
      {kDEFAULT_LANGUAGE, "EN"},
      {kDATABASE_VERSION, "2.0"},
      {kMailType_ResultsReadyReprocessAll_Value, "MailType_ResultsReadyReprocessAll_Value"},
      {Services::ProoflineConfigData::ConfigRequestName, "ProoflineConfig"},
      {Services::ProoflineService::ApprovalDB_Security, "FW_ApprovalDB_Security"},
  };
  for (const auto& [got, want] : texts) EXPECT_EQ(got, want);
  // Two constants with one text stay two names.
  EXPECT_STREQ(kCUSTOMERS, kRELPATH_CUSTOMERS);
  // Task id 0 is reserved as the mark for no task.
  EXPECT_EQ(Framework::NO_TASK_ID, 0u);
  // Each data type is a single bit, so values can be combined in a mask. Comparing vectors prints
  // all four values when one of them differs.
  EXPECT_EQ((std::vector<int>{Framework::DataType_System, Framework::DataType_Raster, Framework::DataType_PDL,
                              Framework::DataType_Scratch}),
            (std::vector<int>{1, 2, 4, 8}));
}

// Members named like their types but for case, and names with underscores, as declared.
TEST(IdlAllFiles, MembersNamedLikeTheirTypes) {
  // The compiler decides most of this test: an assignment shows that a member exists under this
  // spelling and takes such a value. Few of the values are looked at again.
  Framework::Translation t;
  t.translation = "x";
  // The type JobType and the enumerator job are both scoped in the Job interface. As the first
  // enumerator, job has the value 0.
  Framework::Job::JobType j = Framework::Job::job;
  EXPECT_EQ(j, 0u);
  Framework::TaskServer::ProgressStruct p;
  p.taskID = Framework::NO_TASK_ID;
  Services::ProcessResourceStore::ProcessResourceData d;
  d.prid = "r";
  d.version_.major = 1;
  Services::ProcessResourceStore::DuplicateInfo dup;
  dup.from.category = "c";
  Services::ImpositionService::seqSheetIndeces sheets;
  sheets.length(1);  // a grown sequence of long leaves the new element unset
  sheets[0] = 0;
  EXPECT_EQ(Cdr(sheets), "01000000" "00000000");
  Services::ImpositionService::MarkDetailsResult m;
  m.markDetails.length(0);
  Framework::ResourceInfo r;
  // A nil reference of the member's own interface is enough, so no server object has to exist.
  r.resource = Framework::Resource::_nil();
}

// Hex bytes to read from, kept alive with the stream.
struct Bytes {
  // Reads two digits per byte and ignores an odd last digit. Only real hex digits will do, because
  // std::stoi throws on the padding dots used in the expected texts above.
  explicit Bytes(const std::string& hex) {
    zyn_test::Orb();
    for (size_t i = 0; i + 1 < hex.size(); i += 2) data.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // Adds one to eight zero bytes up to a multiple of eight, so that 7 bytes become 8 and 8
    // become 16.
    data.resize(data.size() + 8 - data.size() % 8);
    // The stream is given the length of the hex text and not that of the padded buffer, so a
    // message cut short ends where its hex ends. It reads from the string's own memory, which must
    // not be changed or moved afterwards.
    stream = std::make_unique<cdrMemoryStream>(data.data(), hex.size() / 2);
  }
  // Declared before the stream so that it is destroyed after it.
  std::string data;
  std::unique_ptr<cdrMemoryStream> stream;
};

// A peer's reply with discriminators or enumerators outside the declarations, or cut
// short, is refused with MARSHAL.
TEST(IdlAllFiles, RepliesOutsideTheDeclarationsAreRefused) {
  // Each case decodes a different type, which the function member hides behind one signature. The
  // description is printed when the case fails.
  struct Case {
    const char* what;
    std::function<void(cdrStream&)> read;
    std::string hex;
  };
  // The readers drop the decoded value, since only the exception counts. This one reads a
  // sequence, so its messages begin with an element count.
  const auto simple = [](cdrStream& s) { Framework::TaskServer::seqSimpleResults v; v <<= s; };
  const auto writer = [](cdrStream& s) { Framework::OutputWriter v; v <<= s; };
  const auto info = [](cdrStream& s) { Framework::ResourceInfos v; v <<= s; };
  const auto language = [](cdrStream& s) { Framework::Translations v; v <<= s; };
  const auto account = [](cdrStream& s) { Services::ProoflineService::Account v; v <<= s; };
  const auto level = [](cdrStream& s) { Services::ProcessResourceStore::uResourceSharingLevel v; v <<= s; };
  const auto disks = [](cdrStream& s) { Framework::DiskDetails v; v <<= s; };
  // The counts 00000040 are 0x40000000 in little-endian order, about a thousand million elements
  // with only a few bytes behind them. The translation case has a text of declared length 2 whose
  // last byte is 79 instead of zero. The last account case gives an empty id, three padding bytes
  // and then discriminator 9, which no case of the value has.
  const Case cases[] = {
      {"result discriminator 2", simple, "01000000" "02000000"},
      {"results claim 2^30", simple, "00000040" "01000000"},
      {"transport beyond the enumeration", writer, "05000000"},
      {"UNC paths claim 2^30", writer, "02000000" "00000040" "02000000" "7800"},
      {"exception info discriminator 2", info, "01000000" "00000000" "02000000"},
      {"translation text without its NUL", language, "01000000" "01000000" "02000000" "7879"},
      {"account cut after its id", account, "03000000" "613100"},
      {"account name value beyond the cases", account, "01000000" "00" "000000" "09000000"},
      {"sharing level 2", level, "02000000"},
      {"disk details claim 2^30", disks, "00000040" "02000000" "2f00"},
  };
  for (const Case& c : cases) {
    // A fresh stream for each case, because a failed read leaves its position somewhere in the
    // middle.
    Bytes in(c.hex);
    // Both a read that succeeds and one that throws some other type fail the test.
    EXPECT_THROW(c.read(*in.stream), CORBA::MARSHAL) << c.what;
  }
  // A case without a member reads as the discriminator alone; the next value follows.
  Bytes two("02000000"    // two results
            "01000000"    // exceptionoccurred_No
            "00000000"    // exceptionoccurred_Yes
            "03000000"    // choking
            "00000000"    // empty reason
            "07000000");  // failed_id
  Framework::TaskServer::seqSimpleResults results;
  results <<= *two.stream;
  // An ASSERT, because the lines below index both elements.
  ASSERT_EQ(results.length(), 2u);
  EXPECT_EQ(results[0]._d(), Framework::TaskServer::exceptionoccurred_No);
  // Holds only if the first element took exactly its four bytes. Had it used more or fewer, this
  // label would be read from the wrong place.
  EXPECT_EQ(results[1]._d(), Framework::TaskServer::exceptionoccurred_Yes);
  EXPECT_EQ(results[1].info().real_exception.Type, Framework::TaskServer::choking);
  EXPECT_EQ(results[1].info().real_exception.Reason.length(), 0u);
  EXPECT_EQ(results[1].info().failed_id, 7u);
}

// Replies of several values: the result, then out parameters in wire order.
TEST(IdlAllFiles, RepliesOfSeveralValues) {
  using SI = const Framework::SessionIdentification&;
  // Comparing the type of the member pointer fixes the result, each parameter and their order at
  // compile time, without a connection. Here the count read is the result and the data comes back
  // through the out parameter.
  static_assert(std::is_same_v<decltype(&Framework::_objref_CORBAInputReader::read),
                               CORBA::Long (Framework::_objref_CORBAInputReader::*)(SI, CORBA::Long, Utility::Blob_out)>);
  // Three values come back: the result string and two out parameters after the two inputs.
  static_assert(std::is_same_v<decltype(&Framework::_objref_StorageMgr::getNetworkInfo),
                               char* (Framework::_objref_StorageMgr::*)(const char*, Framework::StorageMgr::HostInfoInput,
                                                                        CORBA::String_out, Utility::seqStrings_out)>);
  // The same dictionary type goes in and comes out. The input is a const reference and the output
  // has the separate _out type, so the two cannot be exchanged unnoticed.
  static_assert(std::is_same_v<decltype(&Services::_objref_ProoflineConfigData::Backdoor),
                               CORBA::Boolean (Services::_objref_ProoflineConfigData::*)(
                                   SI, const char*, const Utility::Dictionary&, Utility::Dictionary_out)>);
  // The result is an object reference, and a string follows it as the out parameter.
  static_assert(std::is_same_v<decltype(&Services::_objref_TolvikService::getReader),
                               Framework::CORBAInputReader_ptr (Services::_objref_TolvikService::*)(
                                   const char*, const char*, CORBA::String_out)>);
  using Imp = Services::ImpositionService;
  // A struct of variable length is returned by pointer, and the caller takes ownership of it. The
  // dictionary follows as a second value.
  static_assert(std::is_same_v<decltype(&Services::_objref_ImpositionService::getLayout),
                               Imp::ImposerOutput* (Services::_objref_ImpositionService::*)(
                                   SI, const Imp::ImposerInput&, Imp::ImposerOutputType, Utility::Dictionary_out)>);
  // Differs from getLayout only in taking the input as a blob. The values returned are the same.
  static_assert(std::is_same_v<decltype(&Services::_objref_ImpositionService::getLayoutFromData),
                               Imp::ImposerOutput* (Services::_objref_ImpositionService::*)(
                                   SI, const Utility::Blob&, Imp::ImposerOutputType, Utility::Dictionary_out)>);
  // Both the result and the out parameter are structured types of the service, the report first
  // and the result after it.
  static_assert(std::is_same_v<decltype(&Services::_objref_ImpositionService::InterpretStrippingToImpositionObject),
                               Imp::StripReport* (Services::_objref_ImpositionService::*)(SI, const Imp::StripInput&,
                                                                                          Imp::StripResult_out)>);
  // The task server's subscribe replies unsigned, the others signed.
  static_assert(std::is_same_v<decltype(std::declval<Framework::_objref_TaskServer&>().subscribe(
                                   std::declval<SI>(), std::declval<const Utility::SubscribeRequest&>(), nullptr)),
                               CORBA::ULong>);
  // The call stands inside decltype and is never evaluated, so the null callback goes nowhere.
  // Only the return type is examined.
  static_assert(std::is_same_v<decltype(std::declval<Framework::_objref_JobStore&>().subscribe(
                                   std::declval<SI>(), std::declval<const Utility::SubscribeRequest&>(), nullptr)),
                               CORBA::Long>);
}

}  // namespace
