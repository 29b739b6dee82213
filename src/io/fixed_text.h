// Fixed-point text of float values exactly as printf's "%*.*f" prints them, without printf's
// general machinery: result files and dumps hold millions of such values.
#ifndef HARMEX_IO_FIXED_TEXT_H
#define HARMEX_IO_FIXED_TEXT_H

#include <cstdio>
#include <string>

/// Appends to text what printf("%*.*f", width, decimals, (double)value) writes, for decimals
/// 0 to 6 and widths up to 16, followed by the character after (none when after is 0).
void appendFixed(std::string& text, float value, int decimals, int width = 0, char after = 0);

/// Writes values[0 .. n - 1] to f as one line, each as appendFixed formats it and followed by a
/// space, then a newline.
void writeFixedLine(std::FILE* f, const float* values, int n, int decimals, int width = 0);

/// The float that strtof reads back from what appendFixed writes for value with decimals 0 to
/// 6, bit for bit, computed without text.
float fixedRoundTrip(float value, int decimals);

#endif
