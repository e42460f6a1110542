// The storage-manager and imposition wrappers, the service getters and uninstallComponent.
#include <gtest/gtest.h>

#include <omniORB4/CORBA.h>

#include "server_interface/ZynIDL/WrapCoreServer.h"
#include "server_interface/ZynIDL/WrapImpositionService.h"
#include "server_interface/ZynIDL/WrapProcessResourceStore.h"
#include "server_interface/ZynIDL/WrapStorageMgr.h"
#include "server_interface/tests/services_orb/ServicesFixture.h"

namespace {

using namespace ZynIDL;
using zyn_test::ServicesFixture;

// Calls the smaller service wrappers through the core server's getters and compares the fake's
// request log and the captured standard output with what each call should leave behind.
// Uninstalling maps a type name to a component type, and for a TP it also pings the storage
// manager and the resource store. A second test repeats the pings against a dead server.
TEST(OtherServices, StorageImpositionAndUninstall) {
  ServicesFixture f("other_services", "{}");
  EXPECT_EQ(f.core->getImpositionService()->upgradeResources("5.1"), "upgraded 5.1");
  EXPECT_EQ(f.core->getDefaultStorageServer()->str(), "StorageMgrWrapper");
  // Each getter asks once.
  f.core->getImpositionService();
  EXPECT_EQ(f.Lines(R"("component":"ImpositionService")").size(), 1u);

  auto out = std::make_shared<zyn::MemoryTextStream>();
  zyn::SetStdOut(out);
  f.core->uninstallComponent("Service", "Svc");
  // The stream accumulates, so the text is copied before the TP call adds its two ping lines; a
  // service uninstall writes none.
  const std::string afterService = out->text();
  f.core->uninstallComponent("TP", "TP1");
  zyn::SetStdOut(nullptr);
  EXPECT_EQ(afterService, "");
  EXPECT_EQ(out->text(), "ping StorageMgr None\nping ProcessResourceStore None\n");
  const auto lines = f.Lines(R"("op":"uninstall")");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("component":"Svc","type":"component_SERVICE")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(R"("component":"TP1","type":"component_TP")"), std::string::npos) << lines[1];
  EXPECT_THROW(f.core->uninstallComponent("System", "x"), zyn::ValueError);
}

// A ping the server does not answer writes no line: the line tells of an answer.
TEST(OtherServices, APingThatFailsWritesNothing) {
  ServicesFixture f("other_services_ping", "{}");
  auto storage = f.core->getDefaultStorageServer();
  auto store = f.core->getProcessResourceStore();
  // Both wrappers are fetched before this, while the server can still answer the getters. What
  // fails afterwards is then the ping itself, not the lookup.
  f.fake.Kill();
  auto out = std::make_shared<zyn::MemoryTextStream>();
  zyn::SetStdOut(out);
  EXPECT_THROW(storage->ping(), CORBA::SystemException);
  EXPECT_THROW(store->ping(), CORBA::SystemException);
  EXPECT_THROW(f.core->uninstallComponent("TP", "TP1"), CORBA::SystemException);
  zyn::SetStdOut(nullptr);
  EXPECT_EQ(out->text(), "");
}

}  // namespace
