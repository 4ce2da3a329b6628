// The permission gate over the generated capability of window "main".
#include <gtest/gtest.h>

#include "framework/acl.hpp"
#include "lib/dispatch.hpp"

using velmar::fw::Acl;

// A command added to the dispatcher without a grant in the capability fails here. The reverse is
// allowed: a grant may exist without a handler.
TEST(Acl, CapabilityHoldsEveryCommandOfTheDispatcher) {
  const Acl& acl = Acl::capability();
  for (const auto& name : velmar::program_command_names()) EXPECT_TRUE(acl.grants(name)) << name;
}

TEST(Acl, RefusesWhatIsNotGranted) {
  const Acl& acl = Acl::capability();
  // Keys are compared exactly: "Ping" and "allow-folder" are refused although "ping" and
  // "allow_folder" are granted.
  for (const char* key : {"start_velmar_server_scan", "plugin:exoplayer|play", "plugin:updater|check",
                          "plugin:fs|deny-read", "Ping", "allow-folder"})
    EXPECT_FALSE(acl.check(key, "main", true)) << key;
  EXPECT_EQ(Acl::refusal_text("start_velmar_server_scan"), "Command start_velmar_server_scan not allowed by ACL");
}

// The grant, the window label and the local flag must all fit; each refusal below changes one of
// them from an admitted call.
TEST(Acl, OnlyWindowMainAndOnlyLocalPages) {
  const Acl& acl = Acl::capability();
  EXPECT_TRUE(acl.check("allow_folder", "main", true));
  EXPECT_FALSE(acl.check("allow_folder", "other", true));
  EXPECT_FALSE(acl.check("allow_folder", "main", false));
  EXPECT_FALSE(acl.check("plugin:fs|read_file", "main", false));
}

TEST(Acl, ScopesReachTheCommand) {
  const Acl& acl = Acl::capability();
  auto fetch = acl.check("plugin:http|fetch", "main", true);
  ASSERT_TRUE(fetch);
  ASSERT_EQ(fetch->command_scopes.size(), 1u);
  EXPECT_EQ(fetch->command_scopes[0].allow.at(0).at("url"), "*://*:*");
  EXPECT_EQ(fetch->command_scopes[0].deny.size(), 1u);

  // read_file holds two grants: unscoped and scope 2; the global fs scope comes along.
  auto read = acl.check("plugin:fs|read_file", "main", true);
  ASSERT_TRUE(read);
  // The unscoped grant adds no entry of its own, so two grants yield one command scope.
  EXPECT_EQ(read->command_scopes.size(), 1u);
  EXPECT_EQ(read->global_scope.allow.at(0).at("path"), "$APPLOCALDATA/**");

  auto open_path = acl.check("plugin:opener|open_path", "main", true);
  ASSERT_TRUE(open_path);
  // These counts follow the capability's content, so adding or removing a scope pattern there
  // means changing them here.
  EXPECT_EQ(open_path->command_scopes.at(0).allow.size(), 2u);
  EXPECT_EQ(open_path->global_scope.allow.size(), 4u);
}

TEST(Acl, GrantedWithoutHandlerIsNotRefused) {
  const Acl& acl = Acl::capability();
  EXPECT_TRUE(acl.check("ping", "main", true));
  EXPECT_TRUE(acl.check("start_ssdp_scan", "main", true));
  EXPECT_TRUE(acl.check("plugin:fs|scope-app-index", "main", true));
}
