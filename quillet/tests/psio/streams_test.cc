/*
 * Runs the stream classes over small in-memory data and checks bytes, positions, block sizes and
 * the fields of thrown exceptions. Input is read through leases: a lease attaches to a stream,
 * shows a window of its bytes, and the stream moves on as the lease consumes them. Output is
 * judged by what the stream shows or hands over, or by the blocks it passes to WriteBlock_. Caught
 * turns a throw into a value whose code, function and message can be compared, and
 * ChunkedInputStream serves as the source that cannot seek.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "psio/TNPSStream.h"
#include "psio_fixtures.h"

namespace {

using psio_test::Caught;
using psio_test::ChunkedInputStream;
using psio_test::CodeOf;
using psio_test::Hex;

TEST(MemoryInput, ReadStopsAtTheEnd) {
  TNPS_StringInputStream in("abcd", 4, true);
  char buf[10];
  EXPECT_EQ(in.Read(buf, 10), 4u);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(in.Read(buf, 10), 0u);
  bool known = false;
  EXPECT_EQ(in.Length(known), 4u);
  EXPECT_TRUE(known);
}

TEST(MemoryInput, OneLeaseAtATime) {
  TNPS_StringInputStream in("abcd", 4, false);
  // A lease attaches in its constructor and keeps the window until it is consumed or destroyed, so
  // constructing the second one inside the lambda is what throws.
  TNPS_InputLease first(in);
  TNPSException e = Caught([&] { TNPS_InputLease second(in); });
  EXPECT_EQ(e.code(), 0);
  EXPECT_EQ(e.function(), u"TNPS_StringInputStream::Attach");
  EXPECT_EQ(e.message(), u"input stream busy");
  // Consuming more than the window leaves the stream at its end, not beyond.
  first.Consume(100, false);
  EXPECT_EQ(in.CurPos(), 4u);
  TNPS_InputLease atEnd(in);
  EXPECT_EQ(atEnd.Available(), 0u);
  // At the end a second lease is not refused: it just stays empty.
  TNPS_InputLease alsoAtEnd(in);
  EXPECT_EQ(alsoAtEnd.Available(), 0u);
}

TEST(MemoryInput, ReleaseKeepsThePosition) {
  TNPS_StringInputStream in("abcdef", 6, false);
  {
    TNPS_InputLease lease(in);
    // Passing true fetches the next window in the same call, so 6 - 2 = 4 bytes are available at
    // once. The end of the scope gives that window back unread and the position stays at 2.
    lease.Consume(2, true);
    EXPECT_EQ(lease.Available(), 4u);
  }  // returned without consuming the second window
  EXPECT_EQ(in.CurPos(), 2u);
  // Seeks are clamped to the data at both ends: 6 - 1 gives 5, 5 - 100 gives 0, and 100 gives 6.
  in.SeekEnd(-1);
  EXPECT_EQ(in.CurPos(), 5u);
  in.SeekCur(-100);
  EXPECT_EQ(in.CurPos(), 0u);
  in.SeekBegin(100);
  EXPECT_EQ(in.CurPos(), 6u);
}

TEST(MemoryInput, DuplicatesAndSubStreams) {
  std::string data = "abcdefg";
  TNPS_StringInputStream in(data.data(), data.size(), false);
  // Moving the source to 3 first shows that neither a duplicate nor a sub-stream starts from its
  // current position: the sub-stream's offset 2 counts from the beginning of the data.
  in.Skip(3);
  auto dup = in.Duplicate();
  char buf[8] = {};
  EXPECT_EQ(dup->Read(buf, 8), 7u);  // a duplicate starts at the beginning
  auto sub = in.SubStream(2, 3);
  EXPECT_EQ(sub->Read(buf, 8), 3u);
  EXPECT_EQ(std::string(buf, 3), "cde");
  TNPS_StringOutputStream out(4, 4);
  // The asked length is cut to what is there: from offset 5 of 7 bytes, 2 remain of the 100.
  auto sub2 = in.SubStream(5, 100);
  EXPECT_EQ(sub2->CopyAll(out), 2u);
  EXPECT_EQ(out.View(), "fg");
}

TEST(WindowStream, OverASourceThatCannotSeek) {
  ChunkedInputStream source("abcdefgh", 3);
  TNPS_SubInputFilter2 window(&source, 0, 5, false);
  char buf[8];
  // The source gives "abc" and then "def", and the window ends inside the second piece. It must
  // consume 2 of those 3 bytes, which leaves the source at 5, not 6.
  EXPECT_EQ(window.Read(buf, 8), 5u);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  EXPECT_EQ(source.Position(), 5u);

  // On this source a start of 0 was accepted, but a start of 1 makes the constructor throw. The
  // message is empty, so the function name identifies the failure.
  TNPSException e = Caught([&] { TNPS_SubInputFilter2 bad(&source, 1, 2, false); });
  EXPECT_EQ(e.code(), 0);
  EXPECT_EQ(e.function(), u"TNPS_SubInputFilter2::TNPS_SubInputFilter2");
  EXPECT_EQ(e.message(), u"");
  // Seeking is what the source can do.
  EXPECT_EQ(Caught([&] { window.SeekBegin(0); }).message(), u"seek unsupported");
}

TEST(WindowStream, OverAMemoryStream) {
  TNPS_StringInputStream source("0123456789", 10, false);
  TNPS_SubInputFilter2 window(&source, 4, 3, false);
  TNPS_InputLease lease(window);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(lease.Start()), lease.Available()), "456");
  EXPECT_EQ(Caught([&] { TNPS_InputLease second(window); }).function(),
            u"TNPS_SubInputFilter2::Attach");
  lease.Consume(2, false);
  EXPECT_EQ(window.CurPos(), 2u);
  // Positions on the window count from its own start: window position 2 was source position 6.
  // Three back from the window's end is window position 0, which puts the source at 4.
  window.SeekEnd(-3);
  EXPECT_EQ(source.CurPos(), 4u);
}

TEST(Streams, SeeksAreRefusedWhereUnsupported) {
  ChunkedInputStream in("x", 1);
  // Even a seek by 0, which would move nothing, is refused. Rewind is reported under SeekBegin, so
  // the name in the exception is that of the function that refused, not the one called.
  struct {
    std::function<void()> call;
    const char16_t* function;
  } inputs[] = {
      {[&] { in.SeekBegin(0); }, u"TNPS_InputStream::SeekBegin"},
      {[&] { in.SeekCur(0); }, u"TNPS_InputStream::SeekCur"},
      {[&] { in.SeekEnd(0); }, u"TNPS_InputStream::SeekEnd"},
      {[&] { in.CurPos(); }, u"TNPS_InputStream::CurPos"},
      {[&] { in.Rewind(); }, u"TNPS_InputStream::SeekBegin"},
  };
  for (auto& c : inputs) {
    TNPSException e = Caught(c.call);
    EXPECT_EQ(e.code(), 0);
    EXPECT_EQ(e.function(), c.function);
    EXPECT_EQ(e.message(), u"seek unsupported");
  }
  // Sink defines nothing but WriteBlock_, so the seek calls below reach the inherited refusals,
  // which report the name TNPS_OutputStream.
  struct Sink : TNPS_BufferedOutputStream {
    Sink() : TNPS_BufferedOutputStream(8) {}
    void WriteBlock_(const unsigned char*, size_t) override {}
  } out;
  EXPECT_EQ(Caught([&] { out.SeekBegin(0); }).function(), u"TNPS_OutputStream::SeekBegin");
  EXPECT_EQ(Caught([&] { out.CurPos(); }).function(), u"TNPS_OutputStream::CurPos");
  EXPECT_FALSE(out.CanSeek());
}

TEST(MemoryOutput, GrowthSizes) {
  TNPS_StringOutputStream small(4, 8192);
  // Filling the block exactly does not grow it. The fifth byte does, and here the step is what is
  // added: 4 + 8192 = 8196.
  for (int i = 0; i < 4; ++i) small.Put('a');
  EXPECT_EQ(small.Capacity(), 4u);
  small.Put('b');
  EXPECT_EQ(small.Capacity(), 8196u);
  EXPECT_EQ(small.View(), "aaaab");

  std::string big(200000, 'z');
  TNPS_StringOutputStream a(65536, 8192);
  // The shortfall is 100000 - 65536 = 34464.
  a.Write(big.data(), 100000);
  EXPECT_EQ(a.Capacity(), 131072u);  // the shortfall is below the capacity: it doubles
  TNPS_StringOutputStream b(65536, 8192);
  // The shortfall is 200000 - 65536 = 134464, more than the capacity, so the block becomes exactly
  // as large as the data needs.
  b.Write(big.data(), 200000);
  EXPECT_EQ(b.Capacity(), 200000u);  // capacity + shortfall
  EXPECT_EQ(b.View(), big);
}

// Past a few megabytes the block's pages are mapped ahead of the writes, a stretch at a
// time: the bytes, the zeros a seek exposes and the growth are those of a small block.
TEST(MemoryOutput, LargeBlocksKeepTheirBytesAndGrowth) {
  std::string piece(3000, '\0');
  // The values repeat after 251 bytes, so a run copied to a slightly wrong offset shows up as a
  // mismatch.
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 7 % 251);
  TNPS_StringOutputStream out(65536, 8192);
  std::string expected;
  // Single bytes alternate with writes of 2901 to 2999 bytes, so copies begin at shifting offsets
  // and cross the edges of the block at different points.
  for (int i = 0; expected.size() < (size_t{12} << 20); ++i) {
    if (i % 5 == 0) {
      out.Put(static_cast<char>(i));
      expected += static_cast<char>(i);
    } else {
      const size_t n = piece.size() - static_cast<size_t>(i % 100);
      EXPECT_EQ(out.Write(piece.data(), n), n);
      expected.append(piece, 0, n);
    }
  }
  ASSERT_EQ(out.Length(), expected.size());
  EXPECT_TRUE(out.View() == expected);
  EXPECT_EQ(out.Capacity(), size_t{16} << 20);  // doubled from 64 KiB

  // The end of this stream is the end of its block, not of the written bytes: the view now spans
  // all 16 MiB, with zeros after the data.
  out.SeekEnd(0);
  EXPECT_EQ(out.View().substr(0, expected.size()), expected);
  EXPECT_EQ(out.View().find_first_not_of('\0', expected.size()), std::string_view::npos);
  out.Put('e');  // at the end of the block: it doubles
  EXPECT_EQ(out.Capacity(), size_t{32} << 20);
  out.SeekBegin(5);
  out.Write("xyz", 3);
  out.SeekEnd(0);
  // The length must be read before Release, after which the stream reports 0.
  const size_t length = out.Length();
  // Release passes ownership to the caller, and the block has to go back through std::free, not
  // delete.
  std::unique_ptr<unsigned char, decltype(&std::free)> block(out.Release(), &std::free);
  EXPECT_EQ(length, size_t{32} << 20);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(block.get()) + 5, 3), "xyz");
  EXPECT_EQ(block.get()[(size_t{16} << 20)], 'e');
  // This index is one past the counted bytes, so the released block has room for the terminator
  // beyond its 32 MiB.
  EXPECT_EQ(block.get()[length], 0);
}

// The block is not zeroed when it is made: what a seek exposes beyond the written bytes
// still reads as zeros, also after growth and after a seek back.
TEST(MemoryOutput, SeekBeyondTheWrittenBytesExposesZeros) {
  TNPS_StringOutputStream out(8, 8);
  out.Write("abc", 3);
  out.SeekEnd(0);
  EXPECT_EQ(out.View(), std::string("abc\0\0\0\0\0", 8));
  out.Write("de", 2);  // grows to 16, copying the 8 bytes
  // Seeking back shortens the view but erases nothing: from the end, 16 - 2 = 14 bytes show again,
  // "de" at offset 8 included.
  out.SeekBegin(1);
  out.SeekEnd(-2);
  EXPECT_EQ(out.View(), std::string("abc\0\0\0\0\0de\0\0\0\0", 14));
  out.SeekBegin(2);
  // X replaces the c at offset 2 and leaves the position at 3, and 3 + 4 gives a view of 7 bytes.
  out.Put('X');
  out.SeekCur(4);
  EXPECT_EQ(out.View(), std::string("abX\0\0\0\0", 7));
}

// The block handed over holds the bytes and a terminating 0, also when they fill it.
TEST(MemoryOutput, ReleaseHandsOverTheBlockWithATerminator) {
  struct Case {
    size_t capacity;
    std::string bytes;
  };
  // The cases cover an empty, a part-filled and an exactly full block, and data beyond the first
  // capacity. The three zero bytes show that the length is counted, not found by looking for a
  // terminator.
  const Case cases[] = {{4, ""}, {4, "ab"}, {4, "abcd"}, {4, "abcdefgh"}, {1, std::string(3, '\0')}};
  for (const Case& c : cases) {
    TNPS_StringOutputStream out(c.capacity, 4);
    out.Write(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(out.Length(), c.bytes.size());
    unsigned char* block = out.Release();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), c.bytes.size()), c.bytes);
    EXPECT_EQ(block[c.bytes.size()], 0) << c.bytes;
    std::free(block);
    EXPECT_EQ(out.Length(), 0u);
    EXPECT_TRUE(out.View().empty());
  }
}

TEST(MemoryOutput, GrowthStepZero) {
  TNPS_StringOutputStream out(2, 0);
  out.Put('a');
  out.Put('b');
  // The exception names Write although Put was called. The refused byte leaves the stream as it
  // was, so "ab" is still there for the next write to follow.
  TNPSException e = Caught([&] { out.Put('c'); });
  EXPECT_EQ(e.code(), 4);
  EXPECT_EQ(e.function(), u"TNPS_StringOutputStream::Write");
  EXPECT_EQ(e.message(), u"can not increment buffer");
  // A Write sets the step to its shortfall, so it grows.
  EXPECT_EQ(out.Write("cd", 2), 2u);
  EXPECT_EQ(out.View(), "abcd");
}

// Keeps the blocks apart, so that tests can check where the stream cut its output as well as the
// bytes. The bytes are copied because the stream reuses its buffer after the call.
struct Recorder : TNPS_BufferedOutputStream {
  explicit Recorder(size_t size) : TNPS_BufferedOutputStream(size) {}
  void WriteBlock_(const unsigned char* bytes, size_t n) override {
    blocks.emplace_back(reinterpret_cast<const char*>(bytes), n);
  }
  std::vector<std::string> blocks;
};

TEST(BufferedOutput, PassesBlocksOfSizeMinusOne) {
  Recorder out(2048);
  for (int i = 0; i < 2047; ++i) out.Put('a');
  EXPECT_TRUE(out.blocks.empty());
  // A buffer of 2048 holds at most 2047 bytes: this one pushes out the waiting block first and
  // then stays in the buffer itself.
  out.Put('b');
  ASSERT_EQ(out.blocks.size(), 1u);
  EXPECT_EQ(out.blocks[0], std::string(2047, 'a'));
  out.Flush();
  ASSERT_EQ(out.blocks.size(), 2u);
  EXPECT_EQ(out.blocks[1], "b");
  // Flushing an empty buffer passes on no block, not an empty one.
  out.Flush();
  EXPECT_EQ(out.blocks.size(), 2u);
  EXPECT_EQ(out.BufferSize(), 2048u);
}

TEST(BufferedOutput, LargeWritesGoStraightThrough) {
  Recorder out(2048);
  out.Write("xy", 2);
  std::string big(5000, 'q');
  // The two waiting bytes must go out before the large write to keep the order. The 5000 bytes
  // then pass as one block, not cut to the buffer size.
  EXPECT_EQ(out.Write(big.data(), big.size()), 5000u);
  ASSERT_EQ(out.blocks.size(), 2u);
  EXPECT_EQ(out.blocks[0], "xy");
  EXPECT_EQ(out.blocks[1], big);
  std::string fill(2046, 'f');
  out.Write(fill.data(), fill.size());  // 2046 + 0 < 2048: buffered
  EXPECT_EQ(out.blocks.size(), 2u);
  out.Write("g", 1);  // 1 + 2046 < 2048 still fits
  out.Write("h", 1);  // 1 + 2047 >= 2048: the buffer goes first
  ASSERT_EQ(out.blocks.size(), 3u);
  EXPECT_EQ(out.blocks[2], fill + "g");
}

// Short writes take their own copy paths: every length up to past them, each byte in place.
TEST(BufferedOutput, ShortWritesKeepEveryByteInOrder) {
  Recorder out(16);
  std::string expected;
  for (size_t n = 0; n <= 12; ++n) {
    std::string piece;
    // Each length starts on a different letter, so lost, doubled or swapped bytes change the text.
    for (size_t i = 0; i < n; ++i) piece += static_cast<char>('A' + (n * 7 + i) % 26);
    out.Write(piece.data(), piece.size());
    expected += piece;
  }
  // The last bytes are still in the buffer and would be missing from the blocks without this.
  out.Flush();
  std::string all;
  for (const std::string& block : out.blocks) {
    EXPECT_LT(block.size(), 16u);
    all += block;
  }
  EXPECT_EQ(all, expected);
}

TEST(UTF8Writer, StandardUTF8) {
  // In the "no low half" row the literal is split so that the A is not read as another digit of
  // the hex escape.
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"\u00E9", Hex({0xC3, 0xA9})},
      {u"\U0001F600", Hex({0xF0, 0x9F, 0x98, 0x80})},
      {std::u16string(u"a\xD83D", 2), "a"},  // a lone high surrogate at the end is dropped
      {std::u16string(1, u'\0'), std::string(1, '\0')},
      {u"\u20AC", Hex({0xE2, 0x82, 0xAC})},
      {std::u16string(u"\xD83D" u"A", 2), " A"},  // no low half: a blank, the unit is kept
      {u"plain", "plain"},
  };
  for (const Case& c : cases) {
    TNPS_StringOutputStream out(4, 4);
    {
      TNPS_UTF8OutputWriter writer(&out, false);
      // The result counts the UTF-16 units taken, not the bytes written: "a" with a lone surrogate
      // returns 2 but yields one byte.
      EXPECT_EQ(writer.WriteText(c.in.data(), c.in.size()), c.in.size());
      EXPECT_STREQ(writer.EncodingName(), "UTF-8");
    }
    EXPECT_EQ(out.View(), c.out);
  }
}

TEST(UTF8Writer, DestructorFlushesAndSwallowsFailures) {
  struct Failing : TNPS_OutputStream {
    void Put(unsigned char) override {}
    size_t Write(const void*, size_t n) override { return n; }
    // Counts before throwing, so the call is still recorded. An exception leaving the writer's
    // destructor would end the process, so reaching the check after the scope shows that it was
    // swallowed.
    void Flush() override {
      ++flushes;
      throw TNPSException(0, "Failing::Flush");
    }
    int flushes = 0;
  };
  Failing stream;
  {
    TNPS_UTF8OutputWriter writer(&stream, false);
    writer.PutByte('a');
  }
  EXPECT_EQ(stream.flushes, 1);
}

}  // namespace

namespace {

TEST(MemoryInput, CopyToTakesNoMoreThanAsked) {
  ChunkedInputStream in("abcdefgh", 3);
  TNPS_StringOutputStream out(4, 4);
  // The second window holds 3 bytes, of which 2 may be taken. The third stays in the source, and
  // CopyAll picks it up next.
  EXPECT_EQ(in.CopyTo(out, 5), 5u);
  EXPECT_EQ(out.View(), "abcde");
  EXPECT_EQ(in.Position(), 5u);
  EXPECT_EQ(in.CopyAll(out), 3u);
  EXPECT_EQ(out.View(), "abcdefgh");
}

}  // namespace
