#include "tables/status.h"

#include <gtest/gtest.h>

namespace tables {
namespace {

TEST(Status, SharingViolationBecomesAQuietableOpenFailure) {
  Status s = Status::error(StatusCode::kSharingViolation, "open refused", "BASES\\DIARIO.DBF");
  rt::ErrorRecord r = toErrorRecord(s, "USE", /*canDefault=*/true);
  EXPECT_EQ(r.kind, rt::ErrorKind::kOpenFailure);
  EXPECT_EQ(r.osCode, rt::kSharingViolation);
  EXPECT_TRUE(rt::isQuiet(r));
  EXPECT_EQ(r.fileName, "BASES\\DIARIO.DBF");
}

}  // namespace
}  // namespace tables
