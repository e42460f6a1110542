/*
 * Checks a registry of named trace channels and the call that feeds it. The list cases add, find
 * and remove channels on a local TracerList and compare its hit and miss counts. The last case
 * goes through the process-wide instance, because TraceSite takes no list and looks for the
 * channel named system there. RecordingTracer stands in as the channel: its mask decides whether a
 * level gets through, and it keeps what arrives for later comparison.
 */
#include "runtime/TNKTracer.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Recorded {
  int32_t level;
  std::string message;
  int32_t line;
  std::string file;
};

class RecordingTracer : public TNK::Tracer {
 public:
  explicit RecordingTracer(int32_t mask) { levelMask = mask; }
  void trace(int32_t level, const std::string& message, int32_t line, const char* file) override {
    records.push_back({level, message, line, file});
  }
  std::vector<Recorded> records;
};

TEST(TNKTracerList, EmptyListMissesAndCounts) {
  TNK::TracerList list;
  EXPECT_EQ(list.Find("system"), nullptr);
  // A repeated miss is counted again: two failed finds of one name make misses() 2.
  EXPECT_EQ(list.Find("system"), nullptr);
  EXPECT_EQ(list.misses(), 2u);
  EXPECT_EQ(list.hits(), 0u);

  TNK::CacheStatistics stats;
  list.statistics(stats);
  EXPECT_EQ(stats.entries, 0);
  EXPECT_EQ(stats.capacity, 256);
  EXPECT_EQ(stats.misses, 2u);
  EXPECT_EQ(stats.memorySize, -1);
  EXPECT_EQ(list.descriptor().name, "TracerList");
}

TEST(TNKTracerList, FindsEveryChannelInByteOrder) {
  TNK::TracerList list;
  // Mixed case and bytes above 0x7F: the order must be that of unsigned bytes.
  const char* names[] = {"system", "Zeta", "alpha", "\xC3\xA9t\xC3\xA9", "sys", "systems", "a"};
  // The vector gets its full size before Add takes element addresses; growing it later would move
  // the channels and leave the list with dangling pointers.
  std::vector<RecordingTracer> channels(std::size(names), RecordingTracer(0));
  for (size_t i = 0; i < std::size(names); ++i) EXPECT_TRUE(list.Add(names[i], &channels[i]));
  EXPECT_FALSE(list.Add("alpha", &channels[0]));  // names are unique

  for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(list.Find(names[i]), &channels[i]) << i;
  // Shares its first five bytes with system, so a match on a prefix alone would show here.
  EXPECT_EQ(list.Find("systen"), nullptr);
  EXPECT_EQ(list.Find(""), nullptr);
  EXPECT_EQ(list.hits(), std::size(names));
  EXPECT_EQ(list.misses(), 2u);

  EXPECT_TRUE(list.Remove("sys"));
  EXPECT_FALSE(list.Remove("sys"));
  EXPECT_EQ(list.Find("sys"), nullptr);
  EXPECT_EQ(list.Find("systems"), &channels[5]);
}

TEST(TNKTracerList, EmptiedAndFilledAgain) {
  // Finds in a list that had channels and lost them all, then got one again.
  TNK::TracerList list;
  RecordingTracer channel(0);
  ASSERT_TRUE(list.Add("system", &channel));
  ASSERT_TRUE(list.Add("other", &channel));
  EXPECT_TRUE(list.Remove("system"));
  EXPECT_EQ(list.Find("system"), nullptr);
  EXPECT_EQ(list.Find("other"), &channel);
  EXPECT_TRUE(list.Remove("other"));
  EXPECT_EQ(list.Find("other"), nullptr);
  ASSERT_TRUE(list.Add("system", &channel));
  EXPECT_EQ(list.Find("system"), &channel);
  // The finds run miss, hit, miss, hit, and the Add and Remove calls between them leave both
  // counters alone.
  EXPECT_EQ(list.hits(), 2u);
  EXPECT_EQ(list.misses(), 2u);
}

TEST(TNKTracerList, CapacityIs256) {
  TNK::TracerList list;
  RecordingTracer channel(0);
  // Starting at 1000 gives names of equal length, t1000 to t1255, so the last one added also sorts
  // last.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(list.Add("t" + std::to_string(1000 + i), &channel));
  EXPECT_FALSE(list.Add("zzz", &channel));
  EXPECT_EQ(list.Find("t1255"), &channel);
}

TEST(TNKTracerList, InstanceRacedByThreadsIsOne) {
  std::vector<TNK::TracerList*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { seen[i] = &TNK::TracerList::Instance(); });
  }
  for (std::thread& t : threads) t.join();
  for (TNK::TracerList* p : seen) EXPECT_EQ(p, &TNK::TracerList::Instance());
}

TEST(TNKTraceSite, FormatsOnlyForASystemChannelThatTakesTheLevel) {
  int formatted = 0;
  auto site = [&](int32_t level) {
    TNK::TraceSite(level, 42, "xml/src/Reader", [&](std::ostream& out) {
      ++formatted;
      out << "unexpected end at " << 7;
    });
  };

  site(TNK::TRACE_ERROR);  // no channel at all
  EXPECT_EQ(formatted, 0);

  RecordingTracer channel(TNK::TRACE_WARNING | TNK::TRACE_UNKNOWN_ELEMENT);
  ASSERT_TRUE(TNK::TracerList::Instance().Add("system", &channel));
  site(TNK::TRACE_ERROR);  // the mask lacks the level: same as no channel
  EXPECT_EQ(formatted, 0);
  site(TNK::TRACE_WARNING);
  // The instance outlives this test while channel is a local, so it has to leave the list before
  // the scope ends.
  EXPECT_TRUE(TNK::TracerList::Instance().Remove("system"));

  EXPECT_EQ(formatted, 1);
  ASSERT_EQ(channel.records.size(), 1u);
  EXPECT_EQ(channel.records[0].level, TNK::TRACE_WARNING);
  EXPECT_EQ(channel.records[0].message, "unexpected end at 7");
  EXPECT_EQ(channel.records[0].line, 42);
  EXPECT_EQ(channel.records[0].file, "xml/src/Reader");
}

}  // namespace
