// Documents for the codec's fixture test and its benchmark, made from a fixed seed so that
// the same size always gives the same bytes:
// - a job-ticket-like tree of generic elements (XML text; repetitive, compresses well);
// - a random generic tree (compressed binary XML; a dozen namespaces, every kind of typed
//   value, random texts; compresses poorly);
// - a parameter description (XML text) of the typed FLUID classes.
// The binary form is encoded here by hand, not by the library, so the documents do not
// depend on the code they test. No element carries two attributes with the same local name.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace codec_docs {

// A new kind also needs its entry in kKinds and its case in KindName, IsBinary and Generate;
// nothing ties kKinds to this list.
enum class Kind { kJobTicket, kRandom, kFluid };
inline constexpr Kind kKinds[] = {Kind::kJobTicket, Kind::kRandom, Kind::kFluid};

inline const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kJobTicket: return "jobticket";
    case Kind::kRandom: return "random";
    case Kind::kFluid: return "fluid";
  }
  // Reached only for a value that is not one of the enumerators.
  return "?";
}

// Whether Generate gives binary XML (else XML text).
inline bool IsBinary(Kind kind) { return kind == Kind::kRandom; }

namespace detail {

// One engine serves a whole document, so adding, removing or reordering a single draw changes
// everything generated after it. The bound given to Below and OneIn must not be 0, as it is the
// divisor of a remainder.
class Rng {
 public:
  explicit Rng(uint32_t seed) : engine_(seed) {}
  // In [0, n); std::mt19937's output is fixed by the standard, distributions are not.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(engine_() % n); }
  // True for about one draw in n; it uses up one engine output whatever the answer.
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  uint32_t Raw() { return static_cast<uint32_t>(engine_()); }

 private:
  std::mt19937 engine_;
};

inline void Number(std::string& out, long long value) { out += std::to_string(value); }

// Pads with zeros on the left to at least digits places: 7 with six digits gives 000007. A longer
// number is written in full. The buffer has room for 15 characters, which covers the widths used
// here, 2, 5 and 6; a width above 15 would be cut off.
inline void Padded(std::string& out, unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*u", digits, value);
  out += buffer;
}

// ---- job ticket --------------------------------------------------------------------------

inline std::string JobTicket(size_t size) {
  static const char* const kProducts[] = {"Brochure", "Flyer", "Book", "Poster", "Label"};
  static const char* const kStocks[] = {"Gloss 135", "Matt 170", "Uncoated 90", "Silk 115"};
  static const char* const kSteps[] = {"Preflight", "Normalize", "Trap", "Impose", "Proof",
                                       "Approve",   "RIP",       "Plate"};
  // Done is listed three times so that about half of the drawn states are Done.
  static const char* const kStates[] = {"Done", "Done", "Done", "Running", "Waiting", "Failed"};
  static const char* const kNotes[] = {"Rush order & proof by courier", "Customer supplied <PDF/X-4>",
                                       "Re-run after colour change", "Check bleed on cover pages"};
  // Each generator has its own fixed seed, so changing one kind of document leaves the others as
  // they are.
  Rng rng(22);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<jt:JobTicket xmlns:jt=\"http://example.org/jobticket\" "
         "xmlns:jm=\"http://example.org/jobticket/meta\" Version=\"4.2\" Site=\"Plant North\">\n";
  // The size is checked only between jobs, so the result exceeds it by up to one job and the
  // closing tag. If the header alone reaches the size, the ticket has no jobs.
  for (unsigned job = 1; out.size() < size; ++job) {
    out += "  <jt:Job ID=\"J";
    Padded(out, job, 6);
    out += "\" Name=\"";
    out += kProducts[job % 5];
    out += " ";
    Number(out, job);
    out += "\" Customer=\"Customer ";
    Number(out, rng.Below(40));
    out += "\" Priority=\"";
    Number(out, rng.Below(5));
    out += "\" jm:Owner=\"operator";
    Number(out, rng.Below(8));
    out += "\">\n    <jt:Product Type=\"";
    out += kProducts[job % 5];
    out += "\" Pages=\"";
    Number(out, 4 * (1 + rng.Below(32)));
    out += "\" Width=\"210\" Height=\"297\" Stock=\"";
    out += kStocks[rng.Below(4)];
    out += "\" Copies=\"";
    Number(out, 500 * (1 + rng.Below(20)));
    out += "\"/>\n    <jt:Steps>\n";
    // Gives 3 to 8 steps. The upper end equals the number of entries in kSteps, which s indexes
    // directly, so a larger range needs a longer table.
    const unsigned steps = 3 + rng.Below(6);
    for (unsigned s = 0; s < steps; ++s) {
      out += "      <jt:Step Name=\"";
      out += kSteps[s];
      out += "\" State=\"";
      out += kStates[rng.Below(6)];
      out += "\" Start=\"2024-03-";
      // The day runs from 1 to 28 and the hour below from 6 to 13, so the dates are valid and the
      // steps of a job start in ascending hours.
      Padded(out, 1 + job % 28, 2);
      out += "T";
      Padded(out, 6 + s, 2);
      out += ":";
      Padded(out, rng.Below(60), 2);
      out += ":00\" Duration=\"";
      Number(out, rng.Below(3600));
      out += "\" jm:Device=\"device-";
      Number(out, rng.Below(12));
      out += "\"/>\n";
    }
    out += "    </jt:Steps>\n";
    if (rng.OneIn(3)) {
      out += "    <jt:Note>";
      const char* note = kNotes[rng.Below(4)];
      // The notes hold raw markup characters on purpose and are escaped here, so "Rush order &
      // proof" is written with &amp;amp; in place of the sign. Quotation marks would need no
      // escape, as the note is element content.
      for (const char* c = note; *c; ++c) {
        if (*c == '&') out += "&amp;";
        else if (*c == '<') out += "&lt;";
        else if (*c == '>') out += "&gt;";
        else out += *c;
      }
      out += "</jt:Note>\n";
    }
    out += "  </jt:Job>\n";
  }
  out += "</jt:JobTicket>\n";
  return out;
}

// ---- random tree, encoded as binary XML --------------------------------------------------

// Typed values in the forms the format defines: a type byte (kind in bits 0-4, width
// selector in bits 5-7 for 0, 1, 2, 4, 8 bytes), little-endian numbers.
class Records {
 public:
  // Records are only appended, and atom numbers depend on what was written before, so pieces made
  // by different Records objects cannot simply be joined.
  std::string bytes;

  void Byte(uint8_t b) { bytes += static_cast<char>(b); }
  // Writes the low width bytes, lowest first: 0x1234 in two bytes gives 34 12. Width 0 writes
  // nothing, which is how a zero is stored.
  void Little(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) Byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  // Maps widths 0, 1, 2, 4 and 8 to selectors 0 to 4. Any other width would also give 4, so
  // callers must pass one of these five.
  static int Selector(int width) { return width == 0 ? 0 : width == 1 ? 1 : width == 2 ? 2 : width == 4 ? 3 : 4; }
  // The smallest field that holds n: 0 takes no bytes, 255 one, 256 two. Four bytes is the most it
  // offers, so n must fit in 32 bits.
  static int LengthWidth(uint64_t n) { return n == 0 ? 0 : n < 256 ? 1 : n < 65536 ? 2 : 4; }
  // Kind 18 with one byte of width gives 18 | 1 << 5 = 0x32, and with width 0 just 0x12.
  void Type(uint8_t kind, int width) { Byte(static_cast<uint8_t>(kind | (Selector(width) << 5))); }
  void TypeAndLength(uint8_t kind, uint64_t n) {
    int w = LengthWidth(n);
    Type(kind, w);
    Little(n, w);
  }

  // The first use of a text writes a definition and gives it the next number; later uses write a
  // reference to that number. A reader has to count in the same way, so the empty text is written
  // as a bare type byte and takes no number. The first atom has number 0, whose reference needs no
  // bytes after the type: 0x07.
  void Atom(std::string_view text) {
    if (text.empty()) {
      Type(18, 0);
      return;
    }
    auto found = atoms_.find(std::string(text));
    if (found != atoms_.end()) {
      int w = LengthWidth(found->second);
      Type(7, w);
      Little(found->second, w);
      return;
    }
    TypeAndLength(18, text.size());
    bytes += text;
    atoms_.emplace(std::string(text), next_++);
  }
  // Each unit on its own: one to three bytes.
  void Unicode(std::u16string_view text) {
    if (text.empty()) {
      Type(19, 0);
      return;
    }
    std::string utf8;
    for (char16_t u : text) {
      if (u < 0x80) {
        utf8 += static_cast<char>(u);
      } else if (u < 0x800) {
        utf8 += static_cast<char>(0xC0 | (u >> 6));
        utf8 += static_cast<char>(0x80 | (u & 0x3F));
      } else {
        // The halves of a surrogate pair also come here and take three bytes each, so U+1F600
        // becomes ED A0 BD ED B8 80 and not the four bytes of standard UTF-8.
        utf8 += static_cast<char>(0xE0 | (u >> 12));
        utf8 += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (u & 0x3F));
      }
    }
    // The stored length includes the unit count, which is as wide as the length itself. Adding 4,
    // the widest count, before choosing the width ensures that the sum still fits. For "té" there
    // are 3 bytes of text: 3 + 4 fits in one byte, the length is 3 + 1 = 4 and the count is 2,
    // giving 33 04 02 and the text. The count cannot exceed the number of text bytes, so it fits
    // too.
    int w = LengthWidth(utf8.size() + 4);
    Type(19, w);
    Little(utf8.size() + static_cast<size_t>(w), w);
    Little(text.size(), w);
    bytes += utf8;
  }
  void Signed(int32_t v) {
    // Picks the narrowest two's complement width, and Little then keeps the low bytes: -5 becomes
    // 23 FB. 200 needs two bytes here but only one in Unsigned.
    int w = v == 0 ? 0 : (v >= -128 && v <= 127) ? 1 : (v >= -32768 && v <= 32767) ? 2 : 4;
    Type(3, w);
    Little(static_cast<uint32_t>(v), w);
  }
  void Unsigned(uint32_t v) {
    int w = v == 0 ? 0 : v < 256 ? 1 : v < 65536 ? 2 : 4;
    Type(2, w);
    Little(v, w);
  }
  void Real(double v, bool single) {
    // Negative zero compares equal to zero as well, so it is stored without its sign.
    if (v == 0) {
      Type(4, 0);
      return;
    }
    if (single) {
      float f = static_cast<float>(v);
      uint32_t raw;
      // Copies the bit pattern into an integer, so that Little fixes the byte order whatever the
      // host uses: 1.5 becomes 64 00 00 C0 3F.
      std::memcpy(&raw, &f, 4);
      Type(4, 4);
      Little(raw, 4);
      return;
    }
    uint64_t raw;
    std::memcpy(&raw, &v, 8);
    Type(4, 8);
    Little(raw, 8);
  }
  // For kinds whose data is a run of raw bytes, with the length counted in bytes; empty data
  // leaves just the type byte.
  void Sized(uint8_t kind, std::string_view data) {
    TypeAndLength(kind, data.size());
    bytes += data;
  }

 private:
  // Number of each text already defined, found by its bytes.
  std::unordered_map<std::string, uint32_t> atoms_;
  uint32_t next_ = 0;
};

inline std::u16string RandomText(Rng& rng, uint32_t maxUnits) {
  // The blank appears five times so that it is drawn more often. The pool also holds markup
  // characters, line ends, letters outside ASCII and U+0007, a control character that XML 1.0 does
  // not allow.
  static const char16_t kPool[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                  u"     .,;:-_/&<>\"'\t\n\r\u00e9\u00fc\u00df\u20ac\u4e2d\u6587\u0007";
  // Leaves out the literal's terminating zero, so no NUL is drawn.
  const uint32_t poolSize = static_cast<uint32_t>(std::size(kPool) - 1);
  std::u16string text;
  // The count is drawn once, from 0 to maxUnits, and is a number of steps. A step that adds a
  // surrogate pair adds two units, so the text can be longer than maxUnits.
  for (uint32_t n = rng.Below(maxUnits + 1); n > 0; --n) {
    if (rng.OneIn(40)) {
      text += u"\U0001F600";  // a surrogate pair
      continue;
    }
    text += kPool[rng.Below(poolSize)];
  }
  return text;
}

inline constexpr int kRandomNameSpaces = 12;

inline std::string RandomPrefix(int ns) { return "r" + std::to_string(ns); }

// Rough length of a value's XML text, to stop near the asked size.
inline void RandomValue(Rng& rng, Records& r, size_t& textSize) {
  static const char* const kTokens[] = {"alpha", "beta", "gamma", "delta", "CMYK", "RGB", "Lab",
                                        "Spot",  "None", "Auto",  "Left",  "Right", "Top", "Bottom"};
  // One draw selects the kind, with text taking two of the twelve values and an array the last.
  // The amounts added to textSize are estimates and do not affect the bytes written for this
  // value.
  switch (rng.Below(12)) {
    case 0:
    case 1: {
      std::u16string text = RandomText(rng, 40);
      textSize += text.size() + 4;
      r.Unicode(text);
      break;
    }
    case 2: {
      std::string text;
      // Covers the printable ASCII characters 0x20 to 0x7E, markup characters included.
      for (uint32_t n = rng.Below(24); n > 0; --n) text += static_cast<char>(0x20 + rng.Below(0x5F));
      textSize += text.size() + 4;
      r.Sized(16, text);
      break;
    }
    case 3: {
      std::string data;
      for (uint32_t n = 1 + rng.Below(48); n > 0; --n) data += static_cast<char>(rng.Below(256));
      // Base64 turns three bytes into four characters; the 8 allows for the count and the
      // attribute's punctuation.
      textSize += data.size() * 4 / 3 + 8;
      r.Sized(17, data);
      break;
    }
    case 4:
      r.Type(1, 1);
      r.Byte(rng.OneIn(2) ? 1 : 0);
      textSize += 5;
      break;
    case 5: {
      // The scales make Signed use its different widths: values within 100 take one byte, most
      // within 30000 take two, and nearly all of the last group take four. Twice the largest scale
      // is 4000000000, which still fits in 32 unsigned bits.
      static const int32_t kScales[] = {100, 30000, 2000000000};
      int32_t scale = kScales[rng.Below(3)];
      // In unsigned arithmetic, which wraps where the signed one would overflow.
      const uint32_t offset = static_cast<uint32_t>(scale);
      r.Signed(static_cast<int32_t>(rng.Below(offset * 2u) - offset));
      textSize += 6;
      break;
    }
    case 6:
      // Half of the values are below 300 and use the narrow widths or none; the rest span all 32
      // bits and mostly need four bytes.
      r.Unsigned(rng.OneIn(2) ? rng.Below(300) : rng.Raw());
      textSize += 6;
      break;
    case 7: {
      // Drawn one at a time: the order in which a call's arguments are evaluated differs
      // between compilers, and the kept fixtures must not.
      const bool wide = rng.OneIn(2);
      // The values lie between about -2097152 and 2097152. The flag fills Real's parameter single,
      // so true selects the four-byte form.
      r.Real((static_cast<double>(rng.Raw()) - 2147483648.0) / 1024.0 + 0.5, wide);
      textSize += 12;
      break;
    }
    case 8:
      r.Type(5, 4);
      // Julian day numbers that fall between 1968 and 2050.
      r.Little(2440000 + rng.Below(30000), 4);
      textSize += 10;
      break;
    case 9:
      r.Type(6, 4);
      // The mask clears the top bit, so the number stays below 2^31.
      r.Little(rng.Raw() & 0x7FFFFFFF, 4);
      textSize += 19;
      break;
    case 10:
      // The bound must match the length of kTokens. Tokens share the atom table with element and
      // attribute names, so a repeated one shrinks to a reference.
      r.Atom(kTokens[rng.Below(14)]);
      textSize += 5;
      break;
    default: {
      uint32_t n = rng.Below(7);
      // For an array the number counts elements, not bytes, and each element follows with its own
      // type byte. An empty array is the single byte 0x00.
      r.TypeAndLength(0, n);
      for (uint32_t i = 0; i < n; ++i) {
        if (rng.OneIn(3))
          r.Signed(static_cast<int32_t>(rng.Below(2000)) - 1000);
        else
          r.Real(static_cast<double>(rng.Raw() % 100000) / 7.0, false);
      }
      textSize += 10 * n + 1;
    }
  }
}

// The plain record stream of a random tree whose XML text is about `size` bytes.
inline std::string RandomRecords(size_t size) {
  static const char* const kNames[] = {"item",  "entry", "group", "value", "node",   "record",
                                       "part",  "set",   "list",  "field", "object", "link",
                                       "range", "point", "text",  "data"};
  Rng rng(23);
  Records r;
  // The namespaces are declared before the root, so their prefixes can be used throughout the
  // tree. The atoms become xmlns = 0, then r0 = 1 up to r11 = 12.
  for (int ns = 0; ns < kRandomNameSpaces; ++ns) {
    r.Byte(4);
    r.Atom("xmlns");
    r.Atom(RandomPrefix(ns));
    std::string uri = "http://example.org/random/" + RandomPrefix(ns);
    r.Unicode(std::u16string(uri.begin(), uri.end()));
  }
  // The root is outside any namespace; so are its children outside namespaces.
  r.Byte(1);
  r.Atom("");
  r.Atom("Random");
  std::vector<int> open{-1};  // namespace of each open element, -1 for none
  size_t textSize = 60;
  // Each pass opens or closes one element. Once the size is reached the loop only closes, until
  // just the root is left for the end record after it.
  while (textSize < size || open.size() > 1) {
    // The root is never closed here, and with 14 elements open, the root included, a close is
    // forced. OneIn is drawn only when the earlier conditions leave the choice open, so reordering
    // them changes the document.
    const bool close = open.size() > 1 && (textSize >= size || open.size() >= 14 || rng.OneIn(3));
    if (close) {
      // Text is written just before the end record, so it comes after any children of the element.
      if (rng.OneIn(3)) {
        std::u16string text = RandomText(rng, 60);
        textSize += text.size() + 2;
        r.Byte(5);
        r.Unicode(text);
      }
      r.Byte(2);
      open.pop_back();
      continue;
    }
    const int parent = open.back();
    // Only a child of an element without namespace can be without one itself. Under a namespaced
    // parent the empty prefix would mean the parent's namespace.
    int ns = parent < 0 && rng.OneIn(4) ? -1 : static_cast<int>(rng.Below(kRandomNameSpaces));
    const char* local = kNames[rng.Below(16)];
    r.Byte(1);
    // An empty prefix names the parent's namespace.
    r.Atom(ns < 0 || (ns == parent && rng.OneIn(2)) ? "" : RandomPrefix(ns));
    r.Atom(local);
    textSize += 2 * open.size() + 2 * std::strlen(local) + 8;
    // Attribute local names differ within an element.
    const uint32_t count = rng.Below(5);
    // Up to four consecutive numbers modulo 16 cannot repeat: first 14 with count 4 gives a14,
    // a15, a0 and a1.
    const uint32_t first = rng.Below(16);
    for (uint32_t i = 0; i < count; ++i) {
      r.Byte(3);
      int attrNs = rng.OneIn(3) ? static_cast<int>(rng.Below(kRandomNameSpaces)) : ns;
      // An empty prefix puts an attribute into its element's namespace, unlike in XML text, so it
      // is used exactly when the two agree.
      r.Atom(attrNs == ns ? "" : RandomPrefix(attrNs));
      r.Atom("a" + std::to_string((first + i) % 16));
      textSize += 8;
      RandomValue(rng, r, textSize);
    }
    // Pushed after the attributes, so that the next pass sees this element as the parent.
    open.push_back(ns);
  }
  r.Byte(2);
  // A member is not moved on return by itself, so without std::move the whole stream would be
  // copied.
  return std::move(r.bytes);
}

// ---- parameter description ---------------------------------------------------------------

inline void FluidValue(Rng& rng, std::string& out, const std::string& indent) {
  // These strings are already escaped for an attribute and are inserted as they stand, so a new
  // entry must bring its own entities.
  static const char* const kStrings[] = {"Auto", "Fit to page", "Gr&#xFC;n &amp; Blau",
                                         "Name &lt;n&gt;", "&#x4E2D;&#x6587;"};
  out += indent;
  switch (rng.Below(10)) {
    case 0:
      out += "<ParamValue_Integer value=\"";
      Number(out, static_cast<long long>(rng.Below(200000)) - 100000);
      out += "\"/>\n";
      break;
    case 1:
      out += "<ParamValue_Real value=\"";
      // The fraction is not padded, so a drawn 7 gives .7 and not .007.
      Number(out, rng.Below(1000));
      out += ".";
      Number(out, rng.Below(1000));
      out += "\"/>\n";
      break;
    case 2:
      out += rng.OneIn(2) ? "<ParamValue_Boolean value=\"true\"/>\n" : "<ParamValue_Boolean value=\"false\"/>\n";
      break;
    case 3:
      out += "<ParamValue_String value=\"";
      out += kStrings[rng.Below(5)];
      out += "\"/>\n";
      break;
    case 4:
      out += "<ParamValue_AnsiString value=\"code-";
      Number(out, rng.Below(5000));
      out += "\"/>\n";
      break;
    case 5:
      out += "<ParamValue_Date value=\"20";
      Padded(out, 10 + rng.Below(20), 2);
      out += "-";
      Padded(out, 1 + rng.Below(12), 2);
      out += "-";
      Padded(out, 1 + rng.Below(28), 2);
      out += "\"/>\n";
      break;
    case 6:
      // The tens digits are fixed and only the units are drawn, which gives months 01 to 09, days
      // 10 to 18, hours 10 to 18 and minutes 30 to 38, so no invalid date arises.
      out += "<ParamValue_DateTime value=\"2023-0";
      Number(out, 1 + rng.Below(9));
      out += "-1";
      Number(out, rng.Below(9));
      out += "T1";
      Number(out, rng.Below(9));
      out += ":3";
      Number(out, rng.Below(9));
      out += ":0";
      Number(out, rng.Below(9));
      out += "\"/>\n";
      break;
    case 7:
      out += "<ParamValue_XYPair value=\"";
      Number(out, rng.Below(600));
      out += " ";
      Number(out, rng.Below(800));
      out += ".5\"/>\n";
      break;
    case 8:
      // The byte count 3 and the base64 form of the bytes 01 02 03.
      out += "<ParamValue_Binary value=\"3 AQID\"/>\n";
      break;
    default:
      out += "<ParamValue_URI value=\"file:///profiles/press";
      Number(out, rng.Below(30));
      out += ".icc\"/>\n";
  }
}

// One description with three long sections: the parameters, their fields (a group per
// block of parameters) and their validation.
inline std::string Fluid(size_t size) {
  Rng rng(24);
  std::string data, ui, validation;
  unsigned param = 0;
  // The 400 stands for the text around the three sections. Adding it on the left avoids an
  // unsigned subtraction that would wrap for small sizes; with 400 or less the sections stay
  // empty.
  while (data.size() + ui.size() + validation.size() + 400 < size) {
    const unsigned first = param;
    // Each block has 8 to 15 parameters numbered from first, and all three sections use the same
    // range, so fields and constraints refer to parameters that exist.
    const unsigned count = 8 + rng.Below(8);
    for (unsigned i = 0; i < count; ++i) {
      data += "      <ParamTuple ParamName=\"P";
      Padded(data, first + i, 5);
      data += "\">\n";
      if (rng.OneIn(8)) {
        data += "        <ParamValueList Sorted=\"false\">\n";
        for (uint32_t n = 1 + rng.Below(4); n > 0; --n) FluidValue(rng, data, "          ");
        data += "        </ParamValueList>\n";
      } else {
        FluidValue(rng, data, "        ");
      }
      data += "      </ParamTuple>\n";
    }
    ui += "    <UIGroup Key=\"G";
    Number(ui, first);
    ui += "\" PresentationType=\"TABVIEW\">\n";
    for (unsigned i = 0; i < count; ++i) {
      ui += "      <UIField Key=\"K";
      Padded(ui, first + i, 5);
      ui += "\" ParamName=\"P";
      Padded(ui, first + i, 5);
      ui += "\" EditLevel=\"";
      Number(ui, rng.Below(10));
      ui += "\">\n        <UILayout Column=\"";
      // Lays the fields out in rows of three: i = 7 lands in column 1 of row 2.
      Number(ui, i % 3);
      ui += "\" Row=\"";
      Number(ui, i / 3);
      ui += "\" Label=\"LEFT\" Align=\"LEFT\" Fill=\"HORIZONTAL\" Anchor=\"WEST\"/>\n";
      if (rng.OneIn(3))
        ui += "        <UnitList CurrentUnit=\"mm\" ValueUnit=\"point\">\n"
              "          <Unit UnitName=\"mm\" Precision=\"1\"/>\n"
              "          <Unit UnitName=\"inch\" Precision=\"3\"/>\n"
              "        </UnitList>\n";
      ui += "        <UITranslation Translation=\"Parameter ";
      Number(ui, first + i);
      ui += "\" TranslationID=\"";
      Number(ui, 1000 + first + i);
      ui += "\"/>\n      </UIField>\n";
    }
    ui += "    </UIGroup>\n";
    // Every second parameter of the block gets a constraint. Both forms below keep Min below or
    // equal to Max: at most 0 against at least 0, and 0.25 against at least 0.75.
    for (unsigned i = 0; i < count; i += 2) {
      validation += "    <ValidationConstraint ParamName=\"P";
      Padded(validation, first + i, 5);
      validation += "\" DefaultIndex=\"";
      Number(validation, rng.Below(4));
      validation += "\">\n";
      if (rng.OneIn(2)) {
        validation += "      <ParamValidation_Integer Min=\"-";
        Number(validation, rng.Below(100));
        validation += "\" Max=\"";
        Number(validation, rng.Below(10000));
        validation += "\"/>\n";
      } else {
        validation += "      <ParamValidation_Real Min=\"0.25\" Max=\"";
        Number(validation, rng.Below(500));
        validation += ".75\"/>\n";
      }
      validation += "    </ValidationConstraint>\n";
    }
    // Moves on past the whole block, so parameter names and group keys do not repeat.
    param += count;
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<FLUIDDescription xmlns=\"file:///Fluid.xsd\">\n"
         "  <Version Major=\"3\" Minor=\"1\"/>\n"
         "  <FLUIDUIDescription>\n" + ui + "  </FLUIDUIDescription>\n"
         "  <FLUIDDataDescription Locked=\"false\">\n    <ParamTupleList>\n" + data +
         "    </ParamTupleList>\n  </FLUIDDataDescription>\n"
         "  <FLUIDValidationDescription>\n" + validation + "  </FLUIDValidationDescription>\n"
         "</FLUIDDescription>\n";
}

}  // namespace detail

inline std::string Deflate(std::string_view bytes, int level) {
  // compressBound gives the most that compress2 can need. n goes in as the capacity and comes back
  // as the size used, to which the buffer is then cut.
  uLongf n = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(n, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &n,
                reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                level) != Z_OK)
    return std::string();
  out.resize(n);
  return out;
}

// The document of `kind` whose XML text is about `size` bytes: XML text, or for the random
// tree compressed binary XML.
inline std::string Generate(Kind kind, size_t size) {
  // The binary header is built with length 15 because its last byte is zero and would otherwise be
  // lost. If Deflate fails and returns an empty string, the result is that header alone.
  switch (kind) {
    case Kind::kJobTicket: return detail::JobTicket(size);
    case Kind::kRandom:
      return std::string("TARNXMLBINZIP\x02\x00", 15) + Deflate(detail::RandomRecords(size), 5);
    case Kind::kFluid: return detail::Fluid(size);
  }
  return std::string();
}

}  // namespace codec_docs
