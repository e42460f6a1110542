/*
 * Checks three text conversions against fixed expectations: Base64 in both directions, URL parsing
 * and formatting, and doubles written as decimal text. The Base64 cases go through two helpers
 * that handle the buffers, so a case is a plain pair of strings. The URL and number cases are
 * mostly tables, where a row gives the input and everything expected from it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "xml/TN_Base64.h"
#include "xml/TN_NumberText.h"
#include "xml/TN_URL.h"

namespace {

// Drains Encode until it returns 0 and then Finish in the same way, since the end of the data
// comes out of Finish. Each call reuses the buffer from its start, so its bytes are appended
// before the next call. A small outputSize forces the encoder to stop and resume.
std::string Encoded(const std::string& data, size_t outputSize = 4096) {
  std::vector<char> out(outputSize);
  TN_Base64Encoder encoder(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out.data(),
                           out.size());
  std::string text;
  for (size_t n; (n = encoder.Encode()) > 0;) text.append(out.data(), n);
  for (size_t n; (n = encoder.Finish()) > 0;) text.append(out.data(), n);
  return text;
}

std::string Decoded(const std::string& text, size_t start = 0) {
  // The size is an upper bound, so one Decode call is enough, and the string is then cut to the
  // count it returns.
  std::string out(TN_Base64Decoder::MaxDecodedSize(text.data(), text.size()), '\0');
  TN_Base64Decoder decoder(text.data(), text.size(), start, reinterpret_cast<uint8_t*>(out.data()),
                           out.size());
  out.resize(decoder.Decode());
  return out;
}

TEST(Base64, Encoding) {
  EXPECT_EQ(Encoded("ABC"), "QUJD");
  EXPECT_EQ(Encoded(std::string(1, '\0')), "AA==");
  EXPECT_EQ(Encoded("AB"), "QUI=");
  EXPECT_EQ(Encoded(""), "");
  const std::string line(72, 'A');  // 54 zero bytes encode to 72 "A"
  // 53 bytes also make 72 characters, but the last group is padded and no line break follows. 54
  // bytes end in a complete group and get the break, even with nothing after it.
  std::string e53 = Encoded(std::string(53, '\0'));
  EXPECT_EQ(e53, std::string(71, 'A') + "=");
  EXPECT_EQ(Encoded(std::string(54, '\0')), line + "\n");
  EXPECT_EQ(Encoded(std::string(55, '\0')), line + "\nAA==");
  EXPECT_EQ(Encoded(std::string(108, '\0')), line + "\n" + line + "\n");
}

TEST(Base64, EncodingResumesAcrossTinyOutputBuffers) {
  std::string data;
  for (int i = 0; i < 200; ++i) data.push_back(static_cast<char>(i * 7));
  std::string whole = Encoded(data);
  // Sizes 1 to 3 are shorter than a four-character group, so the encoder has to stop inside one
  // and go on later. 200 bytes leave a remainder of 2, so padding is cut up as well.
  for (size_t size : {1, 2, 3, 5, 73}) EXPECT_EQ(Encoded(data, size), whole) << size;
  EXPECT_EQ(Decoded(whole), data);
}

TEST(Base64, Decoding) {
  // Characters outside the alphabet are skipped, "=" ends the data and missing padding is
  // accepted. A lone "Q" carries 6 bits, too few for a byte, and gives nothing.
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"QUJD", "ABC"},      {" QU JD ", "ABC"},  {"QUJD=garbage", "ABC"}, {"QUI", "AB"},
      {"QUJ=", "AB"},       {"Q*UJD", "ABC"},    {"QU\xC3\xA9JD", "ABC"}, {"Q", ""},
      {"QU\tJ\r\nD", "ABC"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.text), c.bytes) << c.text;
  EXPECT_EQ(Decoded("3 QUJD", 1), "ABC");  // from the blank after the byte count
  // Counting stops at the first "=": 7 characters of 6 bits are 42 bits, which hold 5 whole bytes.
  EXPECT_EQ(TN_Base64Decoder::MaxDecodedSize("QUJDQUI=QUJD", 12), 5u);

  std::string text = "QUJD";
  uint8_t two[2];
  TN_Base64Decoder decoder(text.data(), text.size(), 0, two, 2);
  EXPECT_EQ(decoder.Decode(), 2u);  // stops when the output is full
}

TEST(URL, ParseAndFormat) {
  struct Case {
    std::u16string text, scheme, host;
    // -1 means that the text had no port. An explicit 0 is kept here but left out of the formatted
    // text.
    int32_t port;
    // Dot segments are resolved, and ".." at the root is dropped, so "/../a" becomes "/a". A cid
    // path gets no leading slash.
    std::u16string path, fragment, formatted;
    // 0 is file, 1 http, 2 https, 3 ftp and 4 cid. A prefix such as "mailto:" is not taken as a
    // scheme but becomes part of a file path.
    int kind;
  } cases[] = {
      {u"Fluid.xsd", u"file", u"", -1, u"/Fluid.xsd", u"", u"file:///Fluid.xsd", 0},
      {u"", u"file", u"", -1, u"/", u"", u"file:///", 0},
      {u"FTP://Box:2121/a/./b/../c#top", u"FTP", u"Box", 2121, u"/a/c", u"top",
       u"FTP://Box:2121/a/c#top", 3},
      {u"ftp://host", u"ftp", u"host", -1, u"/", u"", u"ftp://host/", 3},
      {u"ftp://host:0/x", u"ftp", u"host", 0, u"/x", u"", u"ftp://host/x", 3},
      {u"cid:part1", u"cid", u"", -1, u"part1", u"", u"cid:part1", 4},
      {u"mailto:x", u"file", u"", -1, u"/mailto:x", u"", u"file:///mailto:x", 0},
      {u"  url:ftp://h/p", u"ftp", u"h", -1, u"/p", u"", u"ftp://h/p", 3},
      {u"/../a", u"file", u"", -1, u"/a", u"", u"file:///a", 0},
      {u"/a/b/../../c", u"file", u"", -1, u"/c", u"", u"file:///c", 0},
      {u"http://h:80/x \t", u"http", u"h", 80, u"/x", u"", u"http://h:80/x", 1},
      {u"https://h/p#f/g", u"https", u"h", -1, u"/p", u"f/g", u"https://h/p#f/g", 2},
      {u"#frag", u"file", u"", -1, u"/", u"frag", u"file:///#frag", 0},
      {u"a/b:c", u"file", u"", -1, u"/a/b:c", u"", u"file:///a/b:c", 0},
  };
  for (const Case& c : cases) {
    TN_URL url = TN_URL::Parse(c.text);
    EXPECT_EQ(url.scheme, c.scheme) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.path, c.path);
    EXPECT_EQ(url.fragment, c.fragment);
    EXPECT_EQ(url.ToString(), c.formatted);
    EXPECT_EQ(url.SchemeKind(), c.kind);
  }
}

TEST(URL, KindsAndEquality) {
  // A default URL has no scheme and so is kind 5, unlike a parsed empty text, which becomes a file
  // URL.
  EXPECT_EQ(TN_URL().SchemeKind(), 5);
  EXPECT_EQ(TN_URL().port, -1);
  EXPECT_EQ(TN_URL::Parse(u"HTTPS://x/").SchemeKind(), 2);
  // Scheme texts compare as the case mapping does: letters beyond ASCII that map to an
  // ASCII one, and the end at a NUL, included.
  const std::pair<std::u16string, int> schemes[] = {
      {u"FiLe", 0},
      {u"hTTp", 1},
      {u"f\u0130le", 0},
      {u"C\u0130D", 4},
      {std::u16string(u"ftp\0x", 5), 3},
      {u"ftps", 5},
      {u"ft", 5},
      {u"\u212Aile", 5},
      {u"", 5},
  };
  for (const auto& [scheme, kind] : schemes) {
    TN_URL url;
    // Set directly, because Parse would turn an unknown scheme into a file path. U+0130 maps to i
    // and matches, while U+212A maps to k, and "kile" is no scheme. "ft" and "ftps" show that the
    // whole name must match.
    url.scheme = scheme;
    EXPECT_EQ(url.SchemeKind(), kind) << std::string(scheme.begin(), scheme.end());
  }
  // Hosts compare without regard to case, while a different port or path makes URLs unequal.
  EXPECT_EQ(TN_URL::Parse(u"ftp://HOST/a"), TN_URL::Parse(u"ftp://host/a"));
  EXPECT_NE(TN_URL::Parse(u"ftp://host:1/a"), TN_URL::Parse(u"ftp://host/a"));
  EXPECT_NE(TN_URL::Parse(u"ftp://host/a"), TN_URL::Parse(u"ftp://host/b"));
  // A null pointer parses like empty text.
  EXPECT_EQ(TN_URL::Parse(static_cast<const char16_t*>(nullptr)).ToString(), u"file:///");
}

TEST(NumberText, FixedNotation) {
  struct Case {
    // Negative zero prints without a sign, but -0.0000006 rounds to -0.000001 and keeps it.
    double value;
    // A precision of 0 gives the same six digits as 6 for 1/3.
    int precision;
    // Trailing zeros depend on the value: 0.1 stays "0.1", but 2.675 is filled up to six digits
    // and 2.0000001 ends in a bare point.
    const char* text;
  } cases[] = {
      {0, 6, "0"},
      {-0.0, 6, "0"},
      {1, 6, "1"},
      {2.0, 6, "2"},
      {10.0, 6, "10"},
      {-3, 6, "-3"},
      {1.5, 6, "1.5"},
      {0.1, 6, "0.1"},
      {1.0 / 3, 6, "0.333333"},
      {123456.789, 6, "123456.789"},
      {2.675, 6, "2.675000"},
      {9.9999999, 6, "10.000000"},
      {0.9999999, 6, "1.000000"},
      {2.0000001, 6, "2."},
      {-0.0000001, 6, "0."},
      {-0.0000006, 6, "-0.000001"},
      {-0.000001, 6, "-0.000001"},
      {1e20, 6, "100000000000000000000"},
      {1.0 / 3, 0, "0.333333"},
      {0.25, 1, "0.3"},
      {1.0 / 3, 10, "0.3333333333"},
      {NAN, 6, "NaN"},
      {INFINITY, 6, "Infinity"},
      {-INFINITY, 6, "-Infinity"},
  };
  for (const Case& c : cases) EXPECT_EQ(DoubleToText(c.value, 'f', c.precision), c.text) << c.value;
  // Precision is capped at 39; the text is then "0." and 39 digits, 41 characters.
  EXPECT_EQ(DoubleToText(1.0 / 3, 'f', 50), DoubleToText(1.0 / 3, 'f', 39));
  EXPECT_EQ(DoubleToText(1.0 / 3, 'f', 39).size(), 41u);

  // The longest text: every integer digit of the largest double, by repeated division.
  char buffer[kDoubleTextSize];
  int n = DoubleToText(buffer, -1.7976931348623157e308, 'f', 6);
  // A sign and 309 digits. The count leaves out the terminator, so the buffer needs at least 311
  // characters.
  EXPECT_EQ(n, 310);
  EXPECT_EQ(buffer[0], '-');
  EXPECT_EQ(buffer[1], '1');
  EXPECT_EQ(buffer[n], '\0');
}

TEST(NumberText, ExponentAndGeneralNotation) {
  EXPECT_EQ(DoubleToText(1234.5, 'e', 2), "1.23e+03");
  EXPECT_EQ(DoubleToText(0.000125, 'E', 1), "1.3E-04");
  // Rounding 9.99 to one decimal carries into a new digit, so the exponent goes up by one.
  EXPECT_EQ(DoubleToText(9.99, 'e', 1), "1.0e+01");
  EXPECT_EQ(DoubleToText(0.5, 'g', 6), "0.5");
  EXPECT_EQ(DoubleToText(1e-7, 'g', 6).substr(0, 2), "1.");
}

}  // namespace
