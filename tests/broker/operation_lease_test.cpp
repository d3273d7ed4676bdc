/*
 * Exercises the check of a companion image's capability section and the lease that keeps
 * operations from overlapping. The image tests build small PE files in memory and read them
 * through an ImageReader. The lease tests point the machine root variable at a temporary folder,
 * where the named events live, and supply a fake sibling whose answers they control. Because a
 * thread can join its own lease, contention is probed from a second thread. The variable is shared
 * by the whole process, so the fixture sets it before each test and clears it afterwards.
 */
#include "broker/operation_lease.h"

#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/standin/machine_root.h"
#include "support/temp_folder.h"

namespace quillet::broker {
namespace {

class VectorImage final : public ImageReader {
 public:
  explicit VectorImage(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}
  Result<void> read_exact(std::uint64_t offset, std::span<std::byte> out) const override {
    // The offset is compared first so that the subtraction cannot wrap. With 10 bytes, a read of 4
    // at offset 8 finds 2 left and fails without touching the output.
    if (offset > bytes_.size() || bytes_.size() - offset < out.size()) return fail("The image ends early.");
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return {};
  }

 private:
  std::vector<std::byte> bytes_;
};

// With a name added, the defaults describe a section that passes the check, so a test changes just
// the field it is about.
struct Section {
  std::string name;
  std::uint32_t characteristics = 0x40000040;  // initialized, readable data
  // This is the size the section header claims. build_image stores all 24 record bytes whatever
  // the value, so a smaller claim does not shorten the file.
  std::uint32_t raw_bytes = 24;
  std::array<std::uint8_t, 24> record = kMutationCapability;
};

// With these defaults and one listed section, the section table starts at 128 + 24 + 240 = 392,
// its data at 432, and the image is 456 bytes long.
struct ImageShape {
  std::uint32_t header_offset = 128;
  std::uint16_t optional_bytes = 240;
  std::vector<Section> sections;
  // Sections of filler added before the listed ones.
  std::uint16_t leading_sections = 0;
};

// Writes the low byte first, as PE fields require: 0x40000040 becomes 40 00 00 40. The four bytes
// must already exist in the vector.
void put_u32(std::vector<std::byte>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = std::byte(value >> (8 * i) & 0xFF);
}

// Lays out the headers, then one 40-byte table entry per section, then one 24-byte record per
// section. Only the fields set here are filled in and the rest stays zero, so the result is enough
// for the capability check but is not a runnable program.
std::vector<std::byte> build_image(const ImageShape& shape) {
  const std::size_t count = shape.leading_sections + shape.sections.size();
  const std::size_t table = shape.header_offset + 24 + shape.optional_bytes;
  const std::size_t data = table + 40 * count;
  std::vector<std::byte> bytes(data + 24 * count, std::byte{0});
  bytes[0] = std::byte{'M'};
  bytes[1] = std::byte{'Z'};
  put_u32(bytes, 60, shape.header_offset);
  std::memcpy(bytes.data() + shape.header_offset, "PE\0\0", 4);
  // The section count and, below, the optional header size are 16-bit little-endian fields. The
  // size decides where a reader looks for the section table, so it must agree with the table
  // offset computed above.
  bytes[shape.header_offset + 6] = std::byte(count & 0xFF);
  bytes[shape.header_offset + 7] = std::byte(count >> 8);
  bytes[shape.header_offset + 20] = std::byte(shape.optional_bytes & 0xFF);
  bytes[shape.header_offset + 21] = std::byte(shape.optional_bytes >> 8);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = table + 40 * i;
    // A filler section also carries the default capability record, so it has to be told apart by
    // its name and not by its data.
    const Section filler{.name = ".text", .characteristics = 0x60000020};
    // Fillers take the first indexes. With 3 of them, i = 3 selects sections[0] and i = 4 selects
    // sections[1].
    const Section& section = i < shape.leading_sections ? filler : shape.sections[i - shape.leading_sections];
    // The name field holds 8 bytes. A shorter name is padded by the zeros already there, while one
    // of exactly 8 has no terminator.
    std::memcpy(bytes.data() + entry, section.name.data(), std::min<std::size_t>(section.name.size(), 8));
    put_u32(bytes, entry + 16, section.raw_bytes);
    put_u32(bytes, entry + 20, static_cast<std::uint32_t>(data + 24 * i));
    put_u32(bytes, entry + 36, section.characteristics);
    std::memcpy(bytes.data() + data + 24 * i, section.record.data(), 24);
  }
  return bytes;
}

Section capability() { return Section{.name = ".qorvex"}; }

// Returns an empty string when the image is accepted, so one table can list both accepted and
// refused shapes.
std::string check(const ImageShape& shape) {
  auto checked = check_companion_mutation_capability(VectorImage(build_image(shape)));
  return checked ? "" : checked.error().text;
}

TEST(CompanionCapability, HoldsTheImageToOneSafeRecordWithinItsLimits) {
  // Each of these sections differs from the valid one in a single respect. The first three add the
  // write, execute or code flag; the fourth keeps the initialized-data flag but drops the read
  // flag.
  Section writable = capability();
  writable.characteristics |= 0x80000000;
  Section executable = capability();
  executable.characteristics |= 0x20000000;
  Section code = capability();
  code.characteristics |= 0x20;
  Section unreadable = capability();
  unreadable.characteristics = 0x40;
  Section short_raw = capability();
  short_raw.raw_bytes = 23;
  Section newer = capability();
  // A changed byte inside the record leaves the section header valid, so the refusal is about the
  // protocol and not about an unsafe section.
  newer.record[16] = 2;
  Section other_tail = capability();
  other_tail.record[20] = 7;
  // This name fills all 8 bytes and begins with the real one, so a comparison of just the first 7
  // characters would wrongly match it.
  Section named_longer = Section{.name = ".qorvexx"};
  const std::string unsafe = "Unsafe companion mutation capability section.";
  const std::string unsupported = "The companion mutation protocol is unsupported. Update both signed apps.";
  const std::string table = "Invalid companion section table.";
  // Limits are tested on both sides where a neighbour is listed: 95 fillers plus one capability
  // make 96 sections and pass, while 96 plus one make 97 and fail. The duplicate case holds two
  // valid sections, so the search must go on after its first match.
  const struct {
    const char* name;
    ImageShape shape;
    std::string text;
  } cases[] = {
      {"capability as the last of several", {.sections = {{.name = ".data"}, capability()}, .leading_sections = 3}, ""},
      {"header offset at its limit", {.header_offset = 1'048'576, .sections = {capability()}}, ""},
      {"header offset past its limit",
       {.header_offset = 1'048'577, .sections = {capability()}},
       "Invalid companion PE header."},
      {"header offset inside the DOS header",
       {.header_offset = 63, .sections = {capability()}},
       "Invalid companion PE header."},
      {"96 sections", {.sections = {capability()}, .leading_sections = 95}, ""},
      {"97 sections", {.sections = {capability()}, .leading_sections = 96}, table},
      {"optional header at its limit", {.optional_bytes = 4'096, .sections = {capability()}}, ""},
      {"optional header past its limit", {.optional_bytes = 4'097, .sections = {capability()}}, table},
      {"optional header too small", {.optional_bytes = 111, .sections = {capability()}}, table},
      {"no capability section",
       {.sections = {named_longer}},
       "The companion does not implement mutation coordination. Update both signed apps."},
      {"two capability sections, the first valid",
       {.sections = {capability(), capability()}},
       "Duplicate mutation protocol capability."},
      {"writable", {.sections = {writable}}, unsafe},
      {"executable", {.sections = {executable}}, unsafe},
      {"code", {.sections = {code}}, unsafe},
      {"not readable", {.sections = {unreadable}}, unsafe},
      {"shorter than the record", {.sections = {short_raw}}, unsafe},
      {"another protocol version", {.sections = {newer}}, unsupported},
      {"another record", {.sections = {other_tail}}, unsupported},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(check(each.shape), each.text) << each.name;
  }
  auto not_pe = build_image({.sections = {capability()}});
  // Only the first signature byte changes, so nothing else in the image can cause this refusal.
  not_pe[0] = std::byte{'Z'};
  auto refused = check_companion_mutation_capability(VectorImage(not_pe));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "The companion is not a supported Windows image.");
  // This text comes from VectorImage, which shows that a read failure reaches the caller
  // unchanged.
  auto short_file = check_companion_mutation_capability(VectorImage(std::vector<std::byte>(10)));
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().text, "The image ends early.");
}

// A sibling registry that answers from the test; its hold tells whether the
// lease still keeps the sibling's installation locked.
class FakeSibling final : public SiblingInstallation {
 public:
  Result<std::optional<std::filesystem::path>> registered_sibling() override {
    ++lookups;
    return registered;
  }
  Result<std::shared_ptr<const void>> assert_protected_installation(const std::filesystem::path&) override {
    if (!verification_error.empty()) return fail(verification_error);
    auto held = std::make_shared<int>(1);
    // The weak pointer does not extend the lifetime. Once this method returns, the caller owns the
    // lock, and hold expires when the last copy is dropped.
    hold = held;
    return std::shared_ptr<const void>(held);
  }
  Result<std::unique_ptr<ImageReader>> open_executable(const std::filesystem::path&) override {
    // Each open copies the current image, so replacing it affects later acquisitions and not a
    // reader already handed out.
    return std::make_unique<VectorImage>(image);
  }

  std::optional<std::filesystem::path> registered;
  std::string verification_error;
  std::vector<std::byte> image = build_image({.sections = {capability()}});
  std::weak_ptr<const int> hold;
  int lookups = 0;
};

class OperationLeaseTest : public ::testing::Test {
 protected:
  OperationLeaseTest() {
    platform::MachineFacts facts;
    facts.user_sid = "S-1-5-21-1000-1000-1000-1001";
    auto made = platform::create_machine_root(folder_.path() / "machine", facts, {}, "/bin/sh");
    // Fatal GoogleTest assertions cannot be used in a constructor, so a failed setup throws
    // instead.
    if (!made) throw std::runtime_error(made.error().text);
    root_ = *made;
    ::setenv(std::string(platform::kMachineRootVariable).c_str(), root_.folder().c_str(), 1);
  }
  // The body runs before the members are destroyed, so the variable stops naming the folder before
  // folder_ goes away.
  ~OperationLeaseTest() override { ::unsetenv(std::string(platform::kMachineRootVariable).c_str()); }

  void facts_with_sid(std::string sid) {
    platform::MachineFacts facts;
    facts.user_sid = std::move(sid);
    ASSERT_TRUE(root_.write_machine(facts));
  }

  // Whether another thread of this process would be refused the lease now.
  std::string other_thread_attempt(bool system_mutation) {
    std::string text;
    // The thread uses its own FakeSibling, so the lookup count of sibling_ is not disturbed.
    // Joining before text is read avoids a race, and a lease that was obtained ends with the
    // lambda, so a successful probe leaves nothing held.
    std::thread([&] {
      FakeSibling sibling;
      auto lease = acquire_operation_lease(system_mutation, sibling);
      text = lease ? "" : lease.error().text;
    }).join();
    return text;
  }

  test::TempFolder folder_;
  platform::MachineRoot root_{""};
  FakeSibling sibling_;
};

// A plain lease holds one event and a system mutation lease holds two. A request on the same
// thread may share a lease that is as wide or wider, but a plain lease is not widened in place.
TEST_F(OperationLeaseTest, ANestedAcquisitionJoinsOnlyALeaseThatCoversIt) {
  {
    auto outer = acquire_operation_lease(false, sibling_);
    ASSERT_TRUE(outer) << outer.error().text;
    EXPECT_EQ(outer->events().size(), 1u);
    auto nested = acquire_operation_lease(false, sibling_);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->events(), outer->events());
    // Joining would let a system change run without the suite-wide event.
    auto mutation = acquire_operation_lease(true, sibling_);
    ASSERT_FALSE(mutation);
    EXPECT_EQ(mutation.error().text, kLeaseBusyText);
    // Neither the plain acquisitions nor the refused mutation consulted the sibling registry.
    EXPECT_EQ(sibling_.lookups, 0);
    EXPECT_EQ(other_thread_attempt(false), kLeaseBusyText);
  }
  EXPECT_EQ(other_thread_attempt(true), "");
  auto mutation = acquire_operation_lease(true, sibling_);
  ASSERT_TRUE(mutation) << mutation.error().text;
  EXPECT_EQ(mutation->events().size(), 2u);
  auto nested = acquire_operation_lease(false, sibling_);
  ASSERT_TRUE(nested);
  // The nested request asked for a plain lease but reports the wider one it joined.
  EXPECT_TRUE(nested->system_mutation());
  EXPECT_EQ(other_thread_attempt(false), kLeaseBusyText);
}

TEST_F(OperationLeaseTest, AFailedAcquisitionLeavesNoEventOpen) {
  {
    // The sibling application holds the suite-wide event.
    auto sibling_event = platform::NamedEvent::create(kSystemMutationEventName, "");
    ASSERT_TRUE(sibling_event);
    auto refused = acquire_operation_lease(true, sibling_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, kLeaseBusyText);
    // The probe succeeds while the sibling's event is still held, so the refused mutation has
    // closed the program's own event, and a plain lease does not need the suite-wide one.
    EXPECT_EQ(other_thread_attempt(false), "");
  }
  // An event whose object cannot be opened at all.
  const auto event_file = root_.folder() / "named-events/Global/Velmora.Qorvex.SystemMutation";
  // A directory in place of the event file makes opening it fail outright, which must be reported
  // as blocked and not as busy.
  std::filesystem::remove(event_file);
  std::filesystem::create_directory(event_file);
  auto blocked = acquire_operation_lease(true, sibling_);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text, std::string(kLeaseBlockedPrefix) + "31).");
  EXPECT_EQ(other_thread_attempt(false), "");

  facts_with_sid("S-1-5-21-x");
  auto bad_sid = acquire_operation_lease(false, sibling_);
  ASSERT_FALSE(bad_sid);
  EXPECT_EQ(bad_sid.error().text, "Invalid mutation SID.");
}

TEST_F(OperationLeaseTest, AUserTheTokenCannotNameTakesNoEvent) {
  struct Case {
    std::string_view label;
    std::function<void()> arrange;
    std::string_view text;
  };
  // The arrangements run in order and build on each other. The second breaks the machine file and
  // the third redirects the variable, so the fourth must repair both before it can reach the
  // folder permissions.
  const Case cases[] = {
      {"no user", [&] { facts_with_sid(""); }, "Unsupported mutation token."},
      {"information unreadable", [&] { std::ofstream(root_.file(platform::kMachineFile)) << "{"; },
       "Cannot inspect mutation identity."},
      {"no token", [&] { ::setenv(std::string(platform::kMachineRootVariable).c_str(), "/nonexistent/machine", 1); },
       "Cannot read the mutation token."},
      // Whoever could replace an event there could hold it beside its holder.
      {"events open to others",
       [&] {
         ::setenv(std::string(platform::kMachineRootVariable).c_str(), root_.folder().c_str(), 1);
         facts_with_sid("S-1-5-21-1000-1000-1000-1001");
         // No acquisition has succeeded so far in this test, so the event folder may not exist yet
         // and is created before its permissions are opened up.
         std::filesystem::create_directories(root_.folder() / "named-events/Global");
         std::filesystem::permissions(root_.folder() / "named-events/Global", std::filesystem::perms::all);
       },
       "Cannot create restricted mutation security."},
  };
  for (const Case& each : cases) {
    each.arrange();
    auto refused = acquire_operation_lease(true, sibling_);
    ASSERT_FALSE(refused) << each.label;
    EXPECT_EQ(refused.error().text, each.text) << each.label;
  }
  // Closes the folders to others again, since the final probe would otherwise be refused for the
  // permissions and say nothing about events left open.
  for (const char* folder : {"named-events", "named-events/Global"}) {
    std::filesystem::permissions(root_.folder() / folder, std::filesystem::perms::owner_all);
  }
  EXPECT_EQ(other_thread_attempt(true), "") << "a refused acquisition left an event open";
}

TEST_F(OperationLeaseTest, ARegisteredSiblingIsVerifiedAndKeptLockedForTheLease) {
  // The path need not exist, because the fake ignores the paths it is given.
  sibling_.registered = "C:/Program Files/Velmora/PC Morrowby/morrowby.exe";
  {
    auto lease = acquire_operation_lease(true, sibling_);
    ASSERT_TRUE(lease) << lease.error().text;
    EXPECT_FALSE(sibling_.hold.expired());
  }
  EXPECT_TRUE(sibling_.hold.expired());

  sibling_.image = build_image({.sections = {capability(), capability()}});
  auto duplicate = acquire_operation_lease(true, sibling_);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().text, "Duplicate mutation protocol capability.");
  // A refused acquisition must also let go of the sibling's installation.
  EXPECT_TRUE(sibling_.hold.expired());

  // The image still has the duplicate section, yet the verification text is expected, so
  // verification has to come before the image is examined.
  sibling_.verification_error = "The executable is not signed.";
  auto unverified = acquire_operation_lease(true, sibling_);
  ASSERT_FALSE(unverified);
  EXPECT_EQ(unverified.error().text, std::string(kSiblingUnverifiedPrefix) + "The executable is not signed.");
  // The program's own operations do not depend on the sibling.
  EXPECT_TRUE(acquire_operation_lease(false, sibling_));
}

TEST_F(OperationLeaseTest, ALeaseKeptUntilExitRefusesEveryLaterAcquisition) {
  // The statement runs in a separate process, so the lease it keeps cannot block later tests. Exit
  // code 2 means that the first acquisition failed. Code 0 needs a busy refusal on the same thread
  // and no current lease to join; anything else gives 3.
  EXPECT_EXIT(
      {
        auto lease = acquire_operation_lease(true, sibling_);
        if (!lease) ::_exit(2);
        keep_operation_lease_until_exit(std::move(*lease));
        auto again = acquire_operation_lease(true, sibling_);
        ::_exit(!again && again.error().text == kLeaseBusyText && !current_operation_lease() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(OperationLeaseTest, AChildStartedUnderTheLeaseKeepsItUntilItEnds) {
  // The shell blocks in read until it gets a line, so the child stays alive for as long as the
  // test needs it.
  const auto waiting_child = [] {
    return platform::ChildProgram{.program = "/bin/sh",
                                  .working_folder = "/",
                                  .arguments = {"sh", "-c", "read line"},
                                  .environment = {},
                                  .takes_input = true};
  };
  const platform::ChildRun release{.input = "go\n",
                                   .max_output_bytes = 1024,
                                   .timeout = std::chrono::seconds(30),
                                   .poll_interval = std::chrono::milliseconds(5)};
  // Declared outside the block so that the child outlives the lease it was started under.
  std::optional<platform::Child> child;
  {
    auto lease = acquire_operation_lease(true, sibling_);
    ASSERT_TRUE(lease);
    auto started = spawn_coordinated_worker(waiting_child());
    ASSERT_TRUE(started) << started.error().text;
    child = std::move(*started);
  }
  // The lease object is gone, so what still refuses the other thread is the running child. The
  // acquisition below shows that this thread has nothing left to join either.
  EXPECT_EQ(other_thread_attempt(false), kLeaseBusyText);
  auto busy = acquire_operation_lease(true, sibling_);
  ASSERT_FALSE(busy);
  // Sending the line lets read finish, and the shell exits with 0. The events are free only after
  // that.
  auto ended = child->run(release);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exit_code, 0);
  EXPECT_EQ(other_thread_attempt(true), "");

  // Without a lease the child is started as it is and holds nothing.
  auto plain = spawn_coordinated_worker(waiting_child());
  ASSERT_TRUE(plain);
  // The plain child is still waiting for input here, so success shows that it holds no event. The
  // run below then lets it end.
  EXPECT_EQ(other_thread_attempt(true), "");
  EXPECT_TRUE(plain->run(release));
}

}  // namespace
}  // namespace quillet::broker
