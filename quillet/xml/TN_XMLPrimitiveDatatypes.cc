/*
 * Converts typed XML attribute values between their in-memory form, UTF-16 text and the binary
 * value stream. A value type takes text or a TNPSBinDataReader through its two assignment
 * operators, and WriteXML and WriteBinary send it back out. Most text assignments narrow the text
 * to bytes and then move one cursor through it with the small helpers at the top, so each read
 * starts where the last one stopped. Where the stream may hold text in place of the native value,
 * the reader assignment hands that text to the text assignment, and the same limits and failures
 * apply. Null text is read as empty text throughout.
 */
#include "xml/TN_XMLPrimitiveDatatypes.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "psio/TNPSBinDataReader.h"
#include "psio/TNPSBinDataWriter.h"
#include "runtime/Calendar.h"
#include "runtime/TNKException.h"
#include "runtime/TNKTracer.h"
#include "xml/TN_Base64.h"
#include "xml/TN_NumberText.h"
#include "xml/TN_XMLOutput.h"

namespace {

// The low five bits of a value's first byte give its kind; XMLPD_RealList chooses its reading path
// by them. A byte 0x33 masked with 0x1F gives 0x13, which is 19, a Unicode string.
constexpr uint8_t kKindMask = 0x1F;
constexpr uint8_t kKindArray = 0;
constexpr uint8_t kKindUnicodeString = 19;

// Work limits in UTF-16 units: a longer text is refused before anything is copied.
constexpr size_t kBooleanLimit = 31;
// A real takes every text the writer makes of one (the largest values run to 310).
constexpr size_t kRealLimit = kDoubleTextSize - 1;
constexpr size_t kShortLimit = 63;    // Integer, Date, DateTime, Time
// Matrix, Rect, XYPair: room for each number in the writer's longest form and its blank, as
// for a single Real (127 characters refused what the writer makes of large values).
constexpr size_t VectorLimit(size_t numbers) { return numbers * kDoubleTextSize; }

// The null test has to come first, because char_traits would read through the pointer.
size_t Length(const char16_t* text) { return text ? std::char_traits<char16_t>::length(text) : 0; }

// Each unit narrowed to its low byte; no transcoding.
std::string Narrow(std::u16string_view text) {
  // The narrowing loses information: U+0130 becomes the byte 0x30, the digit '0', and U+0100
  // becomes a 0 byte, which ends the text for every helper that works on c_str().
  std::string bytes(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<char>(text[i] & 0xFF);
  return bytes;
}

// The text's length, or an out-of-bounds TNK::Exception when it is longer than `limit`.
size_t LengthWithin(const char16_t* text, size_t limit, const char* typeName) {
  // The limit is inclusive: with kShortLimit, 63 units pass and 64 throw. The type name is widened
  // byte by byte into the message, so it has to be ASCII.
  size_t n = Length(text);
  if (n > limit) {
    std::u16string message = u"TypeCheckError ";
    for (const char* c = typeName; *c; ++c) message += static_cast<char16_t>(*c);
    message += u"::operator=(const XMLCh* svalue) out of bounds";
    throw TNK::Exception(message, 0);
  }
  return n;
}

// The narrowed text, or the exception of LengthWithin.
std::string NarrowWithin(const char16_t* text, size_t limit, const char* typeName) {
  const size_t n = LengthWithin(text, limit, typeName);
  return Narrow(std::u16string_view(text ? text : u"", n));
}

// Narrower than IsSpace: ParseVector's leading skip stops at a line break, while XMLPD_RealList
// skips one anywhere between numbers.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// One number read where the previous one ended.
double Number(const char*& p) {
  // Starting `end` at p keeps the cursor defined even if the parser does not set it.
  const char* end = p;
  double v = TNK::ParseDouble(p, &end);
  p = end;
  return v;
}

// Integers are the number truncated toward zero.
int64_t WholeNumber(const char*& p) {
  // The test is written as a negation so that NaN fails it too; casting NaN or a number outside
  // the int64_t range would be undefined. The cursor has already moved past the number when 0 is
  // returned, so the caller's next field still lines up.
  double v = Number(p);
  if (!(v > -9.2e18 && v < 9.2e18)) return 0;
  return static_cast<int64_t>(v);
}

// Accepts any one character as a separator but stays on the terminator, so a text that ends early
// never moves the cursor out of the buffer.
void SkipOne(const char*& p) {
  if (*p != '\0') ++p;
}

// Skips leading blanks and "[" in any mix, then reads `n` numbers separated by blanks.
void ParseVector(const std::string& text, double* values, int n) {
  // The cursor points into `text`. Callers pass a temporary string, which lives until the call
  // returns, so nothing may keep p longer than that.
  const char* p = text.c_str();
  while (IsBlank(*p) || *p == '[') ++p;
  // The blanks between numbers are not skipped here; TNK::ParseDouble has to pass over them.
  // Whatever follows the last number, such as a closing "]", is not looked at.
  for (int i = 0; i < n; ++i) values[i] = Number(p);
}

void WriteVector(TN_XMLTextOutput& out, const double* values, size_t n) {
  // The blank goes before every number but the first, so the list has none at either end.
  for (size_t i = 0; i < n; ++i) out.WriteDouble(values[i], i != 0);
}

// Exact comparison: NaN differs even from itself, 0.0 equals -0.0, and two empty ranges are equal.
bool ExactlyEqual(const double* a, const double* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// A negative length, as a failed formatting call may return, writes an empty text instead of
// becoming a huge size.
void WriteNumberText(TN_XMLTextOutput& out, const char* buffer, int length) {
  out.WriteRaw(std::string_view(buffer, length > 0 ? static_cast<size_t>(length) : 0));
}

// The optional zone "+HH:MM" / "-HH:MM" of the Time and DateTime texts, as seconds east of
// UTC in `east`; false when a required separator is missing.
bool ParseZone(const char*& p, std::optional<int64_t>& east, bool requireColon) {
  // A missing zone is a success that leaves `east` empty, which lets callers tell "no zone" from
  // "+00:00".
  if (*p != '+' && *p != '-') return true;
  // The sign is taken off before the hours are read because it applies to the minutes as well, and
  // "-00:30" would lose it if the hours were read as the number -0. For "-05:30" this gives 5 *
  // 3600 + 30 * 60 = 19800, so `east` is -19800.
  const bool plus = *p == '+';
  ++p;
  int64_t hours = WholeNumber(p);
  if (requireColon) {
    if (*p != ':') return false;
    ++p;
  } else {
    SkipOne(p);
  }
  int64_t minutes = WholeNumber(p);
  const int64_t z = hours * 3600 + minutes * 60;
  east = plus ? z : -z;
  return true;
}

// The instant of a wall time on a day at a fixed offset east of UTC. No summer-time rule
// of the local zone applies: the text's own offset already names the instant, in either
// season, and no wall time is skipped.
uint32_t InstantAtOffset(uint32_t day, int64_t hour, int64_t minute, int64_t second,
                         int64_t east) {
  // A zone with offset 0 makes DateToSeconds count the wall time as if it were UTC; the text's own
  // offset is taken off afterwards.
  static const TNK::TimezoneSimple utc({}, 0, "UTC", "");
  const uint32_t wall =
      TNK::DateToSeconds(day, static_cast<uint32_t>(hour), static_cast<uint32_t>(minute),
                         static_cast<uint32_t>(second), utc);
  // Unsigned arithmetic makes both signs work modulo 2^32: 12:00 at +02:00 subtracts 7200 and
  // gives 10:00 UTC, while an offset of -18000 wraps and so adds 18000.
  return wall - static_cast<uint32_t>(east);
}

// A seconds value, or a text that the stream held, parsed as the type's own text.
template <class T>
T& ReadSecondsOrText(T& v, TNPSBinDataReader& in) {
  uint32_t seconds = static_cast<uint32_t>(v.value);
  std::u16string text;
  // An empty `text` afterwards means that the stream held seconds. Otherwise the text goes through
  // T's own text assignment, so its length limit applies and, for XMLPD_DateTime, a malformed text
  // leaves the value as it was.
  in.GetDateTime(seconds, text);
  if (text.empty())
    v.value = static_cast<int32_t>(seconds);
  else
    v = text.c_str();
  return v;
}

}  // namespace

// ---- Binary ----------------------------------------------------------------------------

XMLPD_Binary& XMLPD_Binary::operator=(const char16_t* text) {
  // Two forms are accepted: a decimal count, a space and Base64 text, as WriteXML makes them, or
  // anything else, which is stored as its narrowed bytes.
  std::string bytes = Narrow(std::u16string_view(text ? text : u"", Length(text)));
  const size_t blank = bytes.find(' ');
  bool counted = blank != std::string::npos;
  // Everything before the first space has to be a digit. "12a QUJD" fails at the "a" and is kept
  // as plain bytes.
  for (size_t i = 0; counted && i < blank; ++i) counted = bytes[i] >= '0' && bytes[i] <= '9';
  if (!counted) {
    value = std::move(bytes);
    return *this;
  }
  // The declared count, saturated; a claim beyond what the Base64 text can carry is
  // capped there, so a hostile count allocates nothing.
  const char* p = bytes.c_str();
  while (IsSpace(*p)) ++p;
  // Counting stops as soon as the claim exceeds the text's own length, so the multiplication by 10
  // cannot overflow however many digits follow.
  uint64_t declared = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    declared = declared * 10 + static_cast<uint64_t>(*p - '0');
    if (declared > bytes.size()) break;
  }
  const size_t capacity =
      TN_Base64Decoder::MaxDecodedSize(bytes.data() + blank, bytes.size() - blank);
  // The result's size is the smaller of the declared count and the capacity, and bytes the decoder
  // does not write stay zero. "3 QUJD" declares 3 and decodes to "ABC".
  std::string decoded(declared < capacity ? static_cast<size_t>(declared) : capacity, '\0');
  TN_Base64Decoder decoder(bytes.data(), bytes.size(), blank,
                           reinterpret_cast<uint8_t*>(decoded.data()), decoded.size());
  // The new bytes are built apart from `value` and moved in last, so the old value stays intact
  // while the text is being decoded.
  decoder.Decode();
  value = std::move(decoded);
  return *this;
}

XMLPD_Binary& XMLPD_Binary::operator=(TNPSBinDataReader& in) {
  in.GetBinaryString(value);
  return *this;
}

void XMLPD_Binary::WriteXML(TN_XMLTextOutput& out) const {
  out.WriteBinaryValue(reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

void XMLPD_Binary::WriteBinary(TNPSBinDataWriter& out) const {
  out.WriteBinaryString(value.data(), value.size());
}

// ---- Boolean ---------------------------------------------------------------------------

bool XMLPD_Boolean::Parse(const char16_t* text) {
  // The match is exact and case-sensitive: "True", "1" and " true" all end in the exception, as
  // does an empty or null text.
  std::u16string_view t(text ? text : u"", Length(text));
  if (t.size() <= kBooleanLimit) {
    if (t == u"true") return true;
    if (t == u"false") return false;
  }
  TNK::TraceSite(TNK::TRACE_WARNING, __LINE__, __FILE__, [&](std::ostream& out) {
    out << "XMLPD_Boolean::Parse() incorrect value: " << Narrow(t);
  });
  // What is thrown is a plain int, so a handler for TNK::Exception does not catch it.
  throw 0;
}

XMLPD_Boolean& XMLPD_Boolean::operator=(const char16_t* text) {
  // Parse throws before the assignment, so a bad text leaves the old value in place.
  value = Parse(text);
  return *this;
}

XMLPD_Boolean& XMLPD_Boolean::operator=(TNPSBinDataReader& in) {
  in.GetBoolean(value);
  return *this;
}

void XMLPD_Boolean::WriteXML(TN_XMLTextOutput& out) const {
  out.WriteRaw(value ? "true" : "false");
}

void XMLPD_Boolean::WriteBinary(TNPSBinDataWriter& out) const { out.WriteBoolean(value); }

// ---- CString ---------------------------------------------------------------------------

XMLPD_CString& XMLPD_CString::operator=(const char16_t* text) {
  // Only the low byte of each unit survives, so U+20AC is stored as 0xAC. There is no length
  // limit.
  value = Narrow(std::u16string_view(text ? text : u"", Length(text)));
  return *this;
}

XMLPD_CString& XMLPD_CString::operator=(TNPSBinDataReader& in) {
  in.GetASCIIString(value);
  return *this;
}

void XMLPD_CString::WriteXML(TN_XMLTextOutput& out) const {
  out.WriteEscaped(std::string_view(value));
}

void XMLPD_CString::WriteBinary(TNPSBinDataWriter& out) const {
  out.WriteASCIIString(value.data(), value.size());
}

// ---- Date ------------------------------------------------------------------------------

XMLPD_Date& XMLPD_Date::operator=(const char16_t* text) {
  const std::string t = NarrowWithin(text, kShortLimit, "XMLPD_Date");
  const char* p = t.c_str();
  // Year, month and day, with any single character between them. Without SkipOne the "-" of
  // "2024-05-17" would be read as the sign of the month, giving -5.
  const int64_t year = WholeNumber(p);
  SkipOne(p);
  const int64_t month = WholeNumber(p);
  SkipOne(p);
  const int64_t day = WholeNumber(p);
  // The day goes first in this call, the reverse of the text's order. No range is checked here: a
  // negative field arrives as a very large unsigned number, and DateFromYMD decides what becomes
  // of it.
  value = TNK::DateFromYMD(static_cast<uint32_t>(day), static_cast<uint32_t>(month),
                           static_cast<uint32_t>(year));
  return *this;
}

XMLPD_Date& XMLPD_Date::operator=(TNPSBinDataReader& in) {
  int32_t day = static_cast<int32_t>(value);
  std::u16string text;
  // The same split as in ReadSecondsOrText, for a day number: an empty text means that the number
  // was read, any other text is parsed as a Date text.
  in.GetDate(day, text);
  if (text.empty())
    value = static_cast<uint32_t>(day);
  else
    *this = text.c_str();
  return *this;
}

void XMLPD_Date::WriteXML(TN_XMLTextOutput& out) const {
  char buffer[64];
  WriteNumberText(out, buffer, TNK::DateToText(buffer, sizeof buffer, value));
}

void XMLPD_Date::WriteBinary(TNPSBinDataWriter& out) const {
  out.WriteDate(static_cast<int32_t>(value));
}

// ---- DateTime --------------------------------------------------------------------------

XMLPD_DateTime& XMLPD_DateTime::operator=(const char16_t* text) {
  const std::string t = NarrowWithin(text, kShortLimit, "XMLPD_DateTime");
  const char* p = t.c_str();
  int64_t field[6];
  // The character required after each field; the '\0' entry marks the seconds as the last one.
  // Separators are strict here, unlike in Date and Time: "2024-05-17 08:30:00" fails at the
  // missing 'T' and returns with the old value kept and no exception.
  static constexpr char kAfter[6] = {'-', '-', 'T', ':', ':', '\0'};
  for (int i = 0; i < 6; ++i) {
    field[i] = WholeNumber(p);
    if (kAfter[i] == '\0') break;
    if (*p != kAfter[i]) return *this;
    ++p;
  }
  std::optional<int64_t> east;
  // A zone without its colon also leaves the old value. "2024-05-17T08:30:00+02:00" passes with
  // `east` at 7200 and stands for 06:30:00 UTC.
  if (!ParseZone(p, east, true)) return *this;
  const uint32_t day =
      TNK::DateFromYMD(static_cast<uint32_t>(field[2]), static_cast<uint32_t>(field[1]),
                       static_cast<uint32_t>(field[0]));
  // An impossible date is no time at all, not an instant shifted by the zone. A text
  // without zone stands for UTC.
  value = day < TNK::kJdn19001231
              ? 0
              : static_cast<int32_t>(
                    InstantAtOffset(day, field[3], field[4], field[5], east.value_or(0)));
  return *this;
}

XMLPD_DateTime& XMLPD_DateTime::operator=(TNPSBinDataReader& in) {
  // A text in the stream follows the strict rules of the text assignment above, including its
  // silent return.
  return ReadSecondsOrText(*this, in);
}

void XMLPD_DateTime::WriteXML(TN_XMLTextOutput& out) const {
  // The signed field carries an unsigned count of seconds, so instants past 2^31 - 1 are held as
  // negative numbers and this cast restores them.
  const uint32_t seconds = static_cast<uint32_t>(value);
  char buffer[64];
  // The date is the one in the local zone at that instant, which can differ from the UTC date.
  int n = TNK::DateToText(buffer, sizeof buffer,
                          TNK::DateFromSeconds(seconds, TNK::TimezoneSimple::Instance()));
  if (n < 0) n = 0;
  // The 'T' replaces the terminator after the date. It is added only while a byte remains behind
  // it, so that TimeToText still gets a buffer of at least one byte.
  if (static_cast<size_t>(n) < sizeof buffer - 1) buffer[n++] = 'T';
  int m = TNK::TimeToText(buffer + n, sizeof buffer - static_cast<size_t>(n), seconds);
  WriteNumberText(out, buffer, n + (m > 0 ? m : 0));
}

void XMLPD_DateTime::WriteBinary(TNPSBinDataWriter& out) const {
  out.WriteDateTime(static_cast<uint32_t>(value));
}

// ---- Integer ---------------------------------------------------------------------------

XMLPD_Integer& XMLPD_Integer::operator=(const char16_t* text) {
  // Read in place as its narrowed text: each unit by its low byte, a 0 byte ending it.
  const size_t n = LengthWithin(text, kShortLimit, "XMLPD_Integer");
  size_t i = 0;
  // Positions at or past n read as '\0', which ends every loop below and keeps a null `text` from
  // being read, since n is then 0.
  const auto at = [&](size_t k) { return k < n ? static_cast<char>(text[k] & 0xFF) : '\0'; };
  while (IsSpace(at(i))) ++i;
  bool negative = false;
  // At most one sign is taken. In "+-5" the "-" is then no digit, so the result is 0, as for any
  // text without digits.
  if (at(i) == '+' || at(i) == '-') negative = at(i++) == '-';
  // Digits stop being added once the magnitude exceeds 2^32. It therefore stays below about
  // 4.3e10, far from overflow, yet is already beyond the int32_t range, so the ignored digits
  // cannot change the clamped result. "-99999999999" stops at 9999999999 and becomes -2147483648.
  int64_t magnitude = 0;
  for (; at(i) >= '0' && at(i) <= '9'; ++i)
    if (magnitude <= int64_t{1} << 32) magnitude = magnitude * 10 + (at(i) - '0');
  const int64_t v = negative ? -magnitude : magnitude;
  value = static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
  return *this;
}

XMLPD_Integer& XMLPD_Integer::operator=(TNPSBinDataReader& in) {
  in.GetSignedLong(value);
  return *this;
}

void XMLPD_Integer::WriteXML(TN_XMLTextOutput& out) const {
  // The longest value, "-2147483648", takes 11 characters, so to_chars cannot run out of room. It
  // writes no terminator, which is why the length comes from the returned end.
  char buffer[16];
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.WriteRaw(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

void XMLPD_Integer::WriteBinary(TNPSBinDataWriter& out) const { out.WriteSignedLong(value); }

// ---- Matrix ----------------------------------------------------------------------------

XMLPD_Matrix& XMLPD_Matrix::operator=(const char16_t* text) {
  // The numbers go straight into `value`, but only after the length check has passed, so an
  // overlong text throws with the old matrix unchanged.
  ParseVector(NarrowWithin(text, VectorLimit(6), "XMLPD_Matrix"), value.m.data(), 6);
  return *this;
}

XMLPD_Matrix& XMLPD_Matrix::operator=(TNPSBinDataReader& in) {
  in.GetDoubleArray1(value.m.data(), 6);
  return *this;
}

void XMLPD_Matrix::WriteXML(TN_XMLTextOutput& out) const { WriteVector(out, value.m.data(), 6); }

void XMLPD_Matrix::WriteBinary(TNPSBinDataWriter& out) const {
  out.WriteDoubleArray(value.m.data(), 6);
}

// ---- NMTOKEN ---------------------------------------------------------------------------

XMLPD_NMTOKEN& XMLPD_NMTOKEN::operator=(const char16_t* text) {
  value = AtomFromWide(std::u16string_view(text ? text : u"", Length(text)));
  return *this;
}

XMLPD_NMTOKEN& XMLPD_NMTOKEN::operator=(TNPSBinDataReader& in) {
  in.GetAtom(value, TNPSAtomMgr::Instance());
  return *this;
}

// A default for every implementation of the interface, which may override it. One byte outside the
// range, such as a tab, sends the whole token through the UTF-16 form; an empty token counts as
// plain.
void TN_XMLTextOutput::WriteEscapedToken(TNPSAtom token) {
  const std::string& bytes = token.Text();
  bool plain = true;
  for (char c : bytes)
    plain = plain && static_cast<unsigned char>(c) >= 0x1F && static_cast<unsigned char>(c) <= 0x7F;
  if (plain)
    WriteEscaped(std::string_view(bytes));
  else
    WriteEscaped(std::u16string_view(AtomToWide(token)));
}

void XMLPD_NMTOKEN::WriteXML(TN_XMLTextOutput& out) const { out.WriteEscapedToken(value); }

void XMLPD_NMTOKEN::WriteBinary(TNPSBinDataWriter& out) const { out.WriteAtom(value); }

// ---- Real ------------------------------------------------------------------------------

XMLPD_Real& XMLPD_Real::operator=(const char16_t* text) {
  const std::string t = NarrowWithin(text, kRealLimit, "XMLPD_Real");
  TextToDouble(t.c_str(), value, nullptr);
  return *this;
}

XMLPD_Real& XMLPD_Real::operator=(TNPSBinDataReader& in) {
  in.GetDouble(value);
  return *this;
}

void XMLPD_Real::WriteXML(TN_XMLTextOutput& out) const { out.WriteDouble(value, false); }

void XMLPD_Real::WriteBinary(TNPSBinDataWriter& out) const { out.WriteDouble(value); }

bool XMLPD_Real::SameValue(const XMLPD_Real& o, const double* tolerance) const {
  // The comparison is strict: a difference equal to the tolerance counts as different, and a
  // tolerance of 0 makes even equal numbers differ. NaN never matches, nor do two equal
  // infinities, whose difference is NaN.
  return std::fabs(value - o.value) < (tolerance ? *tolerance : kDefaultTolerance);
}

// ---- RealList --------------------------------------------------------------------------

XMLPD_RealList& XMLPD_RealList::operator=(const char16_t* text) {
  // No length limit applies, since a list may hold any number of values. Empty or blank text gives
  // an empty list.
  const std::string t = Narrow(std::u16string_view(text ? text : u"", Length(text)));
  std::vector<double> numbers;
  const char* p = t.c_str();
  for (;;) {
    while (IsSpace(*p)) ++p;
    if (*p == '\0') break;
    // A text that is not a number ends the list; the numbers before it stay.
    double v;
    // On success p has to move past the number, as the loop's progress depends on it. "1 2 x 4"
    // gives the list 1, 2.
    if (!TextToDouble(p, v, &p)) break;
    numbers.push_back(v);
  }
  value = std::move(numbers);
  return *this;
}

XMLPD_RealList& XMLPD_RealList::operator=(TNPSBinDataReader& in) {
  // The byte is only peeked at, so that the chosen getter still finds the value's start.
  const uint8_t kind = in.PeekUChar() & kKindMask;
  if (kind == kKindArray) {
    // The vector overload lets the stream set the length; Matrix, Rect and XYPair use
    // GetDoubleArray1 with a fixed count instead.
    in.GetDoubleArray2(value);
  } else if (kind == kKindUnicodeString) {
    std::u16string text;
    in.GetUnicodeString(text);
    *this = text.c_str();
  } else {
    TNK::TraceSite(TNK::TRACE_WARNING, __LINE__, __FILE__, [](std::ostream& out) {
      out << "XMLPD_RealList::operator=(TN_XMLBinParser& parser); TypeCheck";
    });
    throw TNK::Exception(u"TypeCheckError XMLPD_RealList::operator=(TN_XMLBinParser& parser)", 0);
  }
  return *this;
}

void XMLPD_RealList::WriteXML(TN_XMLTextOutput& out) const {
  WriteVector(out, value.data(), value.size());
}

void XMLPD_RealList::WriteBinary(TNPSBinDataWriter& out) const {
  out.WriteDoubleArray(value.data(), value.size());
}

bool XMLPD_RealList::SameValue(const XMLPD_RealList& o, const double*) const {
  // The tolerance is ignored: lists have to match exactly, unlike single Reals. Comparing sizes
  // first keeps ExactlyEqual within both arrays.
  return o.value.size() == value.size() && ExactlyEqual(value.data(), o.value.data(), value.size());
}

// ---- Rect ------------------------------------------------------------------------------

XMLPD_Rect& XMLPD_Rect::operator=(const char16_t* text) {
  ParseVector(NarrowWithin(text, VectorLimit(4), "XMLPD_Rect"), value.v.data(), 4);
  return *this;
}

XMLPD_Rect& XMLPD_Rect::operator=(TNPSBinDataReader& in) {
  in.GetDoubleArray1(value.v.data(), 4);
  return *this;
}

void XMLPD_Rect::WriteXML(TN_XMLTextOutput& out) const { WriteVector(out, value.v.data(), 4); }

void XMLPD_Rect::WriteBinary(TNPSBinDataWriter& out) const {
  out.WriteDoubleArray(value.v.data(), 4);
}

// A rectangle equal to the default one counts as not set, even when a text or the stream supplied
// exactly those numbers.
bool XMLPD_Rect::IsSet() const { return !(value == TNPSRect()); }

// ---- Time ------------------------------------------------------------------------------

XMLPD_Time& XMLPD_Time::operator=(const char16_t* text) {
  const std::string t = NarrowWithin(text, kShortLimit, "XMLPD_Time");
  const char* p = t.c_str();
  // Separators are as loose as in Date: any one character may stand between the fields.
  const int64_t hour = WholeNumber(p);
  SkipOne(p);
  const int64_t minute = WholeNumber(p);
  SkipOne(p);
  const int64_t second = WholeNumber(p);
  std::optional<int64_t> east;
  // The result can be ignored because ParseZone fails only when the colon is required.
  // "08:30:00-05:00" sets `east` to -18000 and becomes 13:30 UTC; without the zone it is 08:30
  // local time.
  ParseZone(p, east, false);
  // Today's date either way; without zone the time of day is local time.
  const uint32_t seconds =
      east ? InstantAtOffset(TNK::Today(), hour, minute, second, *east)
           : TNK::SecondsFromTimeOfDay(static_cast<uint32_t>(hour), static_cast<uint32_t>(minute),
                                       static_cast<uint32_t>(second),
                                       TNK::TimezoneSimple::Instance());
  value = static_cast<int32_t>(seconds);
  return *this;
}

XMLPD_Time& XMLPD_Time::operator=(TNPSBinDataReader& in) { return ReadSecondsOrText(*this, in); }

void XMLPD_Time::WriteXML(TN_XMLTextOutput& out) const {
  char buffer[64];
  WriteNumberText(out, buffer,
                  TNK::TimeToText(buffer, sizeof buffer, static_cast<uint32_t>(value)));
}

void XMLPD_Time::WriteBinary(TNPSBinDataWriter& out) const {
  // A Time already includes a date, so it uses the same seconds record as DateTime and both are
  // read back by ReadSecondsOrText.
  out.WriteDateTime(static_cast<uint32_t>(value));
}

// ---- URI -------------------------------------------------------------------------------

XMLPD_URI& XMLPD_URI::operator=(const char16_t* text) {
  value = TN_URL::Parse(text ? text : u"");
  return *this;
}

XMLPD_URI& XMLPD_URI::operator=(TNPSBinDataReader& in) {
  std::u16string text;
  in.GetUnicodeString(text);
  // Stream text goes through the same parser as attribute text, so both sources give the same URL
  // for the same characters.
  value = TN_URL::Parse(text.c_str());
  return *this;
}

void XMLPD_URI::WriteXML(TN_XMLTextOutput& out) const {
  out.WriteEscaped(std::u16string_view(value.ToString()));
}

void XMLPD_URI::WriteBinary(TNPSBinDataWriter& out) const {
  // The named string keeps data() and size() on one object that lives through the write.
  const std::u16string text = value.ToString();
  out.WriteUnicodeString(text.data(), text.size());
}

// Presence depends on the parsed URL's scheme kind and not, as for Rect, on a comparison with a
// default value.
bool XMLPD_URI::IsSet() const { return value.SchemeKind() != 5; }

// ---- WString ---------------------------------------------------------------------------

XMLPD_WString& XMLPD_WString::operator=(const char16_t* text) {
  // Units are kept whole, with neither narrowing nor a length limit.
  value.assign(text ? text : u"");
  return *this;
}

XMLPD_WString& XMLPD_WString::operator=(TNPSBinDataReader& in) {
  in.GetUnicodeString(value);
  return *this;
}

void XMLPD_WString::WriteXML(TN_XMLTextOutput& out) const {
  out.WriteEscaped(std::u16string_view(value));
}

void XMLPD_WString::WriteBinary(TNPSBinDataWriter& out) const {
  out.WriteUnicodeString(value.data(), value.size());
}

// ---- XYPair ----------------------------------------------------------------------------

XMLPD_XYPair& XMLPD_XYPair::operator=(const char16_t* text) {
  // x and y are separate members, so the numbers pass through an array here and in the other
  // conversions of this type.
  double v[2];
  ParseVector(NarrowWithin(text, VectorLimit(2), "XMLPD_XYPair"), v, 2);
  value.x = v[0];
  value.y = v[1];
  return *this;
}

XMLPD_XYPair& XMLPD_XYPair::operator=(TNPSBinDataReader& in) {
  // Filling the array with the present values means that an element the reader leaves alone keeps
  // its old number.
  double v[2] = {value.x, value.y};
  in.GetDoubleArray1(v, 2);
  value.x = v[0];
  value.y = v[1];
  return *this;
}

void XMLPD_XYPair::WriteXML(TN_XMLTextOutput& out) const {
  const double v[2] = {value.x, value.y};
  WriteVector(out, v, 2);
}

void XMLPD_XYPair::WriteBinary(TNPSBinDataWriter& out) const {
  const double v[2] = {value.x, value.y};
  out.WriteDoubleArray(v, 2);
}

// Takes the full UTF-16 text without narrowing it and uses the same process-wide manager as the
// stream assignment of XMLPD_NMTOKEN, so atoms from either source can be compared.
TNPSAtom AtomFromWide(std::u16string_view text) { return TNPSAtomMgr::Instance().FromString(text); }
