// Locale-independent text of a double, by repeated division and digit carrying (not the
// C library's formatting), for every real number the XML writers put out; and the reading
// of such texts back.
#pragma once

#include <cstddef>
#include <string>

// Room a caller's buffer needs for any text DoubleToText writes, terminator included.
inline constexpr size_t kDoubleTextSize = 360;

// Writes the text of `value` into `buffer` (kDoubleTextSize chars) with a terminating zero
// and returns its length. Mode 'f': fixed notation, up to `precision` fraction digits
// (0 means 6, at most 39), trailing zeros of the fraction dropped but the point kept
// (2.0000001 gives "2."); 'e'/'E': one digit, the point, `precision` digits and a signed
// exponent of at least two digits; 'g'/'G': 'e' for exponents below -4 or from the
// precision on, else 'f'. NaN and the infinities give "NaN", "Infinity", "-Infinity".
int DoubleToText(char* buffer, double value, char mode = 'f', int precision = 6);

std::string DoubleToText(double value, char mode = 'f', int precision = 6);

// Reads a number in the syntax of TNK::ParseDouble (blanks and TABs, sign, digits, "."
// fraction, e/E exponent), and also "NaN", "Infinity" and "-Infinity", correctly rounded.
// A fixed text that DoubleToText wrote is read back to a value that it writes as the same
// text, at every magnitude (its digits of large values are not the exact ones, and its
// text of the largest values lies beyond the double range). `end` (may be null) receives
// where reading stopped; returns false (value 0) when the text starts with no number.
bool TextToDouble(const char* text, double& value, const char** end);
