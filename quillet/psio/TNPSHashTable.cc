/*
 * Supplies the sizes and the text hash that the hash tables build on. Slot counts come from one
 * ascending list of primes, and a text's hash depends on its length and bytes alone, not on the
 * machine's byte order.
 */
#include "psio/TNPSHashTable.h"

#include <algorithm>
#include <cmath>

namespace TNPSHash {

// Ascending; each entry roughly 8-10 percent above the one before from 409 on.
const uint32_t kPrimes[kPrimeCount] = {
    3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 73, 79, 83, 89, 97,
    103, 113, 127, 139, 151, 163, 179, 193, 211, 229, 251, 271, 293, 317, 347, 379, 409, 457,
    499, 547, 599, 659, 727, 797, 877, 967, 1061, 1171, 1279, 1409, 1543, 1697, 1861, 2053,
    2243, 2467, 2707, 2969, 3271, 3581, 3931, 4327, 4751, 5209, 5717, 6277, 6899, 7573, 8311,
    9127, 10037, 11003, 12097, 13259, 14561, 15991, 17569, 19289, 21169, 23251, 25523, 28027,
    30773, 33791, 37117, 40739, 44741, 49121, 53939, 59233, 65033, 71411, 78427, 86111, 94541,
    103811, 113989, 125183, 137443, 150919, 165719, 181967, 199807, 219407, 240913, 264553,
    290489, 318979, 350237, 384577, 422287, 463711, 509203, 559093, 613957, 674117, 740227,
    812807, 892513, 980027, 1076107, 1181633, 1297501, 1424723, 1564421, 1717829, 1886267,
    2071259, 2274329, 2497337, 2742217, 3011117, 3306371, 3630593, 3986581, 4385209, 4823729,
    5306099, 5836673, 6420307, 7062337, 7768567, 8545417, 9399937};

// For 1000 entries, 1270 slots are wanted and 1279 is the next prime; no entries give 3.
uint32_t SlotsFor(size_t entries) {
  double wanted = std::ceil(static_cast<double>(entries) * kSizingFactor);
  // Compared as doubles, because converting a value too large for uint32_t is undefined.
  if (wanted > static_cast<double>(kPrimes[kPrimeCount - 1])) return 0;
  const uint32_t* p =
      std::lower_bound(kPrimes, kPrimes + kPrimeCount, static_cast<uint32_t>(wanted));
  return p == kPrimes + kPrimeCount ? 0 : *p;
}

uint32_t TextHash(const void* bytes, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint32_t h = static_cast<uint32_t>(length);
  auto rotate = [](uint32_t v) { return (v << 5) | (v >> 27); };
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    uint32_t word = uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 |
                    uint32_t(p[i + 3]) << 24;
    h = rotate(h) ^ word;
  }
  if (i < length) {
    // One to three bytes are left, gathered with the first one highest, unlike the words above.
    // "ab" starts from 2, rotates to 0x40 and ends as 0x6122.
    uint32_t gathered = 0;
    // Bytes from 0x80 up are sign-extended and cover those gathered before: 0x41, 0xC3 give
    // 0xFFFFFFC3. Changing this changes hashes and so the slot order.
    for (; i < length; ++i)
      gathered = (gathered << 8) |
                 static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(p[i])));
    h = rotate(h) ^ gathered;
  }
  return h;
}

}  // namespace TNPSHash
