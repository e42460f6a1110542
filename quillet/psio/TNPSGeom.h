// Geometric value records of the XML value types. Compared exactly, member by member, so
// a NaN member makes a record unequal even to itself.
#pragma once

#include <array>

struct TNPSRect {
  // All four -1: unset.
  TNPSRect() : v{-1, -1, -1, -1} {}
  TNPSRect(double x1, double y1, double x2, double y2) : v{x1, y1, x2, y2} {}
  bool operator==(const TNPSRect& o) const {
    for (size_t i = 0; i < v.size(); ++i)
      if (!(v[i] == o.v[i])) return false;
    return true;
  }
  bool operator!=(const TNPSRect& o) const { return !(*this == o); }
  std::array<double, 4> v;
};

struct TNPSMatrix {
  // The identity {1, 0, 0, 1, 0, 0}.
  TNPSMatrix() : m{1, 0, 0, 1, 0, 0} {}
  TNPSMatrix(double a, double b, double c, double d, double tx, double ty) : m{a, b, c, d, tx, ty} {}
  bool operator==(const TNPSMatrix& o) const {
    for (size_t i = 0; i < m.size(); ++i)
      if (!(m[i] == o.m[i])) return false;
    return true;
  }
  bool operator!=(const TNPSMatrix& o) const { return !(*this == o); }
  std::array<double, 6> m;
};
