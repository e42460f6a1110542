// The system information collector: its tables and checks, and the rows it reads from a
// small installation of three hosts, with the outside tools scripted in their formats.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "platform/Host.h"
#include "support/core/Logger.h"
#include "zyndiag/lib/collect/collectSystemInfo.h"
#include "support/diag/diagUtils.h"
#include "zyndiag/lib/collect/ioUtils.h"
#include "support/tests/shared/ExpectCheck.h"

namespace zyn::diag::collectSystemInfo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using test::ExpectCheck;

// A passing check that carries no texts still exists and has level 2. That is a different outcome
// from a function that returns no check at all, which the tests below assert with a plain
// EXPECT_FALSE on the returned optional.
void ExpectSilentPass(const std::optional<DiagCheck>& c) { ExpectCheck(c, true, "", "", 2); }

TEST(Tables, BoostLanguagesAndMegabytes) {
  // The key is a Value so that one table can mix numbers, an empty value and a text. The text "2"
  // must find the same entry as the number 2, while 5 and the empty value both fall back to
  // "Unknown".
  struct {
    Value boost;
    const char* text;
  } boosts[] = {{std::int64_t{0}, "0=None"}, {std::int64_t{1}, "1=Minimum"}, {std::int64_t{2}, "2=Maximum"},
                {std::int64_t{5}, "Unknown"}, {Value(), "Unknown"},           {"2", "2=Maximum"}};
  for (const auto& b : boosts) EXPECT_EQ(ForegroundApplicationBoost_Dict(b.boost), b.text) << b.boost.repr();

  // The codes are Windows language identifiers: the sublanguage times 1024 plus the primary
  // language. So 9 is English alone, 1033 = 1 * 1024 + 9 is its United States form, and 14337 = 14
  // * 1024 + 1 is an Arabic one. Codes outside the table, zero and negatives included, give
  // "Unknown" and do not throw.
  struct {
    std::int64_t code;
    const char* text;
  } languages[] = {{1, "Arabic"},         {9, "English"},     {1033, "English - United States"},
                   {1065, "Persion"},     {1064, "Unknown"},  {14337, "Arabic - U.A.E."},
                   {20490, "Spanish - Puerto Rico"}, {0, "Unknown"}, {-1, "Unknown"}};
  for (const auto& l : languages) EXPECT_EQ(OSLanguageString(l.code), l.text) << l.code;

  // Whole megabytes, rounded down: 2047 / 1024 is just under 2 and gives 1. A number held as text
  // converts like a number, and an empty value counts as 0.
  EXPECT_EQ(KBToMB(std::int64_t{2047}), 1);
  EXPECT_EQ(KBToMB(Value("10240")), 10);
  EXPECT_EQ(KBToMB(Value()), 0);
  // 3 * 1024 + 5 = 3077 KB, of which the last 5 KB are dropped.
  EXPECT_EQ(KBToMBString(std::int64_t{3 * 1024 + 5}), "3 MB");
  // Month, day and time parts are padded to two digits, and the seventh field, 120, does not
  // appear in the text.
  EXPECT_EQ(DateTimeText(DateTime{2024, 1, 5, 8, 3, 9, 120}), "2024-01-05 08:03:09");
}

TEST(Checks, HostNames) {
  const std::string longText =
      "The hostname consists of more than 15 characters. This can give problems with some conponents of Zynaro "
      "Roreruda.";
  const std::string longSolution = "Rename your hostname and give it a name of maximum 15 characters.";
  const std::string underscore = "The hostname contains an underscore. JDFServer cannot handle this.";
  const std::string underscoreSolution = "Remove the underscore from the hostname.";
  // Sixteen characters, one over the limit. The length rule comes first and reports at level 2, so
  // a long name with an underscore gets only the length message.
  ExpectCheck(checkHostName("ABCDEFGHIJKLMNOP"), false, longText, longSolution, 2);
  ExpectCheck(checkHostName("ABCDEFGHIJ_LMNOP"), false, longText, longSolution, 2);  // no underscore test
  ExpectCheck(checkHostName("srv_01"), false, underscore, underscoreSolution, 1);
  // Exactly 15 characters pass. The passing check carries the texts and level of the underscore
  // rule, since that was the last one tried, so a caller must look at the result before showing
  // the description.
  ExpectCheck(checkHostName("ABCDEFGHIJKLMNO"), true, underscore, underscoreSolution, 1);
}

TEST(Checks, TextsAndLevels) {
  // The limit is inclusive on the passing side: 9 MB fails and 10 MB passes.
  ExpectCheck(checkAvailableMemory(9), false, "Not sufficient available memory (9 MB available)",
              "Check available memory in Task Manager and tune the system to free up memory", 1);
  EXPECT_TRUE(checkAvailableMemory(10).result());

  // The boundary itself fails: 20.0 percent free is reported and 20.1 passes. The size in GB is
  // rounded to one decimal for the text, 12.34 becoming 12.3, and plays no part in the failure
  // expected here.
  ExpectCheck(checkDiskSpace("C", 20.0, 12.34), false, "Less than 20 percentage is available on Drive C (12.3 GB available).",
              "Clean up disk space on drive C.", 2);
  ExpectSilentPass(checkDiskSpace("D", 20.1, 201));
  // An uncompressed drive produces no check, so there is nothing to turn into a row, in contrast
  // to the silent pass of the disk space check above.
  EXPECT_FALSE(checkDiskCompression("C", false));
  ExpectCheck(checkDiskCompression("E", true), false, "Drive E is compressed. It is not supported by the Upgrade Installer",
              "Uncheck the flag 'Compress the drive to save disk space' in the Disk E properties.", 2);

  // The identifiers have the form of the instance ids WMI gives power plans. The check receives
  // both this id and the display name, and the name is what appears in the message.
  const std::string high = "Microsoft:PowerPlan\\{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}";
  const std::string balanced = "Microsoft:PowerPlan\\{381b4222-f694-41f0-9685-ff5bb260df2e}";
  const std::string ultimate = "Microsoft:PowerPlan\\{e9a42b02-d5df-448d-aa00-03f14749eb61}";
  const std::string solution = "Make sure to activate the Hight Performance power plan for maximum performance.";
  ExpectCheck(checkPowerOptions("Balanced", balanced), false,
              "Power Options plan is not High Performance but Balanced. This may impact the performance.", solution, 2);
  // A plan that is none of the three ids above still fails, but at level 1, where the Balanced
  // plan fails at level 2.
  ExpectCheck(checkPowerOptions("Vendor Silent", "Microsoft:PowerPlan\\{0000}"), false,
              "Power Options plan is not High Performance but Vendor Silent. This may impact the performance.",
              solution, 1);
  EXPECT_TRUE(checkPowerOptions("High performance", high).result());
  // Ultimate Performance passes as well as High performance, although the failure text names only
  // the latter.
  EXPECT_TRUE(checkPowerOptions("Ultimate Performance", ultimate).result());

  // One service of that name is the normal case. The failure starts at two, and the count is put
  // into the text.
  ExpectSilentPass(checkSQLExpressServiceCount(1));
  ExpectCheck(checkSQLExpressServiceCount(2), false,
              "There are 2 \"SQL Server(SQLEXPRESS)\" services available.", "Contact Tarn HQ to resolve this.", 2);
  // A stopped service also gives a silent pass, so this check does not report the state as a
  // problem.
  ExpectSilentPass(checkServiceState("Stopped"));
  // The two values are the offsets of server and satellite. They are compared for equality: 60 and
  // 60 pass, 120 and 60 fail.
  ExpectSilentPass(checkTimeZone(std::int64_t{60}, std::int64_t{60}));
  ExpectCheck(checkTimeZone(std::int64_t{120}, std::int64_t{60}), false, "Server and satellite have different time zones.",
              "Change the system settings to use the same time zone for the main system and satellites.", 1);
  ExpectSilentPass(checkExplorerThumbnailsEnabled(false));
  EXPECT_EQ(checkExplorerThumbnailsEnabled(true).level(), 1);
  EXPECT_FALSE(checkExplorerThumbnailsEnabled(true).result());

  // Of the values tried only 2 passes. Both 0 and 5 fail, so the setting must not be read as a
  // simple on/off flag where anything but zero is good.
  ExpectCheck(checkPerformanceProcessorScheduling(std::int64_t{0}), false,
              "To optimize performance the Processor Scheduling should be set to 'Programs' instead of 'Background "
              "services'.",
              "Change the Processor Scheduling performance option as follows:\r\n- Context-click My Computer and select "
              "properties;\r\n- Select the Advanced tab and click the Performance Settings button;\r\n- Select Adjust "
              "for best performance of 'Programs'.\r\n",
              1);
  EXPECT_TRUE(checkPerformanceProcessorScheduling(std::int64_t{2}).result());
  EXPECT_FALSE(checkPerformanceProcessorScheduling(std::int64_t{5}).result());

  ExpectCheck(checkPort80InUse("httpd.exe"), false,
              "Port 80 in use by httpd.exe. This is the standard port used by Tomcat.",
              "Remove conflicting software or change the port used by Tomcat in the JDF configuration.", 1);
  // The flag says whether Media Sense is already disabled. If it is, no check comes back; if not,
  // a failing one does. There is no passing check in either case tried here.
  EXPECT_FALSE(CheckDHCPMediaSense(nullptr, true));
  ExpectCheck(CheckDHCPMediaSense(nullptr, false), false,
              "Media Sense on the DHCP client is enabled while it should be disabled.",
              "Set the value in the registry of HKLM\\System\\CurrentControlSet\\Services\\Tcpip\\Parameters\\"
              "DisableDHCPMediaSense to 1.",
              1);

  // Each check is built while the table is initialised, and the loop below compares it with the
  // expected fields. Passing checks carry the failure wording too, so the texts are compared for
  // both outcomes. " OK " and " No" show that blanks around a status do not make it fail, while
  // the description keeps the status as it was read, blanks included.
  struct {
    DiagCheck check;
    bool result;
    const char* description;
    const char* solution;
  } hardware[] = {
      {checkSmartArryCtrlBattery(2, "Smart Array P410i", " OK "), true,
       "Battery 2 of your Smart Array Controller Smart Array P410i is not ok:  OK ", "Replace the battery."},
      {checkSmartArryCtrlBattery(1, "P410i", "Failed"), false, "Battery 1 of your Smart Array Controller P410i is not ok: Failed",
       "Replace the battery."},
      {checkLogicalDriveStatus("B", "Interim Recovery Mode"), false,
       "The status of Logical Drive B is not ok (Interim Recovery Mode)", "Adjust the array configuration for logical drive B."},
      {checkLogicalDriveStatus("A", "OK"), true, "The status of Logical Drive A is not ok (OK)",
       "Adjust the array configuration for logical drive A."},
      {checkHasHardwareError("Box 1 Bay 2", "Write Errors Hard", "3"), false,
       "Physical Drive Box 1 Bay 2 has Write Errors Hard (3)", "Replace Physical Drive Box 1 Bay 2."},
      {checkHasHardwareError("Box 1 Bay 2", "Read Errors Hard", "0"), true,
       "Physical Drive Box 1 Bay 2 has Read Errors Hard (0)", "Replace Physical Drive Box 1 Bay 2."},
      {checkFanSlotStatus("Fan 3", "Yes"), false, "Fan 3 physically failed", "Replace Fan 3."},
      {checkFanSlotStatus("Fan 1", " No"), true, "Fan 1 physically failed", "Replace Fan 1."},
      {checkPowerSlotStatus("Power Supply 2", "Failed"), false, "Power Supply 2 is not working",
       "Make sure that Power Supply 2 gets power."},
      {checkPowerSlotStatus("Power Supply 1", "Working"), true, "Power Supply 1 is not working",
       "Make sure that Power Supply 1 gets power."},
      {checkDimmStatus("DIMM 3", "Errors detected"), false, "DIMM 3 has errors (Errors detected)", "Replace DIMM 3."},
      {checkDimmStatus("DIMM 1", "No DIMM Errors Detected"), true, "DIMM 1 has errors (No DIMM Errors Detected)",
       "Replace DIMM 1."},
      {checkTerminalServer(nullptr, true), false, "Terminal Server is enabled in Windows Server",
       "Disable Windows Terminal Server"},
      {checkTerminalServer(nullptr, false), true, "Terminal Server is enabled in Windows Server",
       "Disable Windows Terminal Server"},
  };
  // Level 2 is common to the whole table, which is why it has no column of its own.
  for (const auto& h : hardware) ExpectCheck(h.check, h.result, h.description, h.solution, 2);

  // 31.5 percent lies above the limit of 30 and 29.9 below it. A value of exactly 30 is not pinned
  // down here.
  ExpectCheck(checkFragmentation(nullptr, "C", 31.5), false,
              "File fragmentation level on Drive C is more than 30 percent (31.5 percent is fragmented).",
              "Make sure to schedule a weekly defragment of your volumes or use a commercial disk defragmenter.", 1);
  EXPECT_TRUE(checkFragmentation(nullptr, "C", 29.9).result());
  // No check is made for a system other than Server 2003, nor for Server 2003 when the last
  // argument is 0. With "2003 R2" and 2 both conditions hold and the check exists, so the system
  // name is matched as part of a longer caption.
  EXPECT_FALSE(checkLoopbackCheckDisabled(nullptr, false, "Microsoft Windows Server 2019", 1));
  EXPECT_FALSE(checkLoopbackCheckDisabled(nullptr, false, "Microsoft Windows Server 2003", 0));
  auto loopback = checkLoopbackCheckDisabled(nullptr, false, "Microsoft Windows Server 2003 R2", 2);
  // Stops the test here if the optional is empty, because the lines below dereference it.
  ASSERT_TRUE(loopback);
  EXPECT_FALSE(loopback->result());
  EXPECT_THAT(loopback->solution(), HasSubstr("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Lsa"));
  EXPECT_THAT(loopback->solution(), HasSubstr("DisableLoopbackCheck"));
  EXPECT_TRUE(checkLoopbackCheckDisabled(nullptr, true, "Windows Server 2003", 1)->result());
}

TEST(CrashReport, RecentLinesOfElevenFields) {
  // The age of each crash is measured from this fixed time, not from the clock, so the outcome
  // does not change with the day the test runs. Exactly 31 days back is too old, while one second
  // less than 30 days back is still reported.
  const DateTime now{2024, 1, 20, 12, 0, 0};
  // Fields are separated by commas and dates are written day first, as in 15/01/2024. The first
  // two literals join into one line of eleven fields. Four lines end in CRLF and the last in LF
  // alone, and both endings must be accepted.
  const std::string report =
      "zynaro.exe,APPCRASH,15/01/2024 10:20:30,TARN\\op,0xc0000005,0x0001a2b3,ntdll.dll,10.0.17763.1,"
      "C:\\Tarn\\zynaro.exe,1234,C:\\WER\\r1\r\n"
      "short.exe,APPCRASH,15/01/2024 10:20:30,u,0x1,0x2,m.dll,1.0,C:\\short.exe,12\r\n"            // ten fields
      "old.exe,APPCRASH,20/12/2023 12:00:00,u,0x1,0x2,m.dll,1.0,C:\\old.exe,12,C:\\WER\\r2\r\n"   // 31 days
      ",APPCRASH,15/01/2024 10:20:30,u,0x1,0x2,m.dll,1.0,C:\\x.exe,12,C:\\WER\\r3\r\n"            // no process
      "edge.exe,APPCRASH,21/12/2023 12:00:01,u,0x1,0x2,m.dll,1.0,C:\\e.exe,12,C:\\WER\\r4\n";     // just inside
  DiagResultSet rows;
  readCrashReport(nullptr, report, now, "ZYNMAIN", "SystemInfo", rows);
  // Of the five lines the first and the last survive. The assertion ends the test on another
  // count, before the rows are indexed.
  ASSERT_EQ(rows.rows.size(), 2u) << rows.str();
  // The host name is lowercased, the date is rewritten with the year first, and only the first
  // eight of the eleven fields go into the value; path, number and report folder are left out.
  EXPECT_EQ(rows.rows[0]->str(),
            "['zynmain', 'SystemInfo', 'WER', 0, 'WER Data', 'zynaro.exe,APPCRASH,2024-01-15 10:20:30,TARN\\\\op,"
            "0xc0000005,0x0001a2b3,ntdll.dll,10.0.17763.1', '', '', '', 0]");
  // The instance is the line's zero-based position in the report, counting the skipped ones. The
  // last line is the second row but has number 4, so instances can have gaps.
  EXPECT_EQ(rows.rows[1]->instance(), Value(std::int64_t{4}));
  // A time that does not read ends the report.
  DiagResultSet bad;
  EXPECT_THROW(readCrashReport(nullptr, "a,b,32/13/2024 99:00:00,d,e,f,g,h,i,j,k\n", now, "H", "S", bad), ValueError);
}

// ---- the hardware vendor's survey ----

const char* const kSurvey = R"(<?xml version="1.0"?>
<survey>
  <category name="overview">
    <structure name="system" caption="System"><property name="serialNumber" value="CZ1234ABC"/></structure>
  </category>
  <category name="storage">
    <device class="CissDevice" name="ctrl0" caption="Smart Array P410i">
      <property name="Model" value="Smart Array P410i"/>
      <property name="NumLogicalDrives" value="1"/>
      <property name="PciSlot" value="0"/>
      <property name="batteryStatus0" value="OK"/>
      <property name="batteryStatus1" value="Failed"/>
      <property name="batteryStatus3" value="never read"/>
      <interface name="ARRAY1" role="parent"/>
    </device>
    <device class="CissDevice" name="ctrl1">
      <property name="PciSlot" value="3"/>
    </device>
    <device class="logicalDrive" name="ld0">
      <property name="capacity" value="558 GB"/>
      <property name="StatusDesc" value="Interim Recovery Mode"/>
      <property name="Fault Tolerance" value="RAID 1"/>
      <property name="VolumePhysDrives" value="2"/>
      <interface name="ARRAY1" role="child"/>
    </device>
    <device class="sasDisk" name="pd0">
      <property name="Box" value="1"/><property name="Bay" value="2"/>
      <property name="Connector" value="1I"/>
      <property name="driveType" value="SAS"/>
      <property name="Model" value="HP EG0300"/>
      <property name="capacity" value="300 GB"/>
      <property name="ScsiController" value="Smart Array P410i"/>
      <property name="temperature" value="31"/>
      <property name="ReadErrorsHard" value="0"/>
      <property name="WriteErrorsHard" value="3"/>
      <interface name="ARRAY1" role="child"/>
    </device>
    <device class="scsiDisk" name="pd1">
      <property name="ScsiBusId" value="0"/><property name="ScsiDeviceId" value="4"/>
      <property name="Model" value="not read: not the interface's third class"/>
    </device>
  </category>
  <category name="health">
    <device class="fanSlot" name="f1" caption="Fan 1"><property name="Physically Failed" value="No"/></device>
    <device class="fanSlot" name="f2" caption="Fan 2"><property name="Physically Failed" value="Yes"/></device>
    <device class="powerSlot" name="p1" caption="Power Supply 1"><property name="Status" value="Working"/></device>
  </category>
  <category name="memory">
    <device class="memoryDevice" name="m0">
      <structure name="serialPresenceDetect_0_1" caption="Processor 1 DIMM 1">
        <property name="spdSingleBThresholdStatus" value="No DIMM Errors Detected"/>
        <property name="spdmBitStatus" value="No DIMM Errors Detected"/>
        <property name="spdMemoryType" value="DDR3"/>
        <property name="spdDescription" value="8 GB RDIMM"/>
      </structure>
      <structure name="serialPresenceDetect_0_2" caption="Processor 1 DIMM 2">
        <property name="spdmBitStatus" value="Errors detected"/>
      </structure>
    </device>
    <device class="memoryDevice" name="m1">
      <structure name="serialPresenceDetect_0_1" caption="Processor 2 DIMM 1">
        <property name="spdMemoryType" value="DDR3"/>
      </structure>
    </device>
  </category>
</survey>
)";

// Flattens each row to "object/instance/counter=value" so that a whole result set can be compared
// as one list, order included. An empty instance leaves two slashes in a row, as in
// "System//Serial Number=CZ1234ABC".
std::vector<std::string> RowTexts(const DiagResultSet& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows.rows) {
    std::string t = r->object().str() + "/" + r->instance().str() + "/" + r->counter().str() + "=" + r->value().str();
    // Only a row whose check result is a boolean gets a suffix, so a plain measurement stays
    // distinct from a passed check. The description is added for failures alone; the wording of
    // passed checks is therefore not compared through this helper.
    if (r->checkResult().isBool()) t += r->checkResult().asBool() ? " ok" : " FAIL:" + r->fields()[idxCheckDescription].str();
    out.push_back(t);
  }
  return out;
}

TEST(Hpdiags, SurveyAndReaders) {
  HpdiagsDict s = parseHpdiags(nullptr, kSurvey);
  // Three devices mention ARRAY1, yet it has a single entry: devices are grouped by interface
  // name.
  ASSERT_EQ(s.deviceInterfaces.size(), 1u);
  EXPECT_EQ(s.deviceInterfaces[0].first, "ARRAY1");
  // The classes stand in document order, and the readers depend on that position: the third class
  // is the one whose devices are read as physical drives. That is why the scsiDisk in the survey,
  // which names no interface, yields no rows.
  EXPECT_EQ(s.deviceInterfaces[0].second, (std::vector<std::string>{"CissDevice", "logicalDrive", "sasDisk"}));
  // One structure map for all categories.
  ASSERT_TRUE(s.structuresOf("memory_structure"));
  // The "system" structure is declared in the overview category but is found through the memory
  // key.
  EXPECT_EQ(s.structuresOf("memory_structure")->at("system").at("serialNumber"), "CZ1234ABC");
  // An unknown key gives an empty result and does not throw, so callers have to test it before
  // use.
  EXPECT_FALSE(s.structuresOf("disks_structure"));

  DiagResultSet rows;
  // Runs the readers one after the other: controllers, logical drives, physical drives, fans,
  // power supplies, DIMMs and the serial number. The rows are appended in that order.
  collectHpdiags(nullptr, s, "ZYNMAIN", "SystemInfo", rows);
  // Properties are numbered from 0 and batteries from 1, so batteryStatus1 becomes Battery 2;
  // batteryStatus3, after the gap at 2, gives no row. The letter B comes from ARRAY1 and ties the
  // physical drive to its logical drive. An absent property simply leaves its row out, as DIMM 2
  // shows with no Memory Type.
  EXPECT_EQ(RowTexts(rows), (std::vector<std::string>{
      "Smart Array/Smart Array P410i/Configured logical drives=1",
      "Smart Array/Smart Array P410i/PCI Slot Number=0",
      "Smart Array/Smart Array P410i/Battery 1=OK ok",
      "Smart Array/Smart Array P410i/Battery 2=Failed FAIL:Battery 2 of your Smart Array Controller Smart Array P410i "
      "is not ok: Failed",
      // the second controller has no model: it keeps the previous instance
      "Smart Array/Smart Array P410i/PCI Slot Number=3",
      "Logical Drives/B/Capacity=558 GB",
      "Logical Drives/B/Status Description=Interim Recovery Mode FAIL:The status of Logical Drive B is not ok "
      "(Interim Recovery Mode)",
      "Logical Drives/B/Fault Tolerance=RAID 1",
      "Logical Drives/B/Volume Drive Count=2",
      "Physical Drives/Box 1 Bay 2/Attached to Port=1I",
      "Physical Drives/Box 1 Bay 2/Drive Type=SAS",
      "Physical Drives/Box 1 Bay 2/Model=HP EG0300",
      "Physical Drives/Box 1 Bay 2/Capacity=300 GB",
      "Physical Drives/Box 1 Bay 2/Controller=Smart Array P410i",
      "Physical Drives/Box 1 Bay 2/Array=B",
      "Physical Drives/Box 1 Bay 2/Temperature=31",
      "Physical Drives/Box 1 Bay 2/Read Errors Hard=0 ok",
      "Physical Drives/Box 1 Bay 2/Write Errors Hard=3 FAIL:Physical Drive Box 1 Bay 2 has Write Errors Hard (3)",
      "Fan Slots/Fan 1/Physically Failed=No ok",
      "Fan Slots/Fan 2/Physically Failed=Yes FAIL:Fan 2 physically failed",
      "Power Supply/Power Supply 1/Status=Working ok",
      "DIMM/DIMM 1/Single-Bit Threshold Exceeded Status=No DIMM Errors Detected ok",
      "DIMM/DIMM 1/Multi-Bit Status=No DIMM Errors Detected ok",
      "DIMM/DIMM 1/DIMM Caption=Processor 1 DIMM 1",
      "DIMM/DIMM 1/Memory Type=DDR3",
      "DIMM/DIMM 1/DIMM Description=8 GB RDIMM",
      "DIMM/DIMM 2/Multi-Bit Status=Errors detected FAIL:DIMM 2 has errors (Errors detected)",
      "DIMM/DIMM 2/DIMM Caption=Processor 1 DIMM 2",
      "DIMM/DIMM 3/DIMM Caption=Processor 2 DIMM 1",  // numbering runs on across devices
      "DIMM/DIMM 3/Memory Type=DDR3",
      "System//Serial Number=CZ1234ABC",
  }));
}

TEST(Hpdiags, ScsiDisksAndFailingReaders) {
  // The scsi disk as the interface's third class; no health or memory category.
  const std::string doc = R"(<survey><category name="storage">
    <device class="CissDevice" name="c"><interface name="ARRAY0" role="parent"/></device>
    <device class="logicalDrive" name="l"><property name="capacity" value="1 TB"/><interface name="ARRAY0"/></device>
    <device class="scsiDisk" name="d"><property name="ScsiBusId" value="1"/><property name="ScsiDeviceId" value="5"/>
      <property name="HardwareErrors" value="x"/><interface name="ARRAY0"/></device>
    </category></survey>)";
  // The test keeps its own handle on the stream so it can read what the logger wrote.
  auto log = std::make_shared<MemoryTextStream>();
  auto logger = std::make_shared<BaseFileLogger>(log);
  // The messages looked for below are written at debug level and would not reach the stream at the
  // default one.
  logger->setlevel(DEBUG);
  DiagResultSet rows;
  // With "scsiDisk" as third class the drive is named from its bus and device ids, giving "Port 1
  // SCSI ID 5" where a SAS disk gives box and bay.
  collectHpdiags(logger, parseHpdiags(logger, doc), "H", "SystemInfo", rows);
  // The controller has no properties and adds no row. A hardware error count that is not a number,
  // here "x", passes, whereas a number above zero such as the 3 write errors in the survey fails.
  EXPECT_EQ(RowTexts(rows), (std::vector<std::string>{"Logical Drives/A/Capacity=1 TB", "Physical Drives/Port 1 SCSI ID 5/Array=A",
                                                      "Physical Drives/Port 1 SCSI ID 5/Hardware Errors=x ok"}));
  // Each reader fails on its own: the missing health, memory and system data cost one debug line
  // per reader, and the rows of the storage readers are still delivered.
  for (const char* line : {"Fan Slots info could not be retrieved from hpdiags",
                           "Power Slots info could not be retrieved from hpdiags",
                           "Dimms info could not be retrieved from hpdiags",
                           "Serial number could not be retrieved from hpdiags"})
    EXPECT_THAT(log->text(), HasSubstr("DEBUG: " + std::string(line)));
  // A controller without properties is not a failed read, so its reader logs nothing.
  EXPECT_THAT(log->text(), ::testing::Not(HasSubstr("Smart Array Controllers info")));

  // The number after ARRAY counts from A: 0 is A, 2 is C and 25 is Z. There is no letter from 26
  // on, nor for a name without a number, with another prefix, or with a number too large for a
  // 32-bit integer; these give an empty optional and no exception.
  struct {
    const char* name;
    std::optional<std::string> letter;
  } letters[] = {{"ARRAY0", "A"}, {"ARRAY2", "C"}, {"ARRAY25", "Z"}, {"ARRAY26", std::nullopt},
                 {"ARRAY", std::nullopt}, {"SCSI0", std::nullopt}, {"ARRAY99999999999999", std::nullopt}};
  for (const auto& l : letters) EXPECT_EQ(arrayLetter(l.name), l.letter) << l.name;
}

TEST(Hpdiags, HostileDocuments) {
  auto log = std::make_shared<MemoryTextStream>();
  auto logger = std::make_shared<BaseFileLogger>(log);
  logger->setlevel(DEBUG);
  // A document whose elements are never closed yields an empty survey and a debug line, so the
  // caller can carry on without hardware data.
  EXPECT_TRUE(parseHpdiags(logger, "<survey><category name='storage'>").empty());
  EXPECT_THAT(log->text(), HasSubstr("DEBUG: hpdiags could not be retrieved"));
  // Deep nesting is walked without recursion.
  std::string deep = "<survey><category name=\"storage\">";
  // A walk that called itself for each level would need 100000 nested calls here and could exhaust
  // the stack.
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  // The value holds a bracket, a quote, a brace and a semicolon, characters that could end a
  // literal if the survey were passed on as source text. It must come out unchanged.
  deep += "<device class=\"CissDevice\"><property name=\"Model\" value=\"]'};\"/></device>";
  // As many closing tags as opening ones, otherwise the document would be malformed and rejected
  // like the one above.
  for (int i = 0; i < 100000; ++i) deep += "</x>";
  deep += "</category></survey>";
  HpdiagsDict s = parseHpdiags(logger, deep);
  // The device is still filed under its category although 100000 elements lie between the two. The
  // lookup is asserted first because the next line dereferences it.
  ASSERT_TRUE(s.devices("storage", "CissDevice"));
  EXPECT_EQ(s.devices("storage", "CissDevice")->at(0).properties.at("Model"), "]'};");
}

}  // namespace
}  // namespace zyn::diag::collectSystemInfo
