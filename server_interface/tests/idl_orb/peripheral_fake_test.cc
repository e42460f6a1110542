// The definitions beyond the core across two processes: the fake's job store, Proofline
// settings and mirror-progress servants, reached through the core's getComponent.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <zynidl/Framework.h>
#include <zynidl/Services.h>

#include "server_interface/fake/FakeServerProcess.h"
#include "server_interface/idl/SessionIdentity.h"
#include "server_interface/tests/idl_orb/TestOrb.h"

namespace {

using zyn_fake::FakeServerProcess;

Framework::SessionIdentification PeripheralSid() { return zyn_idl::MakeSessionIdentification("zyndiag"); }

class Peers : public ::testing::Test {
 protected:
  void Start(const std::string& name, const std::string& scenario) {
    fake_ = std::make_unique<FakeServerProcess>(ZYN_FAKE_SERVER, ZYN_TEST_OUTPUT_DIR, name, scenario);
    CORBA::Object_var obj = zyn_test::Orb()->string_to_object(fake_->ior().c_str());
    core_ = Framework::ZynaroCoreServer::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(core_));
  }

  // The fake's servant of that name, as the core hands out its reference.
  CORBA::Object_ptr Peer(const char* name) {
    Framework::ComponentInfo info;
    info.name = name;
    info.type = Framework::component_SERVICE;
    CORBA::String_var ior = core_->getComponent(PeripheralSid(), info);
    return zyn_test::Orb()->string_to_object(ior.in());
  }

  bool Recorded(const std::string& op, const std::string& servant) const {
    const std::string line = R"({"op":")" + op + R"(","servant":")" + servant + R"("})";
    const std::vector<std::string> lines = fake_->RecordLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::unique_ptr<FakeServerProcess> fake_;
  Framework::ZynaroCoreServer_var core_;
};

TEST_F(Peers, JobStoreNarrowsAndRefusesOwnAndInheritedOperations) {
  Start("jobstore", "{}");
  CORBA::Object_var obj = Peer("DefaultJobStoreServer");
  Framework::JobStore_var store = Framework::JobStore::_narrow(obj);
  ASSERT_FALSE(CORBA::is_nil(store));
  // The job store is also each of its bases.
  EXPECT_TRUE(store->_is_a("IDL:Services/ProoflineService:1.0"));
  EXPECT_TRUE(store->_is_a("IDL:Services/TolvikService:1.0"));
  EXPECT_TRUE(store->_is_a("IDL:Framework/Component:1.0"));
  EXPECT_THROW(Utility::seqStrings_var(store->getJobIDs(PeripheralSid())), CORBA::NO_IMPLEMENT);  // own
  EXPECT_THROW(Utility::seqStrings_var(store->GetLanguageList(PeripheralSid())), CORBA::NO_IMPLEMENT);  // Proofline's
  EXPECT_THROW(CORBA::String_var(store->getName(PeripheralSid())), CORBA::NO_IMPLEMENT);  // the component's
  EXPECT_TRUE(Recorded("getJobIDs", "DefaultJobStoreServer"));
  EXPECT_TRUE(Recorded("GetLanguageList", "DefaultJobStoreServer"));
  EXPECT_TRUE(Recorded("getName", "DefaultJobStoreServer"));
  // A name the fake does not serve stays refused.
  EXPECT_THROW(CORBA::Object_var(Peer("NoSuchComponent")), CORBA::NO_IMPLEMENT);
  EXPECT_EQ(fake_->Stop(), 0);
}

TEST_F(Peers, BackdoorReachesTheRefusingBase) {
  Start("backdoor", "{}");
  CORBA::Object_var obj = Peer("ProoflineConfigData");
  Services::ProoflineConfigData_var config = Services::ProoflineConfigData::_narrow(obj);
  ASSERT_FALSE(CORBA::is_nil(config));
  Utility::Dictionary_var out;
  EXPECT_THROW(config->Backdoor(PeripheralSid(), "x", Utility::Dictionary(), out.out()), CORBA::NO_IMPLEMENT);
  EXPECT_TRUE(Recorded("Backdoor", "ProoflineConfigData"));
  EXPECT_EQ(fake_->Stop(), 0);
}

TEST_F(Peers, ProgressReturnsWhileTheFakeDelays) {
  Start("progress", R"({"faults": {"progress": {"delay_ms": 60000}}})");
  CORBA::Object_var obj = Peer("MirrorProgressCallback");
  Framework::MirrorProgressCallback_var cb = Framework::MirrorProgressCallback::_narrow(obj);
  ASSERT_FALSE(CORBA::is_nil(cb));
  omniORB::setClientCallTimeout(cb, 10000);
  // A two-way call gets the refusal of the generated base.
  EXPECT_THROW(cb->started(), CORBA::NO_IMPLEMENT);
  EXPECT_TRUE(Recorded("started", "MirrorProgressCallback"));
  // progress returns though the fake holds it for a minute (a two-way call would end in
  // the 10 s bound); its record line follows the delay.
  cb->progress("disk", 50);
  EXPECT_FALSE(Recorded("progress", "MirrorProgressCallback"));
  fake_->Kill();
}

}  // namespace
