// The credential-store commands where no Secret Service can be reached. Run
// through `ORVIX_NO_KEYRING=1 tests/support/session.sh`: a private bus that
// offers no Secret Service at all.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/credentials.h"
#include "secrets/secrets.h"

namespace {

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

TEST(SecretsNoKeyringTest, CommandsAnswerTheCodeWords) {
  if (!env_set("ORVIX_NO_KEYRING")) GTEST_SKIP() << "needs ORVIX_NO_KEYRING=1 session.sh";
  auto store = orvix::make_system_credential_store();

  EXPECT_TRUE(orvix::secrets::secrets_status()["available"].get<bool>());

  auto got = orvix::secrets::secrets_get(*store, "apiKey");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "KEY_LOCKED");

  auto key = orvix::secrets::secrets_data_key(*store);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "KEY_LOCKED");

  auto set = orvix::secrets::secrets_set(*store, "key:p", std::string("sk"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "KEYRING_UNAVAILABLE");
  auto del = orvix::secrets::secrets_set(*store, "key:p", std::nullopt);
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error(), "KEYRING_UNAVAILABLE");

  EXPECT_EQ(orvix::secrets::wipe_secrets(*store, {"a"}, {"s"}), 4u);
}

}  // namespace
