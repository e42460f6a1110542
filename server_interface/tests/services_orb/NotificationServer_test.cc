// The notification server wrapper, its notifications and listener against the fake server.
#include <gtest/gtest.h>

#include <omniORB4/CORBA.h>

#include <chrono>
#include <thread>

#include "server_interface/ZynIDL/WrapCoreServer.h"
#include "server_interface/ZynIDL/WrapNotificationServer.h"
#include "server_interface/tests/services_orb/ServicesFixture.h"
#include "support/data/QuilletLoader.h"
#include "support/data/ZynDataKinds.h"

namespace {

using namespace ZynIDL;
using WrapNotificationServer::Notif;
using zyn_test::ServicesFixture;

// Checks the notification wrapper in two ways: on notifications built straight from property
// dictionaries, and in round trips through a fake server whose request log is searched afterwards.
// Small encoders build the binary button list, which enters the fake's JSON scenario as hex. One
// XML sample feeds the message, answer and listener checks, so its message text recurs in them.
// The translated-string hook and the standard output stream are process-wide, so whoever sets one
// must put it back.
std::string U32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// A translated string without id: the text's byte count with its count byte, then its units.
std::string TrStr(const std::string& ascii) {
  // Both counts are single bytes, and the first also covers the second: OK gives 3 and 2, six
  // bytes in all with the prefix. The text must therefore stay below 255 bytes.
  return std::string("\x03\x33", 2) + static_cast<char>(ascii.size() + 1) + static_cast<char>(ascii.size()) + ascii;
}

// Each button: its length, four leading bytes, the translated string.
std::string Buttons(const std::vector<std::string>& texts) {
  // The list opens with the number of buttons. Each entry's length leaves out its own four bytes,
  // so for OK it is 4 + 6 = 10.
  std::string out = U32(static_cast<std::uint32_t>(texts.size()));
  for (const std::string& t : texts) out += U32(static_cast<std::uint32_t>(4 + TrStr(t).size())) + "BTN!" + TrStr(t);
  return out;
}

std::string HexText(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string s;
  // Reading as unsigned char matters: a signed byte of 0x80 or above would give a negative index
  // into the digits.
  for (unsigned char c : bytes) s += std::string{d[c >> 4], d[c & 15]};
  return s;
}

// A group's own text stands at the group's level and its content one tab deeper: Details has no
// tab, Device 2 and Media have one, A4 has two. Load it follows the closed group and is back at
// none.
const char kData[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Notification><FLUIDUIDescription>"
    "<UIField><UITranslation Translation=\"Plate missing\"/></UIField>"
    "<UIGroup><UITranslation Translation=\"Details\"/>"
    "<UIField><UITranslation Translation=\"Device 2\"/></UIField>"
    "<UIGroup><UITranslation Translation=\"Media\"/><UIField><UITranslation Translation=\"A4\"/></UIField></UIGroup>"
    "</UIGroup><UIField><UITranslation Translation=\"Load it\"/></UIField>"
    "</FLUIDUIDescription></Notification>";

zyn::QuilletLoader& Library() {
  static zyn::QuilletLoader loader(std::string(ZYN_BINARY_DIR) + "/quillet/module/libQuillet.so");
  return loader;
}

class NotifWithLibrary : public testing::Test {
 protected:
  void SetUp() override { zyn::SetTrStrSubstitute([](std::string_view b) { return Library().TrStrSubstitute(b); }); }
  // Cleared after each test, so that tests without this fixture do not depend on what ran before
  // them.
  void TearDown() override { zyn::SetTrStrSubstitute(nullptr); }
};

Utils::NativeDict Props(const std::string& data, const std::optional<std::string>& buttons = std::nullopt) {
  Utils::NativeDict d = {{"Not_ID", zyn::Value(12)}, {"Not_ErrCd", zyn::Value(404)}, {"Not_Data", zyn::Value(zyn::Bytes(data))}};
  if (buttons) d.emplace_back("Not_Btns2", zyn::Value(zyn::Bytes(*buttons)));
  return d;
}

TEST(Notif, MessageLinesAndIndents) {
  const Notif n(Props(kData));
  EXPECT_EQ(n.getMessage(), "Plate missing\nDetails\n\tDevice 2\n\tMedia\n\t\tA4\nLoad it");
  EXPECT_EQ(n.str(), "Notif 12 (404) <Plate missing\nDetails\n\tDevice 2\n\tMedia\n\t\tA4\nLoad it>");
  EXPECT_TRUE(n.getButtonMap().empty());
  EXPECT_EQ(Notif({{"Not_ID", zyn::Value(1)}}).getErrorCode(), 0);
  // Another element in the description has no message form.
  const std::string odd = "<?xml version=\"1.0\"?><N><FLUIDUIDescription><UIButton/></FLUIDUIDescription></N>";
  EXPECT_THROW(Notif(Props(odd)).getMessage(), zyn::ValueError);
}

std::string Nested(int depth) {
  std::string xml = "<?xml version=\"1.0\"?><N><FLUIDUIDescription>";
  for (int i = 0; i < depth; ++i) xml += "<UIGroup>";
  for (int i = 0; i < depth; ++i) xml += "</UIGroup>";
  return xml + "</FLUIDUIDescription></N>";
}

TEST(Notif, DeeplyNestedGroups) {
  // As deep as the XML layer reads (1000 levels with the two outer elements).
  const int depth = 990;
  // 990 groups plus the two outer elements make 992 levels, just under the limit. Each group
  // yields one line even without text, joined by 989 newlines, and the last line ends in bare
  // tabs.
  const std::string message = Notif(Props(Nested(depth))).getMessage();
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), depth - 1);
  EXPECT_EQ(message.substr(message.size() - 3), "\t\t\t");
  // Deeper data is refused by the XML layer, not walked.
  EXPECT_THROW(Notif(Props(Nested(100000))).getMessage(), zyn::Error);
}

TEST_F(NotifWithLibrary, ButtonsAndAnswers) {
  const std::string buttons = Buttons({"OK", "Retry"});
  ServicesFixture f("ns_answer",
                    R"({"notification_server": {"items": [{"id": 3, "parent": 1, "dict": [
      ["Not_ID", {"isInteger": 12}], ["Not_ErrCd", {"isInteger": 404}], ["Not_Sndr", {"isString": "TP1"}],
      ["Not_Data", {"isBlob": ")" +
                        HexText(kData) + R"("}], ["Not_Btns2", {"isBlob": ")" + HexText(buttons) +
                        R"("}]]}]}})");
  auto server = f.core->getNotificationServer();
  const auto notifs = server->getSnapshotGeneric({}, {}, {404});
  ASSERT_EQ(notifs.size(), 1u);
  EXPECT_EQ(notifs[0].getButtons(), (std::vector<std::string>{"OK", "Retry"}));
  EXPECT_EQ(notifs[0].getButtonMap()[1].second, "BTN!" + TrStr("Retry"));
  // A label that matches no button is rejected on the client side; the empty request log on the
  // next line shows that nothing was sent.
  EXPECT_THROW(server->answerNotification(notifs[0], "Cancel"), zyn::ValueError);
  EXPECT_TRUE(f.Lines(R"("ns_op":"answerNotification")").empty());
  server->answerNotification(notifs[0], "Retry");
  const auto answers = f.Lines(R"("ns_op":"answerNotification")");
  ASSERT_EQ(answers.size(), 1u);
  // The answer names the notification by its Not_ID 12, not by the item id 3. It returns the data
  // unchanged and sends the chosen button's raw bytes, without their length field, under
  // Not_BtnP2.
  EXPECT_NE(answers[0].find(R"("id":12,"data":")" + HexText(kData) +
                            R"(","answer":[["Not_BtnP2",{"isBlob":")" +
                            HexText("BTN!" + TrStr("Retry")) + R"("}]])"),
            std::string::npos)
      << answers[0];
  const auto snap = f.Lines(R"("ns_op":"getSnapshotGeneric")");
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_NE(snap[0].find(R"("keys":["Not_ID","Not_ErrCd","Not_EvtType","Not_Data","Not_Btns2","Not_OrdNr","Not_JobName","Not_Sndr","Not_AnsBy"])"),
            std::string::npos) << snap[0];
}

// The arguments come as orders, jobs, error codes, senders, but are tried as orders, jobs,
// senders, error codes: with {1} and {"s1"} both given, the sender wins. Lists after the first one
// that is not empty are dropped, not combined.
TEST(NotificationServer, FilterTakesTheFirstGivenList) {
  using W = WrapNotificationServer::Wrapper;
  struct Case {
    Utility::Filter filter;
    const char* key;  // nullptr: the root filter alone
    Utility::DictionaryElementType kind;
  } cases[] = {
      {W::createFilter({"o1"}, {"j1"}, {1}, {"s1"}), "Not_OrdNr", Utility::isUTFString},
      {W::createFilter({}, {"j1"}, {1}, {"s1"}), "Not_JobID", Utility::isString},
      {W::createFilter({}, {}, {1}, {"s1"}), "Not_Sndr", Utility::isString},
      {W::createFilter({}, {}, {1, 2}), "Not_ErrCd", Utility::isInteger},
      {W::createFilter(), nullptr, Utility::isInteger},
  };
  for (const Case& c : cases) {
    if (!c.key) {
      ASSERT_EQ(c.filter._d(), Utility::fet_HasParent);
      EXPECT_EQ(c.filter.hasparent().Parent, 1u);
      continue;
    }
    // This must stop the test on failure: a CORBA union member may be read only when the
    // discriminator selects it, as filterand() does next.
    ASSERT_EQ(c.filter._d(), Utility::fet_FilterAND) << c.key;
    const Utility::seqFilters& parts = c.filter.filterand();
    ASSERT_EQ(parts.length(), 2u);
    EXPECT_EQ(parts[0]._d(), Utility::fet_HasParent);
    ASSERT_EQ(parts[1]._d(), Utility::fet_KeyOpVals);
    EXPECT_STREQ(parts[1].keyopvals().Key, c.key);
    EXPECT_EQ(parts[1].keyopvals().Op, Utility::operatorEQUAL);
    EXPECT_EQ(parts[1].keyopvals().Vals[0]._d(), c.kind) << c.key;
  }
}

// An event type the listener does not know goes to standard output, also from a listener
// without a logger; the known ones only to the debug log.
TEST(Notif, ListenerWritesUnknownEventTypesToStandardOutput) {
  for (const bool withLogger : {true, false}) {
    auto log = std::make_shared<zyn_test::CapturingLogger>();
    // In the second round the listener holds a null logger, so log must stay empty while the
    // unknown event still reaches standard output.
    WrapNotificationServer::NotificationListener listener(withLogger ? log : nullptr);
    auto out = std::make_shared<zyn::MemoryTextStream>();
    zyn::SetStdOut(out);
    listener.handleProps(1, 3, "n3", Props(kData));
    listener.handleProps(4, 4, "n4", Props(kData));
    // Restored before the checks; out keeps what it captured.
    zyn::SetStdOut(nullptr);
    const std::string notif = "Notif 12 (404) <Plate missing\nDetails\n\tDevice 2\n\tMedia\n\t\tA4\nLoad it>";
    EXPECT_EQ(out->text(), "NotificationListener.handleNotification unknown eventtype 4 4 n4 " + notif + "\n")
        << withLogger;
    EXPECT_EQ(log->text, withLogger ? "DEBUG: created " + notif + "\n" : "");
  }
}

class CountingListener : public WrapNotificationServer::NotificationListener {
 public:
  using NotificationListener::NotificationListener;
};

TEST(NotificationServer, ListenerSubscription) {
  const std::string data = HexText(kData);
  ServicesFixture f("ns_listener", R"({"notification_server": {"subscription_id": 8, "events": [
      {"data": {"collectible": 3, "name": "n3", "event": "event_created", "dict": [["Not_ID", {"isInteger": 3}],
          ["Not_Data", {"isBlob": ")" + data + R"("}]]}}]}})");
  auto server = f.core->getNotificationServer();
  auto listener = std::make_shared<CountingListener>(f.log);
  // 7 is an error code and becomes the Not_ErrCd filter checked below. The scripted event carries
  // no error code, yet the fake delivers it, and the notification then shows code 0.
  server->subscribeListener(listener, {7});
  // The callback comes asynchronously, so this polls for at most 500 * 10 ms = 5 s. Running out of
  // time is not reported here but by the size check that follows.
  for (int i = 0; i < 500 && f.Lines(R"("callback":"executeHandler")").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(f.Lines(R"("callback":"executeHandler","ok":true)").size(), 1u);
  {
    // The callback may still be writing to the log from another thread, so the text is read under
    // its mutex.
    std::lock_guard<std::mutex> lock(f.log->mu);
    EXPECT_NE(f.log->text.find("created Notif 3 (0) <Plate missing"), std::string::npos) << f.log->text;
  }
  const auto sub = f.Lines(R"("ns_op":"subscribeGeneric")");
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_NE(sub[0].find(R"("kind":"snapshot_update")"), std::string::npos);
  EXPECT_NE(sub[0].find(R"({"case":"fet_KeyOpVals","key":"Not_ErrCd","op":"operatorEQUAL","vals":[{"isInteger":7}]})"),
            std::string::npos) << sub[0];
  // The second call finds the listener already gone and sends nothing, so the server sees one
  // unsubscribe, with the subscription id 8 it gave out.
  server->unsubscribeListener(*listener);
  server->unsubscribeListener(*listener);
  EXPECT_EQ(f.Lines(R"("ns_op":"unsubscribe","id":8)").size(), 1u);
}

}  // namespace
