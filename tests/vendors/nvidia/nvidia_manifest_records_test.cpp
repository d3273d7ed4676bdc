/*
 * Checks the exact JSON written for manifest nodes, with and without a parent and attributes.
 */
#include "vendors/nvidia/nvidia_manifest_records.h"
#include "json/record.h"

#include <gtest/gtest.h>

namespace quillet::vendors::nvidia {
namespace {

TEST(ManifestNode, RootWithoutAttributesIsWrittenWithNullParentAndEmptyObject) {
  EXPECT_EQ(json::write(ManifestNode{.name = "nvi", .text = ""}),
            R"({"parent":null,"name":"nvi","attributes":{},"text":""})");
  // Names differing only in case stay separate, and "Name" precedes "name" in byte order despite
  // being given second.
  EXPECT_EQ(json::write(ManifestNode{.parent = 0, .name = "file", .attributes = {{"name", "a"}, {"Name", "b"}}}),
            R"({"parent":0,"name":"file","attributes":{"Name":"b","name":"a"},"text":""})");
}

}  // namespace
}  // namespace quillet::vendors::nvidia
