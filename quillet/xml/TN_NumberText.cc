#include "xml/TN_NumberText.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/Calendar.h"

namespace {

constexpr int kMaxPrecision = 39;

int Finish(char* buffer, const std::string& text) {
  size_t n = text.size() < kDoubleTextSize - 1 ? text.size() : kDoubleTextSize - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

// Adds one to the last digit of `text`, carrying leftwards over the point; `from` is the
// index of the first digit (after any sign).
void RoundUp(std::string& text, size_t from) {
  for (size_t i = text.size(); i-- > from;) {
    if (text[i] == '.') continue;
    if (text[i] != '9') {
      ++text[i];
      return;
    }
    text[i] = '0';
  }
  text.insert(text.begin() + static_cast<std::ptrdiff_t>(from), '1');
}

// Writes the integer digits of I >= 0 ending just before `end`; returns their first. Below
// 2^32 the quotient I/10 in floating point is within 2^-21 of a multiple of 0.1, so the
// floating loop's whole part and digit are the integer quotient and remainder.
char* IntegerDigitsBefore(char* end, double integer) {
  char* p = end;
  if (integer < 4294967296.0) {
    auto n = static_cast<uint32_t>(integer);
    do {
      *--p = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    return p;
  }
  while (integer != 0) {
    double whole;
    double rest = std::modf(integer / 10, &whole);
    int digit = static_cast<int>(std::floor((rest + 0.01) * 10));
    *--p = static_cast<char>('0' + (digit > 9 ? 9 : digit));
    integer = whole;
  }
  return p;
}

// The fixed text, built in place: room before the integer digits takes the sign and a
// carry out of the leading digit.
int Fixed(char* buffer, double value, int precision) {
  // Integer digits of the largest double, a point and the fraction, with two spare.
  constexpr int kIntegerRoom = 312;
  char work[kIntegerRoom + 1 + kMaxPrecision + 1];
  const bool negative = value < 0;
  double integer;
  double fraction = std::modf(std::fabs(value), &integer);
  char* const point = work + kIntegerRoom;
  char* first = IntegerDigitsBefore(point, integer);
  char* last = point;
  bool sign = negative;
  if (fraction != 0) {
    *last++ = '.';
    int trailingZeros = 0;
    for (int i = 0; i < precision; ++i) {
      // In [0, 10]: the cast truncates as modf would, and the subtraction is exact.
      fraction *= 10;
      const int digit = static_cast<int>(fraction);
      fraction -= digit;
      *last++ = static_cast<char>('0' + digit);
      trailingZeros = digit == 0 ? trailingZeros + 1 : 0;
      if (fraction == 0) break;
    }
    if (fraction != 0) {
      if (std::floor(fraction * 10) > 4) {
        char* c = last;
        while (c-- > first) {
          if (*c == '.') continue;
          if (*c != '9') {
            ++*c;
            break;
          }
          *c = '0';
        }
        if (c < first) *--first = '1';
      } else if (sign) {
        bool zero = true;
        for (const char* c = first; c < last && zero; ++c) zero = *c == '0' || *c == '.';
        if (zero) sign = false;
      }
    }
    if (last[-1] == '0') last -= trailingZeros;
  }
  if (sign) *--first = '-';
  size_t n = static_cast<size_t>(last - first);
  if (n > kDoubleTextSize - 1) n = kDoubleTextSize - 1;
  std::memcpy(buffer, first, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

std::string Exponent(double value, int precision, char letter) {
  std::string sign = value < 0 ? "-" : "";
  double m = std::fabs(value);
  int exponent = 0;
  if (m != 0) {
    exponent = static_cast<int>(std::floor(std::log10(m)));
    m /= std::pow(10.0, exponent);
    if (m >= 10) {
      m /= 10;
      ++exponent;
    } else if (m < 1) {
      m *= 10;
      --exponent;
    }
  }
  double lead;
  double fraction = std::modf(m, &lead);
  std::string digits(1, static_cast<char>('0' + static_cast<int>(lead)));
  digits += '.';
  for (int i = 0; i < precision; ++i) {
    fraction *= 10;
    double digit;
    fraction = std::modf(fraction, &digit);
    digits += static_cast<char>('0' + static_cast<int>(digit));
  }
  if (std::floor(fraction * 10) > 4) {
    RoundUp(digits, 0);
    if (digits[1] != '.') {  // 9.99... became 10.00...
      digits.erase(digits.size() - 1);
      std::swap(digits[1], digits[2]);
      ++exponent;
    }
  }
  std::string e = std::to_string(exponent < 0 ? -exponent : exponent);
  if (e.size() < 2) e.insert(e.begin(), '0');
  return sign + digits + letter + (exponent < 0 ? '-' : '+') + e;
}

}  // namespace

int DoubleToText(char* buffer, double value, char mode, int precision) {
  if (std::isnan(value)) return Finish(buffer, "NaN");
  if (std::isinf(value)) return Finish(buffer, value < 0 ? "-Infinity" : "Infinity");
  int p = precision <= 0 ? 6 : precision > kMaxPrecision ? kMaxPrecision : precision;
  switch (mode) {
    case 'e':
    case 'E':
      return Finish(buffer, Exponent(value, p, mode));
    case 'g':
    case 'G': {
      int exponent = value == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(value))));
      if (exponent < -4 || exponent >= p)
        return Finish(buffer, Exponent(value, p - 1 > 0 ? p - 1 : 1, mode == 'g' ? 'e' : 'E'));
      return Fixed(buffer, value, p);
    }
    default:
      return Fixed(buffer, value, p);
  }
}

std::string DoubleToText(double value, char mode, int precision) {
  char buffer[kDoubleTextSize];
  int n = DoubleToText(buffer, value, mode, precision);
  return std::string(buffer, static_cast<size_t>(n));
}

namespace {

// Beyond this the fixed writer's integer digits drift from the exact ones.
constexpr double kExactDigitsLimit = 9007199254740992.0;  // 2^53
// The drift seen is under 16 steps of the last bit; the search allows a few more.
constexpr int kDriftSteps = 20;
// The fixed writer's text of a large value: 17 significant digits, then zeros only.
constexpr int kWrittenDigits = 17;

bool LooksWritten(std::string_view text) {
  size_t i = text.empty() || text[0] != '-' ? 0 : 1;
  while (i < text.size() && text[i] == '0') ++i;
  for (int significant = 0; i < text.size(); ++i, ++significant) {
    if (text[i] < '0' || text[i] > '9') return false;
    if (significant >= kWrittenDigits && text[i] != '0') return false;
  }
  return true;
}

// The double that the fixed writer writes as `written`, searched outward from `start` in
// steps of the last bit; `start` itself when none within the drift.
double WrittenAs(std::string_view written, double start) {
  const double up = std::numeric_limits<double>::infinity();
  double above = start, below = start;
  for (int step = 0; step <= kDriftSteps; ++step) {
    for (double candidate : {above, below}) {
      if (std::isfinite(candidate) && DoubleToText(candidate) == written) return candidate;
    }
    above = std::nextafter(above, up);
    below = std::nextafter(below, -up);
  }
  return start;
}

}  // namespace

bool TextToDouble(const char* text, double& value, const char** end) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  const char* number = p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  for (std::string_view word : {std::string_view("NaN"), std::string_view("Infinity")}) {
    if (std::strncmp(p, word.data(), word.size()) != 0) continue;
    const double special = word[0] == 'N' ? std::numeric_limits<double>::quiet_NaN()
                                          : std::numeric_limits<double>::infinity();
    value = negative ? -special : special;
    if (end) *end = p + word.size();
    return true;
  }
  // The syntax, and the value where the exact reading is out of range (0 or infinity).
  const char* stop = nullptr;
  value = TNK::ParseDouble(text, &stop);
  if (end) *end = stop;
  bool digits = false;
  for (const char* c = p; c < stop && !digits; ++c) digits = *c >= '0' && *c <= '9';
  if (!digits) return false;
  double magnitude = 0;
  const auto read = std::from_chars(p, stop, magnitude);
  const bool beyond = read.ec == std::errc::result_out_of_range;
  // Underflow keeps ParseDouble's 0.
  if ((read.ec != std::errc() && !beyond) || (beyond && !(std::fabs(value) > 1))) return true;
  const double exact = beyond ? std::numeric_limits<double>::max() : magnitude;
  const double start = negative ? -exact : exact;
  if (exact < kExactDigitsLimit) {
    value = start;
    return true;
  }
  const std::string_view written(number, static_cast<size_t>(stop - number));
  if (!LooksWritten(written)) {
    if (!beyond) value = start;
    return true;
  }
  const double found = WrittenAs(written, start);
  // A text beyond the range that no double is written as stays infinite.
  if (!beyond || DoubleToText(found) == written) value = found;
  return true;
}
