// The three benchmark documents at a small size convert to exactly the bytes kept in
// testdata/codec, which were written once by an earlier build of the codec. Namespace
// declarations that stand together are ordered by a hash of addresses, which changes from
// run to run; the comparison sorts each such group first and keeps everything else as it
// is. Each run leaves what it produced in the test output folder.
//
// The order of unknown attributes follows the ids of the atoms interned so far, so each
// document is converted in a fresh run of this program that does nothing else. A new
// vocabulary interns names at start-up that the documents use too, which reorders their
// attributes: the kept bytes are then written again, once the trees are seen to be equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "codec_documents.h"
#include "quillet/quillet.h"

namespace {

constexpr size_t kFixtureSize = 12000;
const std::string kFixtures = std::string(ZYN_SOURCE_DIR) + "/testdata/codec/";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void Keep(const std::string& name, const std::string& bytes) {
  std::ofstream(std::string(ZYN_TEST_OUTPUT_DIR) + "/" + name, std::ios::binary) << bytes;
}

// Through the module's own entry points, as a caller sees them.
std::string Call(const char* function, const std::string& in) {
  const QuilletModule* module = initQuillet();
  for (size_t i = 0; i < module->methodCount; ++i) {
    if (std::string(module->methods[i].name) != function) continue;
    QuilletArg arg{QUILLET_BYTES, reinterpret_cast<const unsigned char*>(in.data()), in.size()};
    QuilletResult r{};
    int status = module->methods[i].function(&arg, 1, &r);
    std::string out(reinterpret_cast<const char*>(r.data), r.length);
    module->freeResult(&r);
    return status == QUILLET_OK ? out : "failed: " + out;
  }
  return "no such function";
}

// ---- XML text: prefixed declarations of each start tag in a fixed order ------------------

std::string NormaliseText(const std::string& xml) {
  std::string out;
  size_t at = 0;
  while (at < xml.size()) {
    size_t open = xml.find('<', at);
    if (open == std::string::npos || open + 1 >= xml.size()) {
      out.append(xml, at, std::string::npos);
      break;
    }
    const char next = xml[open + 1];
    size_t close = xml.find('>', open);
    if (next == '/' || next == '?' || next == '!' || close == std::string::npos) {
      size_t end = close == std::string::npos ? xml.size() : close + 1;
      out.append(xml, at, end - at);
      at = end;
      continue;
    }
    out.append(xml, at, open - at);
    // Values never hold a raw quotation mark or ">": the writer escapes both.
    std::string tag = xml.substr(open, close + 1 - open);
    size_t nameEnd = tag.find_first_of(" />");
    std::string rebuilt = tag.substr(0, nameEnd);
    std::vector<std::string> run;
    auto flush = [&] {
      std::sort(run.begin(), run.end());
      for (const std::string& a : run) rebuilt += a;
      run.clear();
    };
    size_t p = nameEnd;
    while (p < tag.size() && tag[p] == ' ') {
      size_t q1 = tag.find('"', p);
      size_t q2 = q1 == std::string::npos ? q1 : tag.find('"', q1 + 1);
      if (q2 == std::string::npos) break;
      std::string attribute = tag.substr(p, q2 + 1 - p);
      if (attribute.compare(0, 7, " xmlns:") == 0) {
        run.push_back(attribute);
      } else {
        flush();
        rebuilt += attribute;
      }
      p = q2 + 1;
    }
    flush();
    rebuilt.append(tag, p, std::string::npos);
    out += rebuilt;
    at = close + 1;
  }
  return out;
}

// ---- binary XML: the records with atoms by their text, prefix records in a fixed order ---

class RecordReader {
 public:
  explicit RecordReader(std::string_view bytes) : bytes_(bytes) {}

  // One line per record; a malformed stream throws.
  std::vector<std::string> Records() {
    std::vector<std::string> records;
    while (at_ < bytes_.size()) {
      const uint8_t tag = Byte();
      std::string record = std::to_string(tag);
      switch (tag) {
        case 1: Values(record, 2); break;
        case 2: break;
        case 3:
        case 4: Values(record, 3); break;
        case 5: Values(record, 1); break;
        default: throw std::runtime_error("record type " + std::to_string(tag));
      }
      records.push_back(record);
    }
    return records;
  }

 private:
  // In stream order.
  void Values(std::string& out, int n) {
    for (int i = 0; i < n; ++i) out += Value();
  }
  uint8_t Byte() {
    if (at_ >= bytes_.size()) throw std::runtime_error("cut off");
    return static_cast<uint8_t>(bytes_[at_++]);
  }
  uint64_t Little(int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(Byte()) << (8 * i);
    return v;
  }
  std::string Bytes(uint64_t n) {
    if (n > bytes_.size() - at_) throw std::runtime_error("cut off");
    std::string s(bytes_.substr(at_, n));
    at_ += n;
    return s;
  }
  // A definition and a reference of the same atom read alike; the writer defines each atom
  // once, which is checked.
  std::string Value() {
    static constexpr int kWidths[8] = {0, 1, 2, 4, 8, -1, -1, -1};
    const uint8_t t = Byte();
    const uint8_t kind = t & 0x1F;
    const int w = kWidths[t >> 5];
    if (w < 0) throw std::runtime_error("width");
    std::string head = " " + std::to_string(t) + ":";
    if (kind == 0) {
      uint64_t n = Little(w);
      std::string s = head + "[";
      Values(s, static_cast<int>(n));
      return s + "]";
    }
    if (kind == 7) {
      uint64_t index = Little(w);
      if (index >= atoms_.size()) throw std::runtime_error("atom reference");
      return " atom:" + atoms_[index];
    }
    if (kind < 16) return head + Bytes(static_cast<uint64_t>(w));
    const uint64_t n = Little(w);
    std::string body = Bytes(n);
    if (kind == 18) {
      if (!body.empty()) {
        if (std::find(atoms_.begin(), atoms_.end(), body) != atoms_.end())
          throw std::runtime_error("atom defined twice: " + body);
        atoms_.push_back(body);
      }
      return " atom:" + body;
    }
    return head + body;
  }

  std::string_view bytes_;
  size_t at_ = 0;
  std::vector<std::string> atoms_;
};

std::string InflateRecords(std::string_view bytes) {
  std::string out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return "inflate failed";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  char buffer[65536];
  int status;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (status == Z_OK);
  inflateEnd(&z);
  return status == Z_STREAM_END ? out : "inflate failed";
}

std::string NormaliseBinary(const std::string& document) {
  const std::string header("TARNXMLBINZIP\x02\x00", 15);
  if (document.compare(0, header.size(), header) != 0) return "not compressed binary XML";
  std::vector<std::string> records;
  try {
    records = RecordReader(InflateRecords(std::string_view(document).substr(header.size()))).Records();
  } catch (const std::exception& e) {
    return std::string("malformed: ") + e.what();
  }
  const std::string prefixRecord = "4 atom:xmlns atom:";
  auto isPrefix = [&](const std::string& r) { return r.compare(0, prefixRecord.size(), prefixRecord) == 0; };
  for (size_t i = 0; i < records.size();) {
    size_t j = i;
    while (j < records.size() && isPrefix(records[j])) ++j;
    std::sort(records.begin() + static_cast<long>(i), records.begin() + static_cast<long>(j));
    i = j == i ? i + 1 : j;
  }
  std::string out;
  for (const std::string& r : records) out += r + "\n";
  return out;
}

// ---- the documents -----------------------------------------------------------------------

class Fixtures : public ::testing::TestWithParam<codec_docs::Kind> {
 protected:
  static void SetUpTestSuite() {
    // Date-times are written in local time.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

constexpr const char* kChildVariable = "QUILLET_FIXTURE_CHILD";

TEST_P(Fixtures, ConvertToTheKeptBytes) {
  const codec_docs::Kind kind = GetParam();
  const std::string name = codec_docs::KindName(kind);
  if (std::getenv(kChildVariable) == nullptr) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string log = std::string(ZYN_TEST_OUTPUT_DIR) + "/" + name + ".log";
    const std::string command = std::string(kChildVariable) + "=1 /proc/" +
                                std::to_string(getpid()) + "/exe --gtest_filter='" +
                                test->test_suite_name() + "." + test->name() + "' >'" + log +
                                "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(log);
    return;
  }
  const std::string source = codec_docs::Generate(kind, kFixtureSize);
  const bool binary = codec_docs::IsBinary(kind);
  Keep(name + (binary ? ".in.bin" : ".in.xml"), source);
  EXPECT_EQ(source, ReadFile(kFixtures + name + (binary ? ".in.bin" : ".in.xml")))
      << "the generator changed";

  std::string compressed = source;
  if (!binary) {
    compressed = Call("ToBinary", source);
    Keep(name + ".in.bin", compressed);
    EXPECT_EQ(NormaliseBinary(compressed), NormaliseBinary(ReadFile(kFixtures + name + ".in.bin")));
  }
  const std::string text = Call("FromBinary", compressed);
  Keep(name + ".out.xml", text);
  EXPECT_EQ(NormaliseText(text), NormaliseText(ReadFile(kFixtures + name + ".out.xml")));
  const std::string back = Call("ToBinary", text);
  Keep(name + ".out.bin", back);
  EXPECT_EQ(NormaliseBinary(back), NormaliseBinary(ReadFile(kFixtures + name + ".out.bin")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Fixtures, ::testing::ValuesIn(codec_docs::kKinds),
                         [](const auto& info) { return std::string(codec_docs::KindName(info.param)); });

// The comparison itself: only groups of prefixed declarations are reordered.
TEST(FixtureComparison, SortsOnlyPrefixedDeclarationGroups) {
  EXPECT_EQ(NormaliseText("<a xmlns=\"u\" xmlns:q=\"2\" xmlns:p=\"1\" k=\"&gt;\">\r\n\t<b/>\r\n</a>\r\n"),
            "<a xmlns=\"u\" xmlns:p=\"1\" xmlns:q=\"2\" k=\"&gt;\">\r\n\t<b/>\r\n</a>\r\n");
  EXPECT_NE(NormaliseText("<a k=\"1\" j=\"2\"/>"), NormaliseText("<a j=\"2\" k=\"1\"/>"));
  EXPECT_NE(NormaliseText("<a>x y</a>"), NormaliseText("<a>y x</a>"));

  codec_docs::detail::Records one, two;
  for (auto* r : {&one, &two}) r->Byte(4);
  one.Atom("xmlns"), one.Atom("p"), one.Unicode(u"1"), one.Byte(4), one.Atom("xmlns"), one.Atom("q"), one.Unicode(u"2");
  two.Atom("xmlns"), two.Atom("q"), two.Unicode(u"2"), two.Byte(4), two.Atom("xmlns"), two.Atom("p"), two.Unicode(u"1");
  for (auto* r : {&one, &two}) r->Byte(1), r->Atom(""), r->Atom("e"), r->Byte(2);
  auto wrap = [](const std::string& records) {
    return std::string("TARNXMLBINZIP\x02\x00", 15) + codec_docs::Deflate(records, 5);
  };
  EXPECT_EQ(NormaliseBinary(wrap(one.bytes)), NormaliseBinary(wrap(two.bytes)));
  EXPECT_NE(NormaliseBinary(wrap(one.bytes)).find("1 atom: atom:e"), std::string::npos);
  // A changed value or a record out of its place is a difference.
  codec_docs::detail::Records three = two;
  three.bytes.back() = 5;
  EXPECT_NE(NormaliseBinary(wrap(one.bytes)), NormaliseBinary(wrap(three.bytes)));
  EXPECT_EQ(NormaliseBinary(wrap(std::string("\x03", 1))).compare(0, 10, "malformed:"), 0);
}

}  // namespace
