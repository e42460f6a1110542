/*
 * Turns a ProoflineAccount XML element into the service's Account structure and sends it, and
 * fetches the accounts for the debug log. The data takes two steps: AccountValue() builds a native
 * dictionary that holds enums by name, and MakeAccount() copies that dictionary into the CORBA
 * structure. UpdateAccount() has the dictionary verified against the type code in between, so the
 * two functions must agree on key names and kinds of value. A missing required attribute or an
 * unusable value ends in a ValueError before anything is sent.
 */
#include "server_interface/ZynIDL/WrapProoflineService.h"

#include <limits>
#include <string>

#include "server_interface/ZynIDL/Utils.h"
#include "server_interface/ZynIDL/WrapCoreServer.h"

namespace ZynIDL::WrapProoflineService {

namespace {

// Key under which a native value carries the repository id of its IDL type: AccountValue() sets it
// on the account, UTF() on each nested text.
constexpr char kRepoId[] = "_NP_RepositoryId";

// Cuts after the last colon, so "pl:Administrator" gives "Administrator" and a name without a
// prefix stays whole.
std::string LocalName(const zyn::Element& e) {
  const std::string t = e.type();
  const size_t colon = t.rfind(':');
  return colon == std::string::npos ? t : t.substr(colon + 1);
}

zyn::Element Child(const zyn::Element& e, const char* name) {
  for (const zyn::Element& k : e.elems())
    if (LocalName(k) == name) return k;
  throw zyn::ValueError(std::string("ProoflineAccount without ") + name);
}

// Just the exact text "true" counts: an absent attribute, "True" and "1" read as false.
bool Bool(const zyn::Element& e, const char* key) { return e.getAttribute_None(key).value_or("") == "true"; }

// For required attributes: an absent one raises, an empty one passes as an empty string.
std::string Text(const zyn::Element& e, const char* key) {
  const auto v = e.getAttribute_None(key);
  if (!v) throw zyn::ValueError(std::string("ProoflineAccount without ") + key);
  return *v;
}

zyn::Value UTF(const std::string& text) {
  zyn::Dict d;
  d.set(zyn::Value(kRepoId), zyn::Value(Utility::_tc_DictionaryValue->id()));
  d.set(zyn::Value("utf_strVal"), zyn::Value(text));
  return zyn::Value(std::move(d));
}

// Goes from the XML spelling to the enumerator and on to its name in the type code: "High" finds
// PL::eHigh, whose number is the index given to member_name(). Enum() makes the way back.
template <class T>
std::string Pick(const std::map<std::string, T>& table, const std::string& value, CORBA::TypeCode_ptr tc) {
  const auto it = table.find(value);
  if (it == table.end()) throw zyn::ValueError("ProoflineAccount: unknown value " + value);
  return tc->member_name(static_cast<CORBA::ULong>(it->second));
}

// The range is checked on 64 bits, so the narrowing casts in MakeAccount() lose nothing: a
// JPGCompression of 40000 is refused because a Short ends at 32767.
std::int64_t Whole(const zyn::Element& e, const char* key, std::int64_t lo, std::int64_t hi) {
  const std::string text = Text(e, key);
  std::int64_t v = 0;
  size_t used = 0;
  try {
    v = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // stoll() stops at the first character it cannot use, so "85%" leaves used at 2 of 3 and is
  // refused. Empty text throws and leaves used at 0.
  if (used == 0 || used != text.size()) throw zyn::ValueError(std::string("ProoflineAccount: ") + key + " is not a whole number");
  if (v < lo || v > hi) throw zyn::ValueError(std::string("ProoflineAccount: ") + key + " out of range");
  return v;
}

template <class T>
T Enum(const zyn::Value& name, CORBA::TypeCode_ptr tc) {
  for (CORBA::ULong i = 0; i < tc->member_count(); ++i)
    if (name.asText() == tc->member_name(i)) return static_cast<T>(i);
  throw zyn::ValueError("not an enumerator: " + name.asText());
}

}  // namespace

const std::map<std::string, PL::PDFImageRes>& PDFImageResolutionMap() {
  static const std::map<std::string, PL::PDFImageRes> m = {{"High", PL::eHigh}, {"Low", PL::eLow}, {"Both", PL::eBoth}};
  return m;
}
const std::map<std::string, PL::Compression>& PDFImageCompressionMap() {
  static const std::map<std::string, PL::Compression> m = {
      {"ZIP", PL::eZIP}, {"JPEG", PL::eJPEG}, {"JPEG2000", PL::eJPEG2000}};
  return m;
}
const std::map<std::string, PL::ColorSpace>& PDFImageColorSpaceMap() {
  static const std::map<std::string, PL::ColorSpace> m = {{"RGB", PL::eRGB}, {"CMYK_deviceN", PL::eCMYK_deviceN}};
  return m;
}

// Attributes read with utf() and the RasterDataProfile may be absent and become empty text, while
// those read with Text() or Whole() must be there. A missing Administrator, PDFGeneration or
// Privileges child stops the conversion before any member is set.
zyn::Value AccountValue(const zyn::Element& account) {
  if (LocalName(account) != "ProoflineAccount") throw zyn::ValueError("not a ProoflineAccount: " + account.type());
  const zyn::Element admin = Child(account, "Administrator");
  const zyn::Element pdf = Child(account, "PDFGeneration");
  const zyn::Element privileges = Child(account, "Privileges");
  const auto utf = [&admin](const char* key) { return UTF(admin.getAttribute_None(key).value_or("")); };
  zyn::Dict d;
  const auto set = [&d](const char* key, zyn::Value v) { d.set(zyn::Value(key), std::move(v)); };
  set(kRepoId, zyn::Value(PL::_tc_Account->id()));
  set("ID", zyn::Value(Text(account, "Id")));
  set("customerCompanyName", utf("CustomerCompanyName"));
  set("userFirstName", utf("UserFirstName"));
  set("userLastName", utf("UserLastName"));
  set("userEmail", zyn::Value(Text(admin, "UserEmail")));
  set("userCompanyName", utf("UserCompanyName"));
  set("userInfo", utf("UserInfo"));
  set("accountEnabled", zyn::Value(Bool(account, "Enabled")));
  set("language", zyn::Value(Text(admin, "Language")));
  set("PDFImageResolution",
      zyn::Value(Pick(PDFImageResolutionMap(), Text(pdf, "PDFImageResolution"), PL::_tc_PDFImageRes)));
  set("rasterDataResolution", zyn::Value(Whole(pdf, "RasterDataResolution", std::numeric_limits<CORBA::Long>::min(),
                                               std::numeric_limits<CORBA::Long>::max())));
  set("rasterDataProfile", UTF(pdf.getAttribute_None("RasterDataProfile").value_or("")));
  set("allowDownloadResultPDF", zyn::Value(Bool(pdf, "AllowDownloadResultPDF")));
  set("PDFImageCompression",
      zyn::Value(Pick(PDFImageCompressionMap(), Text(pdf, "PDFImageCompression"), PL::_tc_Compression)));
  set("PDFImageColorSpace",
      zyn::Value(Pick(PDFImageColorSpaceMap(), Text(pdf, "PDFImageColorSpace"), PL::_tc_ColorSpace)));
  set("jpgCompression", zyn::Value(Whole(pdf, "JPGCompression", std::numeric_limits<CORBA::Short>::min(),
                                         std::numeric_limits<CORBA::Short>::max())));
  set("allowPreflight", zyn::Value(Bool(privileges, "AllowPreflight")));
  set("accountType", zyn::Value("eUnknown"));
  set("companyContacts", zyn::Value(zyn::List{}));
  set("printerContacts", zyn::Value(zyn::List{}));
  set("companyDetails", zyn::Value(zyn::List{}));
  return zyn::Value(std::move(d));
}

// Expects the dictionary shape of AccountValue(), enums as enumerator names included. The contact
// and company lists are not read and stay as a new Account has them.
PL::Account MakeAccount(const zyn::Value& v) {
  const zyn::Dict& d = v.asDict();
  const auto at = [&d](const char* key) -> const zyn::Value& { return d.at(zyn::Value(key)); };
  const auto utf = [&](const char* key) { return Utils::idlUtilityUTFString(at(key).asDict().at(zyn::Value("utf_strVal"))); };
  PL::Account a;
  a.ID = at("ID").asText().c_str();
  a.customerCompanyName = utf("customerCompanyName");
  a.userFirstName = utf("userFirstName");
  a.userLastName = utf("userLastName");
  a.userEmail = at("userEmail").asText().c_str();
  a.userCompanyName = utf("userCompanyName");
  a.userInfo = utf("userInfo");
  a.accountEnabled = at("accountEnabled").asBool();
  a.language = at("language").asText().c_str();
  a.PDFImageResolution = Enum<PL::PDFImageRes>(at("PDFImageResolution"), PL::_tc_PDFImageRes);
  a.rasterDataResolution = static_cast<CORBA::Long>(at("rasterDataResolution").asInt());
  a.rasterDataProfile = utf("rasterDataProfile");
  a.allowDownloadResultPDF = at("allowDownloadResultPDF").asBool();
  a.PDFImageCompression = Enum<PL::Compression>(at("PDFImageCompression"), PL::_tc_Compression);
  a.PDFImageColorSpace = Enum<PL::ColorSpace>(at("PDFImageColorSpace"), PL::_tc_ColorSpace);
  a.jpgCompression = static_cast<CORBA::Short>(at("jpgCompression").asInt());
  a.allowPreflight = at("allowPreflight").asBool();
  a.accountType = Enum<PL::AccountType>(at("accountType"), PL::_tc_AccountType);
  return a;
}

// A core without a logger gets a fresh one here, so the methods can log without a null check. The
// reference is duplicated because the _var member releases its own when destroyed, and the caller
// keeps the one it passed.
Wrapper::Wrapper(WrapCoreServer::Wrapper& core, Services::ProoflineService_ptr ref)
    : _logger(core.logger() ? core.logger() : std::make_shared<zyn::Logger>()),
      _sid(core.sid()),
      _ref(Services::ProoflineService::_duplicate(ref)) {}

void Wrapper::UpdateAccount(const zyn::Element& account) {
  const zyn::Value value = AccountValue(account);
  if (const auto lifetime = account.getElement("Lifetime"))
    _logger->debug("ExpirationDate " + lifetime->getAttribute_None("ExpirationDate").value_or("None") + " (not sent)");
  // Checked before MakeAccount(), so a dictionary that does not fit the IDL type stops here and no
  // call is made.
  if (!Utils::orbVerifyClass(value, PL::_tc_Account)) throw zyn::ValueError("ProoflineAccount: not an Account");
  PL::Account_var answer = _ref->UpdateAccount(_sid, MakeAccount(value));
  _logger->debug(std::string("UpdateAccount ") + answer->ID.in() + " " + answer->userEmail.in());
}

void Wrapper::GetAccounts() {
  Utility::SnapshotRequest s;
  s.deliverValues = true;
  s.keySelection._d(Utility::needAll);
  s.filter = WrapCoreServer::FilterOr({WrapCoreServer::Cmr(Utility::cmr_CREATED), WrapCoreServer::Cmr(Utility::cmr_MODIFIED),
                                       WrapCoreServer::Cmr(Utility::cmr_REMOVED)});
  s.maxItems = -1;
  Utility::SubscribeRequest request;
  request.snapshotRequest(s);
  // The _var owns the returned sequence and frees it at the end of the method; in() merely lends
  // it to the parser.
  Utility::seqEventPackets_var packets = _ref->GetAccountsSnapshot(_sid, request);
  for (const Utils::NativeDict& item : Utils::ParseSnapShotPackets(packets.in())) {
    _logger->debug("Account" + Utils::LoggedEntries(item));
  }
}

}  // namespace ZynIDL::WrapProoflineService
