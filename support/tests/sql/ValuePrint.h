// Readable failure messages for values in the database tests.
#pragma once

#include <ostream>

#include "support/core/Value.h"

namespace zyn {
inline void PrintTo(const Value& v, std::ostream* os) { *os << v.repr(); }
inline void PrintTo(const DateTime& t, std::ostream* os) { *os << t.repr(); }
}  // namespace zyn
