#include "xml/TN_NumberText.h"

#include <charconv>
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

// Integer digits of I >= 0 by repeated division in floating point.
std::string IntegerDigits(double integer) {
  if (integer == 0) return "0";
  std::string digits;
  while (integer != 0) {
    double whole;
    double rest = std::modf(integer / 10, &whole);
    int digit = static_cast<int>(std::floor((rest + 0.01) * 10));
    digits.insert(digits.begin(), static_cast<char>('0' + (digit > 9 ? 9 : digit)));
    integer = whole;
  }
  return digits;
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

std::string Fixed(double value, int precision) {
  std::string sign = value < 0 ? "-" : "";
  double integer;
  double fraction = std::modf(std::fabs(value), &integer);
  std::string text = IntegerDigits(integer);
  if (fraction == 0) return sign + text;
  text += '.';
  int trailingZeros = 0;
  for (int i = 0; i < precision; ++i) {
    fraction *= 10;
    double digit;
    fraction = std::modf(fraction, &digit);
    text += static_cast<char>('0' + static_cast<int>(digit));
    trailingZeros = digit == 0 ? trailingZeros + 1 : 0;
    if (fraction == 0) break;
  }
  if (fraction != 0) {
    if (std::floor(fraction * 10) > 4) {
      RoundUp(text, 0);
    } else if (!sign.empty() && text.find_first_not_of("0.") == std::string::npos) {
      sign.clear();
    }
  }
  if (text.back() == '0') text.erase(text.size() - static_cast<size_t>(trailingZeros));
  return sign + text;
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
      return Finish(buffer, Fixed(value, p));
    }
    default:
      return Finish(buffer, Fixed(value, p));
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
