/*
 * Covers the saved state of an interrupted OEM download from its bytes on disk to the list of
 * downloads that can be resumed. A checkpoint is written and read as a strict JSON record, then
 * checked against its file name and an address policy, then compared with the offer at hand; these
 * are separate steps, and reading alone does not validate the values. Most tests change one thing
 * in sample_checkpoint, which passes all of these steps. The last two tests order the pending
 * downloads and bound the length of their partial files.
 */
#include "vendors/oem/pack_checkpoint.h"
#include "json/record.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillet::vendors::oem {
namespace {

// The constants below form a chain: the offer id contains the digest of this address, and the file
// name contains the digest of the offer id. A change here means working out both again and
// updating the golden JSON.
constexpr std::string_view kPackageUrl = "https://downloads.dell.com/FOLDER1/pack.exe";
// printf '%s' 'https://downloads.dell.com/FOLDER1/pack.exe' | sha256sum
constexpr std::string_view kOfferId = "provider:dell:b46d9d43fe164e122309311dc652317361a7b3d40dcd9f478d86fccd897461b1";
// printf '%s' 'provider:dell:b46d9d43…61b1' | sha256sum
constexpr std::string_view kFileName = "resume-0477594894e48faf43caf0a527d4a071894a6195043d7958baad3e69c2814230.json";

// The binding and the metadata digest are filled with different letters, so a mix-up of the two
// shows in the golden bytes. The entity tag includes its own quotes, which the JSON escapes. The
// offset stands at 64 KiB of a 1 MiB package.
Checkpoint sample_checkpoint() {
  return Checkpoint{.schema = 1,
                    .token = "5b1f0c2d-7e3a-4b9c-a1d2-3e4f5a6b7c8d",
                    .offer_id = std::string(kOfferId),
                    .title = "Dell Command | Update driver pack",
                    .vendor = "Dell",
                    .offer_binding = std::string(64, 'e'),
                    .original_url = std::string(kPackageUrl),
                    .final_url = "https://downloads.dell.com/FOLDER1/served/pack.exe",
                    .metadata_sha256 = std::string(64, 'f'),
                    .etag = "\"0x8DC1A2B3C4D5E6F\"",
                    .total = 1'048'576,
                    .offset = 65'536,
                    // printf '' | sha256sum (standing in for a prefix's digest)
                    .prefix_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                    .updated_at = 1'735'689'600};
}

// Written by hand from the record's key table.
constexpr std::string_view kGoldenCheckpoint =
    R"({"schema":1,"token":"5b1f0c2d-7e3a-4b9c-a1d2-3e4f5a6b7c8d",)"
    R"("offerId":"provider:dell:b46d9d43fe164e122309311dc652317361a7b3d40dcd9f478d86fccd897461b1",)"
    R"("title":"Dell Command | Update driver pack","vendor":"Dell",)"
    R"("offerBinding":"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",)"
    R"("originalUrl":"https://downloads.dell.com/FOLDER1/pack.exe",)"
    R"("finalUrl":"https://downloads.dell.com/FOLDER1/served/pack.exe",)"
    R"("metadataSha256":"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",)"
    R"("etag":"\"0x8DC1A2B3C4D5E6F\"","total":1048576,"offset":65536,)"
    R"("prefixSha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","updatedAt":1735689600})";

TEST(ProviderCheckpoint, WritesGoldenBytesAndReadsThemBack) {
  auto bytes = write_checkpoint(sample_checkpoint());
  ASSERT_TRUE(bytes) << bytes.error().text;
  // The comparison is byte for byte, so it fixes key names and key order too. Since missing and
  // unknown keys are refused, renaming a key would make checkpoints already on disk unreadable.
  EXPECT_EQ(*bytes, kGoldenCheckpoint);
  auto read = read_checkpoint(*bytes);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, sample_checkpoint());
  EXPECT_EQ(checkpoint_file_name(kOfferId), kFileName);
}

TEST(ProviderCheckpoint, RefusesDocumentsOutsideItsTable) {
  const std::string golden(kGoldenCheckpoint);
  // Replaces the closing brace with one more key, so the document stays valid JSON and is refused
  // for the key alone.
  const std::string with_extra_key = golden.substr(0, golden.size() - 1) + R"(,"note":1})";
  const std::size_t etag = golden.find(R"(,"etag")");
  // Cuts from the comma before "etag" up to the comma before "total", which again leaves valid
  // JSON.
  const std::string without_etag = golden.substr(0, etag) + golden.substr(golden.find(R"(,"total")"));
  for (const std::string& document : {with_extra_key, without_etag}) {
    // The record reader itself refuses both documents, and read_checkpoint then reports them with
    // one common text.
    EXPECT_FALSE(json::read<Checkpoint>(document)) << document;
    auto decoded = read_checkpoint(document);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text,
              "The OEM checkpoint is corrupt; preserve it for diagnostics or discard the interrupted download.");
  }
  // One byte over 16 KiB. Blanks are not a valid record either, so the expected text shows that
  // the size is judged before the content.
  auto oversized = read_checkpoint(std::string(16'385, ' '));
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().text, "The OEM checkpoint exceeds its size limit.");
}

TEST(ProviderCheckpoint, EncodingStopsAtTheSizeLimit) {
  Checkpoint checkpoint = sample_checkpoint();
  // Pads the title until the encoded record is exactly 16,384 bytes, which works because an x
  // takes one byte in JSON without escaping. The title ends up far over the 4,096 bytes that
  // check_checkpoint allows, yet writing succeeds: the encoder bounds the whole record, not the
  // fields.
  checkpoint.title += std::string(16'384 - json::write(checkpoint).size(), 'x');
  EXPECT_TRUE(write_checkpoint(checkpoint));
  checkpoint.title += 'x';
  auto over = write_checkpoint(checkpoint);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "The OEM checkpoint exceeds its size limit.");
}

// The address rule given to check_checkpoint, which returns the accepted address or a failure
// whose text must reach the caller unchanged. The slash at the end of the prefix closes the host
// name, so a longer host that merely begins the same way does not pass.
Result<std::string> dell_policy(std::string_view vendor, std::string_view url) {
  if (vendor != "Dell" || !url.starts_with("https://downloads.dell.com/")) {
    return fail("The package address is outside the manufacturer's approved locations.");
  }
  return std::string(url);
}

TEST(ProviderCheckpoint, ChecksBeforeResuming) {
  constexpr std::string_view kInvalid = "The interrupted OEM download has an invalid checkpoint.";
  struct Case {
    std::string_view name;
    void (*change)(Checkpoint&);
    std::string_view error;  // empty: accepted
  };
  // The offset must lie from 1 to total, both included, so a download that is complete but not
  // finished off still passes. The total may reach 3 x 1,073,741,824 = 3,221,225,472 bytes, and
  // one more is refused. Changing original_url alone fails because the offer id holds the digest
  // of the old address. The token has two refusals: one text when it is no UUID, the general one
  // when it is a UUID in another spelling.
  const Case cases[] = {
      {"as written", [](Checkpoint&) {}, ""},
      {"upper-case metadata digest", [](Checkpoint& c) { c.metadata_sha256 = std::string(64, 'F'); }, ""},
      {"total of 3 GiB", [](Checkpoint& c) { c.total = 3'221'225'472; }, ""},
      {"offset equal to total", [](Checkpoint& c) { c.offset = c.total; }, ""},
      // A token that reads as a UUID but is not written canonically is refused as a whole checkpoint.
      {"upper-case token", [](Checkpoint& c) { c.token = "5B1F0C2D-7E3A-4B9C-A1D2-3E4F5A6B7C8D"; }, kInvalid},
      {"braced token", [](Checkpoint& c) { c.token = "{5b1f0c2d-7e3a-4b9c-a1d2-3e4f5a6b7c8d}"; }, kInvalid},
      {"token of no UUID", [](Checkpoint& c) { c.token = "5b1f0c2d-part"; }, "Invalid partial-file identity"},
      {"address elsewhere", [](Checkpoint& c) { c.final_url = "https://example.com/pack.exe"; },
       "The package address is outside the manufacturer's approved locations."},
      {"schema 2", [](Checkpoint& c) { c.schema = 2; }, kInvalid},
      {"offer of another address",
       [](Checkpoint& c) { c.original_url = "https://downloads.dell.com/FOLDER2/pack.exe"; }, kInvalid},
      {"title over 4,096 bytes", [](Checkpoint& c) { c.title = std::string(4'097, 't'); }, kInvalid},
      {"binding not hexadecimal", [](Checkpoint& c) { c.offer_binding.back() = 'g'; }, kInvalid},
      {"short prefix digest", [](Checkpoint& c) { c.prefix_sha256.pop_back(); }, kInvalid},
      {"weak entity tag", [](Checkpoint& c) { c.etag = "W/\"0x8DC1A2B3C4D5E6F\""; }, kInvalid},
      {"entity tag with a space", [](Checkpoint& c) { c.etag = "\"a b\""; }, kInvalid},
      {"unquoted entity tag", [](Checkpoint& c) { c.etag = "abc"; }, kInvalid},
      {"offset 0", [](Checkpoint& c) { c.offset = 0; }, kInvalid},
      {"offset beyond total", [](Checkpoint& c) { c.offset = c.total + 1; }, kInvalid},
      {"total over 3 GiB", [](Checkpoint& c) { c.total = 3'221'225'473; }, kInvalid},
  };
  for (const Case& c : cases) {
    // A fresh sample for each case keeps one change from leaking into the next.
    Checkpoint checkpoint = sample_checkpoint();
    c.change(checkpoint);
    auto checked = check_checkpoint(checkpoint, kFileName, dell_policy);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().text;
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().text, c.error) << c.name;
    }
  }
}

TEST(ProviderCheckpoint, CopiedUnderAnotherOffersNameIsRefused) {
  // The name has the right form and the checkpoint is valid under its own name, so the mismatch
  // between the two is the sole reason for refusal. This keeps a file copied over another offer's
  // from being resumed as that offer.
  auto checked = check_checkpoint(sample_checkpoint(), "resume-" + std::string(64, '0') + ".json", dell_policy);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text, "The OEM checkpoint identity does not match its filename.");
}

TEST(ProviderCheckpoint, ResumesOnlyTheOfferItWasSavedFor) {
  // Keep these as named strings and not temporaries: a field that is a view, as offer_id has to be
  // to take kOfferId directly, would otherwise refer to characters already gone when the loop
  // runs.
  const std::string binding(64, 'e');
  const std::string digest(64, 'f');
  const std::string upper_digest(64, 'F');
  const std::string other(64, 'd');
  const std::string other_offer_id = "provider:dell:" + std::string(64, '0');
  const CheckpointOffer offer{.offer_id = kOfferId,
                              .original_url = kPackageUrl,
                              .offer_binding = binding,
                              .package_sha256 = digest,
                              .size_bytes = 1'048'576};
  struct Case {
    std::string_view name;
    CheckpointOffer offer;
    bool matches;
  };
  // The two facts an offer may leave out are treated differently. A missing size is accepted, but
  // a missing digest is refused because the checkpoint was saved with one. A stated size must
  // equal the saved total, so 1,048,577 against 1,048,576 fails. Digests compare without regard to
  // case.
  const Case cases[] = {
      {"same offer", offer, true},
      {"digest stated in upper case",
       {.offer_id = kOfferId,
        .original_url = kPackageUrl,
        .offer_binding = binding,
        .package_sha256 = upper_digest,
        .size_bytes = 1'048'576},
       true},
      {"size not stated",
       {.offer_id = kOfferId, .original_url = kPackageUrl, .offer_binding = binding, .package_sha256 = digest},
       true},
      {"another offer",
       {.offer_id = other_offer_id, .original_url = kPackageUrl, .offer_binding = binding, .package_sha256 = digest},
       false},
      {"another address",
       {.offer_id = kOfferId,
        .original_url = "https://downloads.dell.com/FOLDER1/pack2.exe",
        .offer_binding = binding,
        .package_sha256 = digest},
       false},
      {"binding changed",
       {.offer_id = kOfferId, .original_url = kPackageUrl, .offer_binding = other, .package_sha256 = digest},
       false},
      {"digest changed",
       {.offer_id = kOfferId, .original_url = kPackageUrl, .offer_binding = binding, .package_sha256 = other},
       false},
      {"digest no longer stated", {.offer_id = kOfferId, .original_url = kPackageUrl, .offer_binding = binding}, false},
      {"size changed",
       {.offer_id = kOfferId,
        .original_url = kPackageUrl,
        .offer_binding = binding,
        .package_sha256 = digest,
        .size_bytes = 1'048'577},
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkpoint_matches_offer(sample_checkpoint(), c.offer), c.matches) << c.name;
  }
}

// Fills in just what the pending list needs. An id such as "a" would not pass check_checkpoint, so
// pending_downloads relies on its caller to have checked the records. The fixed offset of 40 and
// total of 100 are the bounds the tests below probe.
Checkpoint checkpoint(std::string offer_id, std::uint64_t updated_at) {
  return {.offer_id = std::move(offer_id), .title = "Pack", .total = 100, .offset = 40, .updated_at = updated_at};
}

TEST(PendingDownloads, NewestFirstWithEqualTimesInFolderOrder) {
  // Each checkpoint is paired with the length of its partial file. The lengths 40 and 100 are the
  // lowest and highest accepted.
  auto pending = pending_downloads(
      {{checkpoint("a", 10), 40}, {checkpoint("b", 30), 100}, {checkpoint("c", 10), 50}, {checkpoint("d", 20), 40}});
  ASSERT_TRUE(pending) << pending.error().text;
  std::vector<std::string> order;
  for (const auto& progress : *pending) {
    order.push_back(progress.offer_id);
  }
  // b at 30 and d at 20 come first; a and c share the time 10 and keep the order they were passed
  // in, so the sort has to be stable.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "d", "a", "c"}));
  // The partial file of b is 100 bytes long, yet 40 are reported as downloaded: progress comes
  // from the checkpoint's offset, and bytes written after the last checkpoint do not count.
  EXPECT_EQ(json::write((*pending)[0]),
            R"({"offerId":"b","title":"Pack","downloadedBytes":40,"totalBytes":100,"updatedAt":30,"stored":false,)"
            R"("broken":false,"foreign":false,"folder":""})");
  EXPECT_TRUE(pending_downloads({}).value().empty());
}

TEST(PendingDownloads, PartialLengthMustLieBetweenOffsetAndTotal) {
  // 39 is one byte short of the offset, so data the checkpoint vouches for is missing; 101 is one
  // byte past the total. A single bad length fails the call instead of dropping that entry.
  for (const std::uint64_t length : {39u, 101u}) {
    auto pending = pending_downloads({{checkpoint("a", 10), length}});
    ASSERT_FALSE(pending) << length;
    EXPECT_EQ(pending.error().text, "The cached OEM partial length differs from its checkpoint.");
  }
  // The folder may hold 65 entries; the 66th is refused with an error, not cut from the list.
  EXPECT_TRUE(check_pending_folder_entries(65));
  auto over = check_pending_folder_entries(66);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "The interrupted-download listing exceeds its limit.");
}

}  // namespace
}  // namespace quillet::vendors::oem
