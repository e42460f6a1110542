#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "psio/TNPSException.h"
#include "psio/TNPSHashTable.h"
#include "psio/TNPSKeyMgr.h"
#include "psio/TNPSUTF8.h"
#include "psio_fixtures.h"

namespace {

std::vector<unsigned char> Bytes(std::initializer_list<int> list) {
  std::vector<unsigned char> v;
  for (int b : list) v.push_back(static_cast<unsigned char>(b));
  return v;
}

using psio_test::CodeOf;

TEST(HashTable, SizesComeFromThePrimeTable) {
  EXPECT_EQ(TNPSHash::SlotsFor(20), 29u);
  EXPECT_EQ(TNPSHash::SlotsFor(1000), 1279u);
  EXPECT_EQ(TNPSHash::SlotsFor(0), 3u);
  EXPECT_EQ(TNPSHash::kPrimes[0], 3u);
  EXPECT_EQ(TNPSHash::kPrimes[TNPSHash::kPrimeCount - 1], 9399937u);
  // Past the largest prime no table can be made.
  EXPECT_EQ(TNPSHash::SlotsFor(9399937), 0u);
  for (size_t i = 1; i < TNPSHash::kPrimeCount; ++i) {
    ASSERT_LT(TNPSHash::kPrimes[i - 1], TNPSHash::kPrimes[i]);
    uint32_t p = TNPSHash::kPrimes[i];
    for (uint32_t d = 2; d * d <= p; ++d) ASSERT_NE(p % d, 0u) << p;
  }
}

TEST(HashTable, GrowsAtTheLoadLimit) {
  TNPSHashMap<int64_t, int, TNPSIntHasher> map(20);
  ASSERT_EQ(map.SlotCount(), 29u);
  for (int i = 0; i < 23; ++i) ASSERT_TRUE(map.Insert(i * 7, i));
  EXPECT_EQ(map.SlotCount(), 29u);
  // 23 >= floor(29 * 0.8): the 24th entry grows for ceil(23 * 1.25) = 29 entries,
  // i.e. the smallest prime >= ceil(29 * 1.27) = 37.
  ASSERT_TRUE(map.Insert(1000, 23));
  EXPECT_EQ(map.SlotCount(), 37u);
  for (int i = 0; i < 23; ++i) ASSERT_NE(map.Find(i * 7), nullptr);
  EXPECT_EQ(*map.Find(1000), 23);
  EXPECT_EQ(map.Find(1), nullptr);
}

template <class Map>
std::vector<int64_t> KeysInVisitOrder(const Map& map) {
  std::vector<int64_t> keys;
  map.ForEach([&](int64_t key, const int&) { keys.push_back(key); });
  return keys;
}

TEST(HashTable, SmallMapVisitsInTheOrderOfTheHashMap) {
  using Small = TNPSSmallFlatMap<int64_t, int, TNPSIntHasher, 10>;
  // 13 slots: 1, 14 and 27 all start at slot 1 and step on by (key % 11) + 1.
  struct Case {
    std::vector<int64_t> inserted;
    std::vector<int64_t> visited;
  };
  const Case cases[] = {
      {{}, {}},
      {{1, 14, 27, 2}, {1, 2, 14, 27}},     // 14 to slot 5, 27 to slot 7
      {{27, 14, 1, 2}, {27, 2, 1, 14}},     // 14 to slot 5, 1 to slot 3
      {{12, 25, 0}, {0, 25, 12}},           // 25 steps 4 from slot 12 to slot 3
  };
  for (const Case& c : cases) {
    Small map;
    for (size_t i = 0; i < c.inserted.size(); ++i)
      ASSERT_TRUE(map.Insert(c.inserted[i], static_cast<int>(i)));
    EXPECT_EQ(KeysInVisitOrder(map), c.visited);
  }

  // Against the hash map itself, below, at and past the block's limit, with a reserve
  // and a shrink in between.
  uint32_t seed = 12345;
  for (size_t count = 0; count <= 40; ++count) {
    TNPSFlatHashMap<int64_t, int, TNPSIntHasher> reference(10);
    Small map;
    // Filled by Find, then Insert or InsertAbsent where it finds nothing: a repeat then
    // never reaches Insert, so the two need not grow as the hash map does.
    Small searched, searchedAbsent;
    if (count % 3 == 0) map.Reserve(count);
    for (size_t i = 0; i < count; ++i) {
      seed = seed * 1103515245u + 12345u;
      const int64_t key = (seed >> 8) % 97;  // small keys: collisions and repeats
      const bool fresh = reference.Insert(key, static_cast<int>(i));
      ASSERT_EQ(map.Insert(key, static_cast<int>(i)), fresh) << count << " " << key;
      ASSERT_EQ(searched.Find(key) == nullptr, fresh) << count << " " << key;
      ASSERT_EQ(searchedAbsent.Find(key) == nullptr, fresh) << count << " " << key;
      if (fresh) {
        ASSERT_TRUE(searched.Insert(key, static_cast<int>(i))) << count << " " << key;
        ASSERT_TRUE(searchedAbsent.InsertAbsent(key, static_cast<int>(i))) << count << " " << key;
      }
      if (i == 5) map.ShrinkToFit();
    }
    ASSERT_EQ(map.Count(), reference.Count());
    ASSERT_EQ(searchedAbsent.Count(), reference.Count());
    EXPECT_EQ(KeysInVisitOrder(map), KeysInVisitOrder(reference)) << count;
    EXPECT_EQ(KeysInVisitOrder(searchedAbsent), KeysInVisitOrder(searched)) << count;
    for (int64_t key = 0; key < 97; ++key) {
      const int* want = reference.Find(key);
      const int* got = map.Find(key);
      ASSERT_EQ(got == nullptr, want == nullptr) << key;
      if (want) {
        EXPECT_EQ(*got, *want);
      }
    }
  }
}

TEST(HashTable, ProbeSizesGiveTheRemaindersOfTheDivisions) {
  // Remainders by n and n - 2 (the step, + 1) for hashes at the edges of the 32 bits and
  // next to multiples of the divisor; a slot count beyond 32 bits leaves the hash.
  const size_t counts[] = {1, 2, 3, 13, 29, 1279, 9399937, 65536, 2147483647, 4294967291u, UINT32_MAX,
                           size_t{UINT32_MAX} + 3};
  for (size_t n : counts) {
    const TNPSHash::ProbeSizes sizes(n);
    ASSERT_EQ(sizes.Count(), n);
    const uint64_t d = n;
    const uint64_t near[] = {0, 1, 2, d - 1, d, d + 1, 2 * d - 1, 2 * d, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    for (uint64_t wide : near) {
      if (wide > UINT32_MAX) continue;
      const auto h = static_cast<uint32_t>(wide);
      const size_t start = n > UINT32_MAX ? h : h % n;
      const size_t step = n <= 2 ? 1 : (n - 2 > UINT32_MAX ? h : h % (n - 2)) + 1;
      EXPECT_EQ(sizes.Start(h), start) << n << " " << h;
      EXPECT_EQ(sizes.Step(h), step) << n << " " << h;
    }
  }
}

TEST(HashTable, TextHashMixesWordsAndTail) {
  // Length 0 hashes to 0; "abcd" is one word: rotl(4, 5) ^ 0x64636261.
  EXPECT_EQ(TNPSHash::TextHash("", 0), 0u);
  EXPECT_EQ(TNPSHash::TextHash("abcd", 4), (4u << 5) ^ 0x64636261u);
  // A tail is gathered first byte highest, bytes sign-extended.
  EXPECT_EQ(TNPSHash::TextHash("ab", 2), (2u << 5) ^ 0x6162u);
  EXPECT_EQ(TNPSHash::TextHash("\x80", 1), (1u << 5) ^ 0xFFFFFF80u);
}

TEST(Atoms, InterningGivesOneRecordPerText) {
  TNPSAtomMgr& mgr = TNPSAtomMgr::Instance();
  const size_t before = mgr.Count();
  TNPSAtom a = mgr.FromString("psio-first", 10);
  TNPSAtom b = mgr.FromString("psio-second", 11);
  TNPSAtom c = mgr.FromString("psio-third", 10);
  EXPECT_EQ(a.Id(), static_cast<int32_t>(before + 1));
  EXPECT_EQ(b.Id(), a.Id() + 1);
  EXPECT_EQ(c.Id(), a.Id() + 2);
  TNPSAtom again = mgr.FromString("psio-first", 10);
  EXPECT_EQ(again.Record(), a.Record());
  EXPECT_EQ(mgr.Count(), before + 3);

  EXPECT_EQ(mgr.FromString(nullptr, 5).Id(), 0);
  EXPECT_EQ(mgr.FromString("x", 0).Id(), 0);
  EXPECT_EQ(TNPSAtom().Id(), 0);
  EXPECT_EQ(mgr.Count(), before + 3);

  // Texts that differ only after an embedded NUL are different atoms.
  EXPECT_NE(mgr.FromString("ab\0c", 4), mgr.FromString("ab\0d", 4));
  // A wide text interns its UTF-8.
  EXPECT_EQ(TNPSAtom(u"caf\u00e9"), mgr.FromString("caf\xC3\xA9", 5));
  EXPECT_EQ(mgr.SlotCount() >= 1279u, true);
}

// Texts alike in their first bytes or in their length, around the seven bytes the table
// compares in place and the 255 its length field holds: each is its own atom, and asking
// again gives its record back.
TEST(Atoms, TextsAlikeInHeadOrLengthStayApart) {
  TNPSAtomMgr& mgr = TNPSAtomMgr::Instance();
  const std::string longA = "psio-long-" + std::string(300, 'a');
  std::string longB = longA;
  longB.back() = 'b';
  const std::vector<std::string> texts = {
      "pH", "pHa", "pHase7x", "pHase7y", "pHase7xz", "pHase7xy", std::string("pH\0se7x", 7),
      std::string(255, 'q'), std::string(256, 'q'), std::string(257, 'q'), longA, longB,
  };
  std::vector<const TNPSAtomRecord*> records;
  for (const std::string& t : texts) records.push_back(mgr.FromString(t.data(), t.size()).Record());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(records[i]->text, texts[i]) << i;
    EXPECT_EQ(mgr.FromString(texts[i].data(), texts[i].size()).Record(), records[i]) << i;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(records[i], records[j]) << i << " " << j;
  }
}

TEST(Atoms, StreamBytesFallBackToTheAnsiCodePage) {
  TNPSAtomMgr& mgr = TNPSAtomMgr::Instance();
  struct Case {
    std::vector<unsigned char> in;
    std::string stored;
  } cases[] = {
      {Bytes({0x41, 0x42}), "AB"},
      {Bytes({0xC3, 0xA9}), "\xC3\xA9"},          // valid UTF-8 stays as it is
      {Bytes({0xE9, 0x41}), "\xC3\xA9" "A"},      // not UTF-8: Windows-1252 e-acute, A
      {Bytes({0x80}), "\xE2\x82\xAC"},            // 0x80 is the euro sign there
      {Bytes({0x1F, 0x41}), "\x1F" "A"},
  };
  for (const Case& c : cases) {
    TNPSAtom atom = AtomFromBytes(c.in.data(), c.in.size(), mgr);
    EXPECT_EQ(atom.Text(), c.stored);
  }
  auto ea = Bytes({0xE9, 0x41});
  auto utf = Bytes({0xC3, 0xA9, 0x41});
  EXPECT_EQ(AtomFromBytes(ea.data(), ea.size(), mgr), AtomFromBytes(utf.data(), utf.size(), mgr));
}

TEST(UTF8, ValueStreamEncodingIsUnitByUnit) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"A", "A"},
      {std::u16string(u"A\0", 2), "A\xC0\x80"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},  // each surrogate on its own
      // Runs of ASCII beside the units that end them, wherever they fall in a run.
      {u"ABCDEFGH\u00E9", "ABCDEFGH\xC3\xA9"},
      {u"\u00E9ABCDEFGHI", "\xC3\xA9" "ABCDEFGHI"},
      {std::u16string(u"ABCDEFG\0HIJKLMNOP", 17), std::string("ABCDEFG\xC0\x80" "HIJKLMNOP")},
      {u"\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x80", "\x7F\x7F\x7F\x7F\x7F\x7F\x7F\xC2\x80"},
      {u"abc\uFF41defghijk", "abc\xEF\xBD\x81" "defghijk"},
      {u"abcdefgh\u0100ijklmnopqrstuvwx", "abcdefgh\xC4\x80" "ijklmnopqrstuvwx"},
  };
  for (const Case& c : cases) EXPECT_EQ(WideToUTF8(c.in), c.out);
}

TEST(UTF8, DecoderAcceptsNulPairsAndFourByteForms) {
  auto nul = Bytes({0xC0, 0x80});
  EXPECT_EQ(TNPSUTF8::FromUTF8(nul.data(), nul.size()), std::u16string(1, u'\0'));
  auto four = Bytes({0xF0, 0x9F, 0x98, 0x80});
  EXPECT_EQ(TNPSUTF8::FromUTF8(four.data(), four.size()), u"\U0001F600");
  auto six = Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80});
  EXPECT_EQ(TNPSUTF8::FromUTF8(six.data(), six.size(), 2), u"\U0001F600");
  auto ascii = Bytes({'a', 'b'});
  EXPECT_EQ(TNPSUTF8::FromUTF8(ascii.data(), 2, 2), u"ab");
}

TEST(UTF8, DecoderFailures) {
  auto e9a = Bytes({0xE9, 0x41});
  auto e9 = Bytes({0xE9});
  auto cont = Bytes({0x80});
  auto big = Bytes({0xF4, 0x90, 0x80, 0x80});  // U+110000
  auto ab = Bytes({'a', 'b'});
  EXPECT_EQ(CodeOf([&] { TNPSUTF8::FromUTF8(e9a.data(), 2); }), 3);
  EXPECT_EQ(CodeOf([&] { TNPSUTF8::FromUTF8(e9.data(), 1, 2); }), 4);
  EXPECT_EQ(CodeOf([&] { TNPSUTF8::FromUTF8(cont.data(), 1); }), 3);
  EXPECT_EQ(CodeOf([&] { TNPSUTF8::FromUTF8(big.data(), 4); }), 3);
  EXPECT_EQ(CodeOf([&] { TNPSUTF8::FromUTF8(ab.data(), 2, 1); }), 4);
  EXPECT_EQ(CodeOf([&] { TNPSUTF8::FromUTF8(ab.data(), 2, 3); }), 4);
}

TEST(Exception, CarriesCodeFunctionAndMessage) {
  TNPSException e(4, "TNPS_StringOutputStream::Write", "can not increment buffer");
  EXPECT_EQ(e.code(), 4);
  EXPECT_EQ(e.getCode(), 4);
  EXPECT_EQ(e.function(), u"TNPS_StringOutputStream::Write");
  EXPECT_EQ(e.getMessage(), u"can not increment buffer");
  EXPECT_EQ(e.toString(), u"TNPSException: can not increment buffer");
  TNPSException copy(e);
  EXPECT_EQ(copy.function(), e.function());
  EXPECT_EQ(copy.getMessage(), e.getMessage());
  EXPECT_EQ(TNPSException(0, std::u16string(300, u'x')).function().size(), 255u);
}

}  // namespace

#include "psio/TNPSGeom.h"

namespace {

TEST(Geometry, DefaultsAndExactEquality) {
  EXPECT_EQ(TNPSRect(), TNPSRect(-1, -1, -1, -1));
  EXPECT_EQ(TNPSMatrix(), TNPSMatrix(1, 0, 0, 1, 0, 0));
  TNPSRect withNaN(0, NAN, 1, 1);
  EXPECT_NE(withNaN, withNaN);
  EXPECT_NE(TNPSMatrix(), TNPSMatrix(1, 0, 0, 1, 0, 1e-300));
}

}  // namespace

#include <thread>

namespace {

TEST(Atoms, ConcurrentInterningAgreesOnOneRecord) {
  constexpr int kTexts = 3000;
  // Each thread interns the same texts, starting at a different place.
  std::vector<const TNPSAtomRecord*> seen[4];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    seen[t].assign(kTexts, nullptr);
    threads.emplace_back([t, &seen] {
      for (int k = 0; k < kTexts; ++k) {
        int i = (k + t * 997) % kTexts;
        std::string text = "psio-concurrent-" + std::to_string(i);
        seen[t][i] = TNPSAtomMgr::Instance().FromString(text.data(), text.size()).Record();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int i = 0; i < kTexts; ++i) {
    std::string text = "psio-concurrent-" + std::to_string(i);
    const TNPSAtomRecord* record = TNPSAtomMgr::Instance().FromString(text.data(), text.size()).Record();
    for (int t = 0; t < 4; ++t) ASSERT_EQ(seen[t][i], record) << i;
  }
  // The table grew past its first size on the way, without losing an entry.
  EXPECT_GT(TNPSAtomMgr::Instance().SlotCount(), 1279u);
}

}  // namespace
