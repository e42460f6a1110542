/*
 * Checks the zlib filters and the row predictors that can run inside them, mostly by encoding
 * data, decoding it again and comparing. Helpers build a filter or predictor, push strings through
 * it and collect the result. Encoders, decoders and predictors hold state between calls, so the
 * tests split the data at points that do not match rows, buffers or windows. Fixed byte patterns
 * and an outside zlib guard against an encoder and decoder that agree with each other but are both
 * wrong.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "psio/TNPSFlate.h"
#include "psio/TNPSPredictor.h"
#include "psio_fixtures.h"

namespace {

using psio_test::Caught;
using psio_test::ChunkedInputStream;
using psio_test::CodeOf;
using psio_test::Hex;

// Each flush ends a complete zlib stream, so several strings give several streams back to back.
// The encoder lives in an inner scope because its destructor may still write, and the output must
// be read after that.
std::string Deflated(const std::vector<std::string>& streams) {
  TNPS_StringOutputStream out(64, 64);
  {
    TNPS_Flate_EncodeFilter encoder(&out, 5, false);
    for (const std::string& s : streams) {
      encoder.Write(s.data(), s.size());
      encoder.Flush();
    }
  }
  return std::string(out.View());
}

// Makes a new decoder on each call but leaves the source where that decoder stopped, so calling it
// twice on one source reads two successive streams. The limit bounds the inflated size, not the
// input.
std::string Inflated(TNPS_InputStream& source, uint64_t limit = TNPS_Flate_DecodeFilter::kDefaultLimit) {
  TNPS_Flate_DecodeFilter decoder(&source, false, 8192, limit);
  std::string out;
  char buf[1000];
  for (size_t n; (n = decoder.Read(buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

// Text that is the same on every run, from a linear congruential generator with 32-bit wraparound.
// It uses the bits from 16 up because the low bits of such a generator repeat after short periods.
std::string Sample(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    s[i] = static_cast<char>("abcdefgh <>/\"="[(x >> 16) % 14]);
  }
  return s;
}

TEST(Flate, EmptyStreamIsACompleteZlibStream) {
  std::string z = Deflated({""});
  ASSERT_GE(z.size(), 2u);
  // The two-byte zlib header; 0x785E = 30814 = 31 * 994 meets the format's rule that it be a
  // multiple of 31.
  EXPECT_EQ(z.substr(0, 2), Hex({0x78, 0x5E}));
  TNPS_StringInputStream in(z.data(), z.size(), false);
  EXPECT_EQ(Inflated(in), "");
  // A flush with nothing written since the last one writes nothing.
  EXPECT_EQ(Deflated({"", ""}), z);
}

TEST(Flate, RoundTripThroughSmallAndLargeWrites) {
  std::string data = Sample(100000);
  TNPS_StringOutputStream out(64, 64);
  {
    TNPS_Flate_EncodeFilter encoder(&out, 5, false);
    encoder.Write(data.data(), data.size());  // one large block, past the 2048 buffer
    for (char c : std::string("tail")) encoder.Put(static_cast<unsigned char>(c));
  }  // the destructor finishes the stream
  ChunkedInputStream in(std::string(out.View()), 7);
  EXPECT_EQ(Inflated(in), data + "tail");
}

TEST(Flate, TwoStreamsBackToBackAndTrailingBytes) {
  std::string z = Deflated({"first", "second"});
  TNPS_StringInputStream in(z.data(), z.size(), false);
  EXPECT_EQ(Inflated(in), "first");   // the decoder reads only the first
  EXPECT_EQ(Inflated(in), "second");  // the source was left right after it
  std::string garbage = Deflated({"body"}) + "garbage";
  TNPS_StringInputStream g(garbage.data(), garbage.size(), false);
  EXPECT_EQ(Inflated(g), "body");
}

TEST(Flate, TruncatedAndCorruptStreamsFailWithCode2) {
  std::string z = Deflated({Sample(20000)});
  // The cuts fall inside the header, right after it, in the middle of the data, and one byte
  // before the end. The last one loses only part of the closing checksum, so even data that
  // inflated completely counts as truncated without it.
  for (size_t cut : {size_t(1), size_t(2), z.size() / 2, z.size() - 1}) {
    std::string part = z.substr(0, cut);
    TNPS_StringInputStream in(part.data(), part.size(), false);
    TNPSException e = Caught([&] { Inflated(in); });
    EXPECT_EQ(e.code(), 2) << cut;
    EXPECT_EQ(e.function(), u"TNPS_Flate_DecodeFilter::FillBuffer");
    EXPECT_EQ(e.message(), u"");
  }
  std::string bad = z;
  // Changes two bytes past the header. Whether the damage breaks the coding or only alters the
  // output, the decoder must report the same code 2.
  bad[10] ^= 0x55;
  bad[11] ^= 0x55;
  TNPS_StringInputStream in(bad.data(), bad.size(), false);
  EXPECT_EQ(CodeOf([&] { Inflated(in); }), 2);
}

// Four MiB of zeros shrink to under 10000 bytes, so the input size says little about the output. A
// limit of 1 MiB stops the decoder with code 2, while a limit equal to the full size passes, so
// the bound is inclusive.
TEST(Flate, InflatedSizeIsLimited) {
  std::string bomb = Deflated({std::string(4 << 20, '\0')});
  EXPECT_LT(bomb.size(), 10000u);
  TNPS_StringInputStream in(bomb.data(), bomb.size(), false);
  EXPECT_EQ(CodeOf([&] { Inflated(in, 1 << 20); }), 2);
  TNPS_StringInputStream again(bomb.data(), bomb.size(), false);
  EXPECT_EQ(Inflated(again, 4 << 20).size(), size_t(4 << 20));
}

TEST(Flate, DuplicateStartsWhereTheSourceDuplicateStarts) {
  std::string z = Deflated({"duplicated"});
  TNPS_StringInputStream in(z.data(), z.size(), false);
  TNPS_Flate_DecodeFilter decoder(&in, false, 8192);
  char c;
  // Moves the decoder off its start first; the duplicate must still yield the whole text, not the
  // rest after this byte.
  decoder.Read(&c, 1);
  auto copy = decoder.Duplicate();
  char buf[20];
  size_t n = copy->Read(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "duplicated");
  bool known = true;
  EXPECT_EQ(decoder.Length(known), 0u);
  EXPECT_FALSE(known);
}

TEST(Flate, OtherZlibReadsWhatTheEncoderWrote) {
  std::string data = Sample(50000) + std::string(1000, '\0');
  std::string z = Deflated({data});
  std::string path = std::string(ZYN_TEST_OUTPUT_DIR) + "/psio_flate_sample.z";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the command below opens it.
  std::ofstream(path, std::ios::binary).write(z.data(), static_cast<std::streamsize>(z.size()));
  std::string command = "python3 -c \"import sys, zlib; sys.stdout.buffer.write(zlib.decompress("
                        "open(sys.argv[1], 'rb').read()))\" " + path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string decoded;
  char buf[4096];
  // The pipe is drained to its end before pclose, which waits for the command; a full pipe would
  // otherwise keep both sides waiting.
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) decoded.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(decoded, data);
}

// ---- predictors

TNPS_PredictorParams Params(int predictor, int columns, int colors, int bits) {
  // Fields not set here, such as the tolerance pair, keep their defaults.
  TNPS_PredictorParams p;
  p.predictor = predictor;
  p.columns = columns;
  p.colors = colors;
  p.bitsPerComponent = bits;
  return p;
}

// The predictor works in the buffer itself, and PNG encoding makes the data longer, so the result
// is measured by the buffer's used count and not by the input size. The predictor is the caller's,
// so a row begun in one call goes on in the next.
std::string Apply(TNPS_DataPredictor& predictor, const std::string& in, bool encode) {
  TNPS_Buffer buffer(in.size());
  std::copy(in.begin(), in.end(), buffer.Data());
  buffer.used = in.size();
  if (encode)
    predictor.Encode(buffer);
  else
    predictor.Decode(buffer);
  return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.used);
}

TEST(Predictor, FlateFiltersUsePredictorOne) {
  TNPS_DataPredictor none;
  EXPECT_TRUE(none.IsNone());
  EXPECT_EQ(Apply(none, "abc", true), "abc");
}

// Predictors 10 to 14 put the row types 0 to 4 in front of each row, and bytes outside the row
// count as 0. For average (13), the second row gives 30 - (0 + 10) / 2 = 25 and 25 - (30 + 20) / 2
// = 0. For Paeth (14), its second byte has left 30, above 20 and upper left 10; the estimate 40 is
// nearest to 30, so 25 - 30 = -5 is stored as 0xFB.
TEST(Predictor, PngRowFilters) {
  struct Case {
    int predictor;
    int columns;
    std::string rows;
    std::string encoded;
  } cases[] = {
      {11, 3, Hex({0x10, 0x20, 0x30}), Hex({0x01, 0x10, 0x10, 0x10})},
      {10, 2, Hex({10, 20, 30, 25}), Hex({0, 10, 20, 0, 30, 25})},
      {12, 2, Hex({10, 20, 30, 25}), Hex({2, 10, 20, 2, 20, 5})},
      {13, 2, Hex({10, 20, 30, 25}), Hex({3, 10, 15, 3, 25, 0})},
      {14, 2, Hex({10, 20, 30, 25}), Hex({4, 10, 10, 4, 20, 0xFB})},
  };
  for (const Case& c : cases) {
    TNPS_DataPredictor encoder(Params(c.predictor, c.columns, 1, 8));
    EXPECT_EQ(Apply(encoder, c.rows, true), c.encoded) << c.predictor;
    TNPS_DataPredictor decoder(Params(c.predictor, c.columns, 1, 8));
    EXPECT_EQ(Apply(decoder, c.encoded, false), c.rows) << c.predictor;
  }
}

TEST(Predictor, RowsSpanCallsInBothDirections) {
  // Rows are 21 or 42 bytes, and 999 is a multiple of neither. The last row is therefore
  // incomplete, and its bytes must come out although no call marks the end.
  std::string data = Sample(999);
  for (int predictor : {2, 10, 11, 12, 13, 14, 15}) {
    for (int bits : {8, 16}) {
      TNPS_DataPredictor encoder(Params(predictor, 7, 3, bits));
      TNPS_DataPredictor decoder(Params(predictor, 7, 3, bits));
      std::string encoded, decoded;
      for (size_t at = 0; at < data.size(); at += 100) encoded += Apply(encoder, data.substr(at, 100), true);
      for (size_t at = 0; at < encoded.size(); at += 64) decoded += Apply(decoder, encoded.substr(at, 64), false);
      EXPECT_EQ(decoded, data) << predictor << " " << bits;
      // PNG rows gain a type byte each, while TIFF differencing (2) keeps the length.
      if (predictor != 2) {
        EXPECT_GT(encoded.size(), data.size());
      }
    }
  }
}

TEST(Predictor, ThroughTheFlateFilters) {
  std::string data = Sample(30000);
  for (int predictor : {2, 12, 15}) {
    TNPS_PredictorParams p = Params(predictor, 25, 3, 8);
    TNPS_StringOutputStream out(64, 64);
    {
      TNPS_Flate_EncodeFilter encoder(&out, 5, false, p);
      for (size_t at = 0; at < data.size(); at += 333) encoder.Write(data.data() + at, std::min<size_t>(333, data.size() - at));
      encoder.Flush();
    }
    TNPS_StringInputStream in(out.Data(), out.Length(), false);
    TNPS_Flate_DecodeFilter decoder(&in, false, 500, TNPS_Flate_DecodeFilter::kDefaultLimit, p);
    // Duplicated before the first read, then read after the original is exhausted, so the two must
    // share neither their position nor their predictor rows.
    auto copy = decoder.Duplicate();
    for (TNPS_InputStream* stream : {static_cast<TNPS_InputStream*>(&decoder), copy.get()}) {
      std::string got;
      char buf[777];
      for (size_t n; (n = stream->Read(buf, sizeof buf)) > 0;) got.append(buf, n);
      EXPECT_EQ(got, data) << predictor;
    }
  }
}

// PNG row types end at 4, so a row that begins with 5 is refused.
TEST(Predictor, PngDecodeRejectsBadTypeBytes) {
  TNPS_DataPredictor decoder(Params(15, 2, 1, 8));
  TNPSException e = Caught([&] { Apply(decoder, Hex({5, 1, 2}), false); });
  EXPECT_EQ(e.code(), 1);
  EXPECT_EQ(e.function(), u"TNPS_Predictor::Get_ctopf");
  EXPECT_EQ(e.message(), u"predictor: bad first byte in line");
  // With the tolerance switch, past the threshold the byte is taken as data.
  TNPS_PredictorParams p = Params(10, 2, 1, 8);
  p.tolerance = true;
  p.toleranceThreshold = 2;
  TNPS_DataPredictor tolerant(p);
  // The first row is type 0 with 7 and 8. The 9 where the next type byte belongs is no valid type,
  // so 9 and 6 pass through as data.
  EXPECT_EQ(Apply(tolerant, Hex({0, 7, 8, 9, 6}), false), Hex({7, 8, 9, 6}));
}

TEST(Predictor, TiffDifferencing) {
  // Each sample is the difference from its left neighbour, and the sum starts anew with every row:
  // 5, 5 + 1, 6 + 1, then 5 again.
  TNPS_DataPredictor decoder(Params(2, 3, 1, 8));
  EXPECT_EQ(Apply(decoder, Hex({5, 1, 1, 5, 1, 1}), false), Hex({5, 6, 7, 5, 6, 7}));
  TNPS_DataPredictor encoder(Params(2, 2, 1, 16));
  // Sixteen-bit samples are taken high byte first: 0x0105 - 0x0100 = 0x0005.
  EXPECT_EQ(Apply(encoder, Hex({0x01, 0x00, 0x01, 0x05}), true), Hex({0x01, 0x00, 0x00, 0x05}));
  // Four 2-bit samples in one byte, one colour: 3 1 2 0 -> 3, 1-3, 2-1, 0-2 modulo 4.
  TNPS_DataPredictor packed(Params(2, 4, 1, 2));
  EXPECT_EQ(Apply(packed, Hex({0b11011000}), true), Hex({0b11100110}));
}

// Five colours are accepted at 8 bits per sample but not at 16. In the last case the row length,
// 0x7FFFFFFF * 4 * 16 bits, does not fit 32 bits and must be refused before a row is sized from
// it.
TEST(Predictor, TiffParameterChecks) {
  struct Case {
    int columns, colors, bits;
    const char16_t* message;  // null: accepted
  } cases[] = {
      {3, 3, 16, nullptr},
      {3, 5, 16, u"predictor: invalid number of samples"},
      {3, 5, 8, nullptr},
      {3, 0, 8, u"predictor: invalid number of samples"},
      {0, 1, 8, u"predictor: invalid number of columns (0)"},
      {3, 1, 3, u"predictor: invalid bits per sample"},
      {0x7FFFFFFF, 4, 16, u"predictor: image width too large"},
  };
  for (const Case& c : cases) {
    TNPSException e = Caught([&] { TNPS_DataPredictor p(Params(2, c.columns, c.colors, c.bits)); });
    // For an accepted row Caught returns an exception with code -1, which stands for nothing
    // having been thrown.
    if (!c.message) {
      EXPECT_EQ(e.code(), -1);
      continue;
    }
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.function(), u"TNPS_DataPredictor::TNPS_DataPredictor");
    EXPECT_EQ(e.message(), c.message);
  }
}

}  // namespace
