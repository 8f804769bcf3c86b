/*
 * Checks that core::ReadSecret replaces each %name% that names a stored secret with its value, in
 * a single pass from left to right, and leaves other text as it stands.
 */
#include "core/secret_refs.h"

#include <string>

#include <gtest/gtest.h>

#include "core/core_common.h"
#include "core/secrets.h"
#include "tests/support/data_root.h"

namespace {

class ReadSecretTest : public brd_test::DataRootTest {};

TEST_F(ReadSecretTest, Table) {
  const auto folder = core::GetSecretsDir(true);
  ASSERT_TRUE(core::Secrets::Write(folder, "pw", "", "s3cret"));
  ASSERT_TRUE(core::Secrets::Write(folder, "c", "", "C-value"));
  ASSERT_TRUE(core::Secrets::Write(folder, "nested", "", "x%c%y"));
  ASSERT_TRUE(core::Secrets::Write(folder, "with blank", "", " padded "));
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // In "%a%b%c%" the sign that closes an unknown name may open the next one: %a% and %b% are not
  // found, %c% is, which gives "%a%bC-value".
  const Case cases[] = {
      {"reference alone", "%pw%", "s3cret"},
      {"reference inside", "a%pw%b", "as3cretb"},
      {"two references", "%pw%%c%", "s3cretC-value"},
      {"lone sign", "100%", "100%"},
      {"empty name", "%%", "%%"},
      {"missing secret", "%missing%", "%missing%"},
      {"scan goes on after an unknown reference", "%a%b%c%", "%a%bC-value"},
      {"inserted value is not expanded again", "%nested%", "x%c%y"},
      {"value is not trimmed", "[%with blank%]", "[ padded ]"},
      {"empty text", "", ""},
      {"no reference", "plain text", "plain text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::ReadSecret(c.in), c.out);
  }
}

}  // namespace
