/*
 * Checks the JSON text of the catalog status when no catalog is configured, first with no refresh
 * tried and then with a failed check passed in.
 */
#include "model/catalog/catalog_feed_status.h"
#include "json/record.h"

#include <gtest/gtest.h>

namespace quillet::model {
namespace {

TEST(CatalogFeedStatus, UnconfiguredStatusBeforeAnyRefresh) {
  // expiresAt, sequence and lastFeedCheck are written as null rather than left out.
  EXPECT_EQ(json::write(unconfigured_catalog_status(std::nullopt)),
            R"({"status":"not-configured",)"
            R"("message":"The manufacturer catalog is not available in this version of Quillet Driver.",)"
            R"("packageCount":0,"expiresAt":null,"sequence":null,"keyConfigured":false,"canRefresh":false,)"
            R"("feed":{"status":"unavailable",)"
            R"("message":"Catalog refresh is unavailable: this build has no configured catalog endpoint."},)"
            R"("lastFeedCheck":null})");
}

TEST(CatalogFeedStatus, CarriesTheLastFailedCheck) {
  const std::string written = json::write(unconfigured_catalog_status(failed_feed_check(1700000000)));
  // Looking at the end is enough because lastFeedCheck is the last key; the two closing braces end
  // the check and then the status.
  EXPECT_TRUE(
      written.ends_with(R"("lastFeedCheck":{"checkedAt":1700000000,"outcome":"failed",)"
                        R"("message":"The manufacturer catalog is not available in this version of Quillet Driver. )"
                        R"(This attempt does not refresh the catalog's online evidence."}})"))
      << written;
}

}  // namespace
}  // namespace quillet::model
