// The fifteen value types that hold every attribute value and element text: their type
// names, unset marks, text parsing (with work limits in UTF-16 units), text and binary
// forms and equality.
//
// Each value is assigned from XML text (operator= of a zero-terminated UTF-16 text) or
// from the next typed value of a value stream (operator= of a TNPSBinDataReader, which
// TN_XMLBinParser is). Failures: text beyond a type's limit throws TNK::Exception code 0
// and leaves the value unchanged; a Boolean text other than "true"/"false" throws the
// integer 0; stream reads raise their TNPSException.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "psio/TNPSGeom.h"
#include "psio/TNPSKeyMgr.h"
#include "xml/TN_URL.h"

class TN_XMLTextOutput;
class TNPSBinDataReader;
class TNPSBinDataWriter;

class XMLPD_Base {
 public:
  // The virtual operations in slot order.
  virtual TNPSAtom GetTypeName() const = 0;
  virtual void WriteXML(TN_XMLTextOutput& out) const = 0;
  // Exactly one typed value.
  virtual void WriteBinary(TNPSBinDataWriter& out) const = 0;
  // False only for the type's unset value.
  virtual bool IsSet() const = 0;
  // Same type name and equal value; reals within 1e-4.
  virtual bool IsEqual(const XMLPD_Base& other) const { return IsEqual(other, nullptr); }
  // As above; only XMLPD_Real uses the tolerance (null: 1e-4).
  virtual bool IsEqual(const XMLPD_Base& other, const double* tolerance) const = 0;
  virtual ~XMLPD_Base() = default;

  // Uniform access for generic code (the schema engine's attribute tables).
  virtual void ReadText(const char16_t* text) = 0;
  virtual void ReadBinary(TNPSBinDataReader& in) = 0;
  // Copies `other` when it has the same type name; false (nothing changed) otherwise.
  virtual bool Assign(const XMLPD_Base& other) = 0;
  virtual std::unique_ptr<XMLPD_Base> Clone() const = 0;

  bool SameType(const XMLPD_Base& other) const {
    return GetTypeName().Id() == other.GetTypeName().Id();
  }
};

// The uniform operations of a concrete type T with its kTypeName, operator=(text),
// operator=(reader) and SameValue(other of T, tolerance).
template <class T>
class XMLPD_Typed : public XMLPD_Base {
 public:
  // The type's name atom, interned once per process.
  static TNPSAtom TypeName() {
    static const TNPSAtom atom = TNPSAtomMgr::Instance().FromString(
        T::kTypeName, std::char_traits<char>::length(T::kTypeName));
    return atom;
  }
  TNPSAtom GetTypeName() const override { return TypeName(); }
  bool IsEqual(const XMLPD_Base& other, const double* tolerance) const override {
    return SameType(other) &&
           static_cast<const T&>(*this).SameValue(static_cast<const T&>(other), tolerance);
  }
  using XMLPD_Base::IsEqual;
  void ReadText(const char16_t* text) override { static_cast<T&>(*this) = text; }
  void ReadBinary(TNPSBinDataReader& in) override { static_cast<T&>(*this) = in; }
  bool Assign(const XMLPD_Base& other) override {
    if (!SameType(other)) return false;
    static_cast<T&>(*this) = static_cast<const T&>(other);
    return true;
  }
  std::unique_ptr<XMLPD_Base> Clone() const override {
    return std::make_unique<T>(static_cast<const T&>(*this));
  }
};

class XMLPD_Binary : public XMLPD_Typed<XMLPD_Binary> {
 public:
  static constexpr const char* kTypeName = "Binary";
  XMLPD_Binary() = default;
  explicit XMLPD_Binary(std::string bytes) : value(std::move(bytes)) {}
  // "n Base64": n bytes (capped by what the Base64 text can yield) decoded from the text
  // after the first blank; any other text: its narrowed units.
  XMLPD_Binary& operator=(const char16_t* text);
  XMLPD_Binary& operator=(TNPSBinDataReader& in);
  XMLPD_Binary& operator=(const XMLPD_Binary&) = default;
  XMLPD_Binary(const XMLPD_Binary&) = default;
  void WriteXML(TN_XMLTextOutput& out) const override;
  void WriteBinary(TNPSBinDataWriter& out) const override;
  bool IsSet() const override { return !value.empty(); }
  bool SameValue(const XMLPD_Binary& o, const double*) const { return value == o.value; }

  std::string value;
};

class XMLPD_Boolean : public XMLPD_Typed<XMLPD_Boolean> {
 public:
  static constexpr const char* kTypeName = "Boolean";
  XMLPD_Boolean() = default;
  explicit XMLPD_Boolean(bool v) : value(v) {}
  explicit XMLPD_Boolean(const char16_t* text) : value(Parse(text)) {}
  XMLPD_Boolean(const XMLPD_Boolean&) = default;
  XMLPD_Boolean& operator=(const XMLPD_Boolean&) = default;
  // Exactly "true" or "false"; anything else throws the integer 0.
  static bool Parse(const char16_t* text);
  XMLPD_Boolean& operator=(const char16_t* text);
  XMLPD_Boolean& operator=(TNPSBinDataReader& in);
  void WriteXML(TN_XMLTextOutput& out) const override;
  void WriteBinary(TNPSBinDataWriter& out) const override;
  bool IsSet() const override { return true; }
  bool SameValue(const XMLPD_Boolean& o, const double*) const { return value == o.value; }

  bool value = false;
};

class XMLPD_CString : public XMLPD_Typed<XMLPD_CString> {
 public:
  static constexpr const char* kTypeName = "CString";
  XMLPD_CString() = default;
  explicit XMLPD_CString(std::string bytes) : value(std::move(bytes)) {}
  XMLPD_CString(const XMLPD_CString&) = default;
  XMLPD_CString& operator=(const XMLPD_CString&) = default;
  XMLPD_CString& operator=(const char16_t* text);
  XMLPD_CString& operator=(TNPSBinDataReader& in);
  void WriteXML(TN_XMLTextOutput& out) const override;
  void WriteBinary(TNPSBinDataWriter& out) const override;
  bool IsSet() const override { return !value.empty(); }
  bool SameValue(const XMLPD_CString& o, const double*) const { return value == o.value; }
  bool operator==(const char* text) const { return value == std::string_view(text); }
  bool operator==(const XMLPD_CString& other) const { return value == other.value; }
  bool operator!=(const XMLPD_CString& other) const { return value != other.value; }

  std::string value;
};

class XMLPD_Date : public XMLPD_Typed<XMLPD_Date> {
 public:
  static constexpr const char* kTypeName = "Date";
  XMLPD_Date() = default;
  explicit XMLPD_Date(uint32_t jdn) : value(jdn) {}
  XMLPD_Date(const XMLPD_Date&) = default;
  XMLPD_Date& operator=(const XMLPD_Date&) = default;
  // YYYY-MM-DD (separators not examined); an impossible date gives 0.
  XMLPD_Date& operator=(const char16_t* text);
  XMLPD_Date& operator=(TNPSBinDataReader& in);
  void WriteXML(TN_XMLTextOutput& out) const override;
  void WriteBinary(TNPSBinDataWriter& out) const override;
  bool IsSet() const override { return value != 0; }
  bool SameValue(const XMLPD_Date& o, const double*) const { return value == o.value; }

  uint32_t value = 0;  // Julian day number
};

class XMLPD_DateTime : public XMLPD_Typed<XMLPD_DateTime> {
 public:
  static constexpr const char* kTypeName = "DateTime";
  XMLPD_DateTime() = default;
  explicit XMLPD_DateTime(int32_t seconds) : value(seconds) {}
  XMLPD_DateTime(const XMLPD_DateTime&) = default;
  XMLPD_DateTime& operator=(const XMLPD_DateTime&) = default;
  // YYYY-MM-DDTHH:MM:SS[+HH:MM|-HH:MM]; without a zone the text stands for UTC. A missing
  // separator leaves the value unchanged.
  XMLPD_DateTime& operator=(const char16_t* text);
  XMLPD_DateTime& operator=(TNPSBinDataReader& in);
  void WriteXML(TN_XMLTextOutput& out) const override;
  void WriteBinary(TNPSBinDataWriter& out) const override;
  bool IsSet() const override { return value != 0; }
  bool SameValue(const XMLPD_DateTime& o, const double*) const { return value == o.value; }

  int32_t value = 0;  // seconds since 1901-01-01 00:00 UTC
};

class XMLPD_Integer : public XMLPD_Typed<XMLPD_Integer> {
 public:
  static constexpr const char* kTypeName = "Integer";
  XMLPD_Integer() = default;
  explicit XMLPD_Integer(int32_t v) : value(v) {}
  explicit XMLPD_Integer(const char16_t* text) { *this = text; }
  XMLPD_Integer(const XMLPD_Integer&) = default;
  XMLPD_Integer& operator=(const XMLPD_Integer&) = default;
  // Decimal, clamped to the 32-bit range; no digits give 0.
  XMLPD_Integer& operator=(const char16_t* text);
  XMLPD_Integer& operator=(TNPSBinDataReader& in);
  void WriteXML(TN_XMLTextOutput& out) const override;
  void WriteBinary(TNPSBinDataWriter& out) const override;
  bool IsSet() const override { return true; }
  bool SameValue(const XMLPD_Integer& o, const double*) const { return value == o.value; }

  int32_t value = 0;
};

class XMLPD_Matrix : public XMLPD_Typed<XMLPD_Matrix> {
 public:
  static constexpr const char* kTypeName = "Matrix";
  XMLPD_Matrix() = default;
  XMLPD_Matrix(const XMLPD_Matrix&) = default;
  XMLPD_Matrix& operator=(const XMLPD_Matrix&) = default;
  // Leading blanks and "[" skipped, then six numbers separated by blanks or TABs.
  XMLPD_Matrix& operator=(const char16_t* text);
  XMLPD_Matrix& operator=(TNPSBinDataReader& in);
  void WriteXML(TN_XMLTextOutput& out) const override;
  void WriteBinary(TNPSBinDataWriter& out) const override;
  bool IsSet() const override { return true; }
  bool SameValue(const XMLPD_Matrix& o, const double*) const { return value == o.value; }

  TNPSMatrix value;  // a, b, c, d, e, f; the identity by default
};

class XMLPD_NMTOKEN : public XMLPD_Typed<XMLPD_NMTOKEN> {
 public:
  static constexpr const char* kTypeName = "NMTOKEN";
  XMLPD_NMTOKEN() = default;
  explicit XMLPD_NMTOKEN(TNPSAtom atom) : value(atom) {}
  XMLPD_NMTOKEN(const XMLPD_NMTOKEN&) = default;
  XMLPD_NMTOKEN& operator=(const XMLPD_NMTOKEN&) = default;
  // Interns the text.
  XMLPD_NMTOKEN& operator=(const char16_t* text);
  XMLPD_NMTOKEN& operator=(TNPSBinDataReader& in);
  void WriteXML(TN_XMLTextOutput& out) const override;
  void WriteBinary(TNPSBinDataWriter& out) const override;
  bool IsSet() const override { return !value.IsEmpty(); }
  bool SameValue(const XMLPD_NMTOKEN& o, const double*) const { return value.Id() == o.value.Id(); }
  bool operator==(const XMLPD_NMTOKEN& other) const { return value.Id() == other.value.Id(); }

  TNPSAtom value;
};

class XMLPD_Real : public XMLPD_Typed<XMLPD_Real> {
 public:
  static constexpr const char* kTypeName = "Real";
  static constexpr double kDefaultTolerance = 0.0001;
  XMLPD_Real() = default;
  explicit XMLPD_Real(double v) : value(v) {}
  explicit XMLPD_Real(const char16_t* text) { *this = text; }
  XMLPD_Real(const XMLPD_Real&) = default;
  XMLPD_Real& operator=(const XMLPD_Real&) = default;
  // One number (TextToDouble: every text the writer makes of a real, NaN and the
  // infinities included, reads back as that text); trailing text ignored.
  XMLPD_Real& operator=(const char16_t* text);
  XMLPD_Real& operator=(TNPSBinDataReader& in);
  void WriteXML(TN_XMLTextOutput& out) const override;
  void WriteBinary(TNPSBinDataWriter& out) const override;
  bool IsSet() const override { return true; }
  // |a - b| < tolerance (strict, so NaN equals nothing).
  bool SameValue(const XMLPD_Real& o, const double* tolerance) const;

  double value = 0;
};

class XMLPD_RealList : public XMLPD_Typed<XMLPD_RealList> {
 public:
  static constexpr const char* kTypeName = "RealList";
  XMLPD_RealList() = default;
  explicit XMLPD_RealList(std::vector<double> v) : value(std::move(v)) {}
  XMLPD_RealList(const XMLPD_RealList&) = default;
  XMLPD_RealList& operator=(const XMLPD_RealList&) = default;
  // Numbers (as XMLPD_Real reads one) separated by white space; reading stops (keeping
  // what was read) at the first text that is not a number.
  XMLPD_RealList& operator=(const char16_t* text);
  // A value array, or a Unicode string parsed as text.
  XMLPD_RealList& operator=(TNPSBinDataReader& in);
  void WriteXML(TN_XMLTextOutput& out) const override;
  void WriteBinary(TNPSBinDataWriter& out) const override;
  bool IsSet() const override { return !value.empty(); }
  bool SameValue(const XMLPD_RealList& o, const double*) const;

  std::vector<double> value;
};

class XMLPD_Rect : public XMLPD_Typed<XMLPD_Rect> {
 public:
  static constexpr const char* kTypeName = "Rect";
  XMLPD_Rect() = default;
  XMLPD_Rect(const XMLPD_Rect&) = default;
  XMLPD_Rect& operator=(const XMLPD_Rect&) = default;
  XMLPD_Rect& operator=(const char16_t* text);  // as XMLPD_Matrix, four numbers
  XMLPD_Rect& operator=(TNPSBinDataReader& in);
  void WriteXML(TN_XMLTextOutput& out) const override;
  void WriteBinary(TNPSBinDataWriter& out) const override;
  bool IsSet() const override;
  bool SameValue(const XMLPD_Rect& o, const double*) const { return value == o.value; }

  TNPSRect value;  // all four -1 (the default) means unset
};

class XMLPD_Time : public XMLPD_Typed<XMLPD_Time> {
 public:
  static constexpr const char* kTypeName = "Time";
  XMLPD_Time() = default;
  explicit XMLPD_Time(int32_t seconds) : value(seconds) {}
  XMLPD_Time(const XMLPD_Time&) = default;
  XMLPD_Time& operator=(const XMLPD_Time&) = default;
  // HH:MM:SS[+HH:MM|-HH:MM], placed on today's date; without a zone it is local time.
  XMLPD_Time& operator=(const char16_t* text);
  XMLPD_Time& operator=(TNPSBinDataReader& in);
  void WriteXML(TN_XMLTextOutput& out) const override;
  void WriteBinary(TNPSBinDataWriter& out) const override;
  bool IsSet() const override { return value != 0; }
  bool SameValue(const XMLPD_Time& o, const double*) const { return value == o.value; }

  int32_t value = 0;  // seconds since 1901-01-01 00:00 UTC
};

class XMLPD_URI : public XMLPD_Typed<XMLPD_URI> {
 public:
  static constexpr const char* kTypeName = "URI";
  XMLPD_URI() = default;
  explicit XMLPD_URI(TN_URL url) : value(std::move(url)) {}
  XMLPD_URI(const XMLPD_URI&) = default;
  XMLPD_URI& operator=(const XMLPD_URI&) = default;
  XMLPD_URI& operator=(const char16_t* text);  // parsed as a URL without base
  XMLPD_URI& operator=(TNPSBinDataReader& in);
  void WriteXML(TN_XMLTextOutput& out) const override;
  void WriteBinary(TNPSBinDataWriter& out) const override;
  // Set when the scheme is one of file, http, https, ftp, cid.
  bool IsSet() const override;
  bool SameValue(const XMLPD_URI& o, const double*) const { return value == o.value; }
  bool operator==(const XMLPD_URI& other) const { return value == other.value; }

  TN_URL value;
};

class XMLPD_WString : public XMLPD_Typed<XMLPD_WString> {
 public:
  static constexpr const char* kTypeName = "WString";
  XMLPD_WString() = default;
  explicit XMLPD_WString(std::u16string text) : value(std::move(text)) {}
  XMLPD_WString(const XMLPD_WString&) = default;
  XMLPD_WString(XMLPD_WString&&) = default;
  XMLPD_WString& operator=(const XMLPD_WString&) = default;
  XMLPD_WString& operator=(XMLPD_WString&&) = default;
  XMLPD_WString& operator=(const char16_t* text);
  XMLPD_WString& operator=(TNPSBinDataReader& in);
  void WriteXML(TN_XMLTextOutput& out) const override;
  void WriteBinary(TNPSBinDataWriter& out) const override;
  bool IsSet() const override { return !value.empty(); }
  bool SameValue(const XMLPD_WString& o, const double*) const { return value == o.value; }
  bool operator==(const char16_t* text) const { return value == std::u16string_view(text); }
  bool operator==(const XMLPD_WString& other) const { return value == other.value; }
  bool operator!=(const XMLPD_WString& other) const { return value != other.value; }

  std::u16string value;
};

// x, y; both -1 (the default) means unset.
struct TNPSXYPair {
  virtual ~TNPSXYPair() = default;
  double x = -1;
  double y = -1;
};

class XMLPD_XYPair : public XMLPD_Typed<XMLPD_XYPair> {
 public:
  static constexpr const char* kTypeName = "XYPair";
  XMLPD_XYPair() = default;
  XMLPD_XYPair(const XMLPD_XYPair&) = default;
  XMLPD_XYPair& operator=(const XMLPD_XYPair&) = default;
  XMLPD_XYPair& operator=(const char16_t* text);  // as XMLPD_Matrix, two numbers
  XMLPD_XYPair& operator=(TNPSBinDataReader& in);
  void WriteXML(TN_XMLTextOutput& out) const override;
  void WriteBinary(TNPSBinDataWriter& out) const override;
  bool IsSet() const override { return value.x != -1 || value.y != -1; }
  bool SameValue(const XMLPD_XYPair& o, const double*) const {
    return value.x == o.value.x && value.y == o.value.y;
  }

  TNPSXYPair value;
};

// Interns a wide text as an atom (UTF-8), as NMTOKEN values and names are.
TNPSAtom AtomFromWide(std::u16string_view text);
