/*
 * Checks how a log event assembles its texts and how the dispatcher passes it on. An event takes a
 * component, a message and perhaps an exception, and captures any requested dumps while it is
 * constructed; dispatch may then raise a message box through the notifier and calls the registered
 * listeners. Dispatcher and notifier are shared by the whole process, so the fixture installs a
 * recording pair before each test and removes it afterwards. A test that changes more than that,
 * such as the process texts, has to put it back itself.
 */
#include "runtime/TNKLogEvent.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/TNKStartup.h"
#include "runtime/TNKString.h"
#include "runtime/TNKThread.h"

namespace {

using TNK::LogEvent;
using TNK::LogEventDispatcher;
using TNK::WString;

struct Box {
  WString title;
  WString text;
};
// Global because RecordBox is a plain function with no object to keep the boxes in; SetUp empties
// it for each test.
std::vector<Box> boxes;

void RecordBox(const WString& title, const WString& text) { boxes.push_back({title, text}); }

class Recorder : public TNK::LogEventListener {
 public:
  // Copies what the tests need, as the event is often a temporary that is gone once dispatch
  // returns. The vectors have no lock and rely on the dispatcher calling listeners one at a time.
  void handle(const LogEvent& event) override {
    kinds.push_back(event.kind());
    titles.push_back(event.title());
  }
  std::vector<int16_t> kinds;
  std::vector<WString> titles;
};

// Installs the recording notifier and a listener for one test.
class LogEventTest : public testing::Test {
 protected:
  void SetUp() override {
    boxes.clear();
    previous_ = TNK::SetMessageBoxNotifier(&RecordBox);
    LogEventDispatcher::Instance().addListener(&recorder_);
  }
  void TearDown() override {
    // The recorder dies with the fixture, while the dispatcher lives on and would be left with a
    // dangling pointer. The flags are cleared as well because a test may have set them.
    LogEventDispatcher::Instance().removeListener(&recorder_);
    TNK::SetMessageBoxNotifier(previous_);
    LogEventDispatcher::Instance().setFlags(0);
  }
  Recorder recorder_;
  TNK::MessageBoxNotifier previous_ = nullptr;
};

// Stands for the crash filter's exception.
class CrashStandIn : public TNK::RuntimeException {
 public:
  CrashStandIn() : RuntimeException(u"EXCEPTION_ACCESS_VIOLATION:\nat location:", 1, true) {
    setStackTraceText(u"0000000000401000  at main\n\n");
  }
  std::u16string_view getClassName() const override { return u"Win32SystemException"; }
};

TEST_F(LogEventTest, CorbaEventOfKindOneGoesToTheNotifierOnce) {
  LogEventDispatcher& dispatcher = LogEventDispatcher::Instance();
  dispatcher.dispatch(LogEvent(1, 256, 1, u"CORBA", u"server lost", 0, "orb/src/Client", 12));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, u"CORBA");
  EXPECT_EQ(boxes[0].text, u"server lost");
  ASSERT_EQ(recorder_.titles.size(), 1u);  // the listeners still get the event
  EXPECT_EQ(recorder_.titles[0], u"CORBA");

  // Each row misses the condition for a box in one respect: the kind, the letter case, a trailing
  // blank or the component. The component must therefore match exactly.
  struct {
    int16_t kind;
    const char16_t* component;
  } quiet[] = {{2, u"CORBA"}, {1, u"corba"}, {1, u"CORBA "}, {1, u"Runtime"}};
  for (const auto& c : quiet) {
    dispatcher.dispatch(LogEvent(c.kind, 256, 1, c.component, u"m", 0, "f", 1));
  }
  // An event with an exception never has the bare title.
  dispatcher.dispatch(LogEvent(1, 256, 1, CrashStandIn(), u"CORBA", u"m", 0, "f", 1));
  EXPECT_EQ(boxes.size(), 1u);
  // One from the first dispatch, four from the table and one with the exception make 6. Events
  // that raise no box still reach the listeners.
  EXPECT_EQ(recorder_.titles.size(), 1u + std::size(quiet) + 1u);
  EXPECT_EQ(recorder_.titles.back(), u"CORBA:Win32SystemException");
}

TEST_F(LogEventTest, DefaultNotifierHandsTheBoxToListenersWithoutWaiting) {
  // Null selects the default notifier. TearDown still puts back the one that SetUp saved.
  TNK::SetMessageBoxNotifier(nullptr);
  LogEventDispatcher::Instance().dispatch(LogEvent(1, 256, 1, u"CORBA", u"text", 0, "f", 1));
  ASSERT_EQ(recorder_.kinds.size(), 2u);
  // The box arrives as an event of its own kind, ahead of the event that caused it, so one
  // dispatch leaves two entries.
  EXPECT_EQ(recorder_.kinds[0], LogEvent::kMessageBoxKind);
  EXPECT_EQ(recorder_.titles[0], u"CORBA");
  EXPECT_EQ(recorder_.kinds[1], 1);
}

TEST_F(LogEventTest, EventWithExceptionCarriesItsTexts) {
  LogEvent event(1, 256, 1, CrashStandIn(), u"Runtime",
                 u"There is an uncaught exception causing the thread to exit.", 0,
                 "threads/src/SystemExceptionHandler", 214);
  EXPECT_TRUE(event.hasException());
  // An exception adds its class name to the title after a colon, and its message to the text after
  // a line feed.
  EXPECT_EQ(event.title(), u"Runtime:Win32SystemException");
  EXPECT_EQ(event.message(),
            u"There is an uncaught exception causing the thread to exit.\n"
            u"EXCEPTION_ACCESS_VIOLATION:\nat location:");
  // The throw copy of a temporary keeps no stack text, but a live exception does.
  CrashStandIn live;
  LogEvent fromLive(1, 256, 1, live, u"Runtime", u"m", 0, "f", 1);
  EXPECT_EQ(fromLive.stackText(), u"0000000000401000  at main\n\n");
  EXPECT_EQ(event.sourceFile(), u"threads/src/SystemExceptionHandler");
  EXPECT_EQ(event.sourceLine(), 214);
  EXPECT_EQ(event.kind(), 1);
  EXPECT_EQ(event.category(), 256);
  EXPECT_EQ(event.id(), 1);
  EXPECT_TRUE(event.threadDump().empty());  // flag 0x4 not set

  LogEvent plain(1, 256, 1, u"Zynaro Roreruda (cast size_t)", u"lossy", 0, "util/inc/Utils", 48);
  EXPECT_FALSE(plain.hasException());
  // With no exception the component is the whole title, and the exception texts are empty.
  EXPECT_EQ(plain.title(), u"Zynaro Roreruda (cast size_t)");
  EXPECT_TRUE(plain.exceptionClassName().empty());
  EXPECT_TRUE(plain.stackText().empty());
}

TEST_F(LogEventTest, FlagsAddStackAndThreadDumps) {
  TNK::PlatformInit();
  TNK::Thread* main = TNK::MainRuntimeThread();
  // The dumps describe the calling thread, so the checks below hold only on the thread that the
  // runtime adopted.
  ASSERT_EQ(TNK::Thread::current(), main) << "runs on the thread that started the runtime";
  const uint32_t both = LogEvent::kWithStackDump | LogEvent::kWithThreadDump;

  // The dumps are taken inside the event's constructor, so their frame lines name it.
  const WString description = u"Thread[,5,system]\n";
  LogEvent here(1, 256, 1, u"X", u"m", both, "f", 1);
  EXPECT_EQ(here.stackText().rfind(description, 0), 0u);
  EXPECT_NE(here.stackText().find(u"  at "), WString::npos);
  EXPECT_NE(here.stackText().find(u"LogEvent::LogEvent"), WString::npos);
  // The root group's dump: each thread's stack dump followed by one more line feed.
  EXPECT_EQ(here.threadDump().rfind(description, 0), 0u);
  EXPECT_NE(here.threadDump().find(u"dumpThreads"), WString::npos);
  // The first line feed ends the thread's last line and the second is the one the group adds.
  EXPECT_EQ(here.threadDump().substr(here.threadDump().size() - 2), u"\n\n");

  // The stack flag counts only for events without exception.
  LogEvent withException(1, 256, 1, TNK::Exception(u"e"), u"X", u"m", both, "f", 1);
  // The exception carries no stack text, so a dump taken because of the flag would show up here.
  // The thread dump doesn't depend on the exception and is still made.
  EXPECT_TRUE(withException.stackText().empty());
  EXPECT_EQ(withException.threadDump().rfind(description, 0), 0u);

  // A plain std::thread has no runtime Thread. Its event gets no stack text, and a fixed line
  // stands in for the thread dump.
  std::thread([&] {
    LogEvent elsewhere(1, 256, 1, u"X", u"m", both, "f", 1);
    EXPECT_TRUE(elsewhere.stackText().empty());
    EXPECT_EQ(elsewhere.threadDump(), u"No thread information available.\n");
  }).join();
}

TEST_F(LogEventTest, ProcessTextsAndFlagsAreCopiedIntoEvents) {
  LogEventDispatcher& dispatcher = LogEventDispatcher::Instance();
  dispatcher.setProcessText(0, u"zyndiag");
  dispatcher.setProcessText(3, u"host");
  dispatcher.setFlags(LogEvent::kWithThreadDump);
  // The flags are passed in by the caller, while the constructor fetches the process texts itself.
  LogEvent event(1, 256, 1, u"X", u"m", dispatcher.flags(), "f", 1);
  EXPECT_EQ(event.processTexts()[0], u"zyndiag");
  EXPECT_TRUE(event.processTexts()[1].empty());
  EXPECT_EQ(event.processTexts()[3], u"host");
  EXPECT_EQ(event.flags(), LogEvent::kWithThreadDump);
  // The slots run from 0 to 3, so 4 is the first index refused.
  EXPECT_THROW(dispatcher.setProcessText(4, u"x"), std::out_of_range);
  // TearDown resets the flags but not these texts, which would otherwise show up in the events of
  // later tests.
  dispatcher.setProcessText(0, u"");
  dispatcher.setProcessText(3, u"");
}

TEST_F(LogEventTest, ListenersInOrderAndNeverConcurrently) {
  // Detects overlapping calls: inside is 0 whenever nobody is in handle, so a nonzero old value
  // means that a second thread came in. The yield while inside gives others a chance to do so. The
  // plain int calls also depends on the dispatcher's serialisation, since lost updates would make
  // the total fall short.
  class Serial : public TNK::LogEventListener {
   public:
    void handle(const LogEvent&) override {
      if (inside.fetch_add(1) != 0) overlapped = true;
      std::this_thread::yield();
      ++calls;
      inside.fetch_sub(1);
    }
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    int calls = 0;
  } serial;
  LogEventDispatcher& dispatcher = LogEventDispatcher::Instance();
  dispatcher.addListener(&serial);

  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 50; ++i) dispatcher.dispatch(LogEvent(1, 256, 1, u"S", u"m", 0, "f", 1));
    });
  }
  for (std::thread& t : senders) t.join();
  dispatcher.removeListener(&serial);
  EXPECT_FALSE(serial.overlapped);
  // Four senders with 50 events each give 200, with none lost or delivered twice.
  EXPECT_EQ(serial.calls, 200);
  EXPECT_EQ(recorder_.titles.size(), 200u);
  // Sent after the removal, so the count must stay at 200.
  dispatcher.dispatch(LogEvent(1, 256, 1, u"S", u"m", 0, "f", 1));
  EXPECT_EQ(serial.calls, 200);
}

TEST_F(LogEventTest, ListenersAreCalledInRegistrationOrder) {
  std::vector<int> order;
  class Numbered : public TNK::LogEventListener {
   public:
    Numbered(std::vector<int>& order, int n) : order_(order), n_(n) {}
    void handle(const LogEvent&) override { order_.push_back(n_); }

   private:
    std::vector<int>& order_;
    int n_;
  } second(order, 2), third(order, 3), first(order, 1);
  LogEventDispatcher& dispatcher = LogEventDispatcher::Instance();
  // TearDown removes the recorder a second time, so removeListener has to accept a listener that
  // is no longer registered.
  dispatcher.removeListener(&recorder_);
  // Registered as 1, 2, 3 although the objects are declared as 2, 3, 1, so an order taken from
  // declaration or from the addresses would not pass by accident.
  dispatcher.addListener(&first);
  dispatcher.addListener(&second);
  dispatcher.addListener(&third);
  dispatcher.dispatch(LogEvent(1, 256, 1, u"S", u"m", 0, "f", 1));
  dispatcher.removeListener(&second);
  dispatcher.dispatch(LogEvent(1, 256, 1, u"S", u"m", 0, "f", 1));
  dispatcher.removeListener(&first);
  dispatcher.removeListener(&third);
  // The first dispatch gives 1, 2, 3. With the second listener gone the next one gives 1, 3, so a
  // removal keeps the order of the rest.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 1, 3}));
}

}  // namespace
