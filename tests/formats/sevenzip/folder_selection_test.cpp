/*
 * Checks how an archive directory and a list of requested paths become a reading plan, and which
 * inputs are refused. Two packages are built once and shared; select_members is run on them for
 * paths, entries and folder limits, and plan_folder directly for the coder graph of one folder.
 * Refusal cases copy a valid directory or folder, edit the copy and compare the error text, where
 * an empty text means acceptance. The last test covers the time limit and cancel flag of
 * ExtractionDeadline by itself.
 */
#include "formats/sevenzip/folder_selection.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/result_text.h"

#include "base/clock.h"
#include "formats/sevenzip/extraction_deadline.h"
#include "formats/sevenzip/reader_texts_fixture.h"
#include "support/payload_package.h"
#include "support/temp_folder.h"

namespace quillet::formats::sevenzip {
namespace {

using namespace std::chrono_literals;

using test::error_of;

// One solid BCJ2 folder and, without solid blocks, one LZMA2 folder per file.
struct Packages {
  // Members are initialized in declaration order, so both temporary folders exist before their
  // paths are passed to make_payload_package below.
  test::TempFolder bcj2_folder;
  test::TempFolder split_folder;
  test::PayloadPackage bcj2 =
      test::make_payload_package(bcj2_folder.path(), test::real_binaries(), "-mf=BCJ2 -m0=LZMA2");
  // Turning the filter off leaves a lone LZMA2 coder in each folder, the simple counterpart to the
  // BCJ2 graph.
  test::PayloadPackage split =
      test::make_payload_package(split_folder.path(), test::real_binaries(), "-mf=off -m0=LZMA2 -ms=off");
};

// The local static is built on first use and then shared by the tests of this process, so a test
// that wants to edit a directory must copy it first.
Packages& packages() {
  static Packages made;
  return made;
}

// Matches the path exactly, case included, and returns the index that EntryStream::entry refers
// to. A missing path throws, so a broken setup is not mistaken for a refusal under test.
std::size_t entry_index(const ArchiveDirectory& manifest, std::string_view path) {
  for (std::size_t i = 0; i < manifest.summary.entries.size(); ++i) {
    if (manifest.summary.entries[i].path == path) return i;
  }
  throw std::runtime_error("no such entry");
}

// Goes from path to entry index and from there to the first stream with that index. The result
// refers into the manifest, so writing to it edits that manifest; growing entry_streams can
// invalidate it.
EntryStream& stream_of(ArchiveDirectory& manifest, std::string_view path) {
  const std::size_t entry = entry_index(manifest, path);
  for (EntryStream& stream : manifest.entry_streams) {
    if (stream.entry == entry) return stream;
  }
  throw std::runtime_error("no such stream");
}

TEST(FolderSelection, PlansTheBcj2FolderThatSevenZipWrites) {
  const test::PayloadPackage& package = packages().bcj2;
  const std::vector<std::string> requested{"Display.Driver/ls", "Display.Driver/cat"};
  auto selection = select_members(package.manifest, requested, package.bytes.size(), test::kSelectionTexts);
  ASSERT_TRUE(selection) << selection.error().text;

  ASSERT_EQ(selection->members.size(), 2u);
  // Members must come out by rising offset, whichever way round the request names them.
  EXPECT_LT(selection->members[0].offset, selection->members[1].offset);
  for (const PlannedMember& member : selection->members) {
    EXPECT_EQ(member.size, package.files.at(member.path).size());
    EXPECT_EQ(member.crc, digest_crc32(package.files.at(member.path)));
  }
  EXPECT_EQ(selection->total_bytes,
            package.files.at("Display.Driver/ls").size() + package.files.at("Display.Driver/cat").size());
  // The package is solid, so both files come from the same folder and need one plan.
  ASSERT_EQ(selection->folders.size(), 1u);
  const FolderPlan& plan = selection->folders[0];
  EXPECT_TRUE(plan.bcj2);
  // The inputs follow the BCJ2 decoder's order: main stream, call stream, jump stream, range coder
  // stream.
  ASSERT_EQ(plan.inputs.size(), 4u);
  EXPECT_EQ(plan.inputs[0].coder, InputCoder::Lzma2);
  EXPECT_EQ(plan.inputs[1].coder, InputCoder::Lzma);
  EXPECT_EQ(plan.inputs[2].coder, InputCoder::Lzma);
  EXPECT_EQ(plan.inputs[3].coder, InputCoder::Raw);
  // The range coder stream is stored, so nothing changes its length.
  EXPECT_EQ(plan.inputs[3].output_size, plan.inputs[3].packed_size);
  // BCJ2 moves branch targets out of the main stream into the call and jump streams, so those
  // three add up to the output. The range coder bytes merely steer the merging and are not
  // counted.
  EXPECT_EQ(plan.inputs[0].output_size + plan.inputs[1].output_size + plan.inputs[2].output_size, plan.output_size);
  EXPECT_EQ(plan.output_size, package.manifest.folders[0].unpack_size());
}

// Here the two files lie in different folders, so the folder number has to order them before any
// offset does.
TEST(FolderSelection, OrdersMembersByFolderAndOffset) {
  const test::PayloadPackage& package = packages().split;
  const std::vector<std::string> requested{"Display.Driver/ls", "Display.Driver/cat"};
  auto selection = select_members(package.manifest, requested, package.bytes.size(), test::kSelectionTexts);
  ASSERT_TRUE(selection) << selection.error().text;
  ASSERT_EQ(selection->folders.size(), 2u);
  EXPECT_LT(selection->folders[0].folder, selection->folders[1].folder);
  ASSERT_EQ(selection->members.size(), 2u);
  EXPECT_LT(selection->members[0].folder, selection->members[1].folder);
  for (const FolderPlan& plan : selection->folders) {
    EXPECT_FALSE(plan.bcj2);
    ASSERT_EQ(plan.inputs.size(), 1u);
    EXPECT_EQ(plan.inputs[0].coder, InputCoder::Lzma2);
    // With a single coder, its output is the folder's output.
    EXPECT_EQ(plan.inputs[0].output_size, plan.output_size);
  }
}

TEST(FolderSelection, AcceptsOnlySafeDistinctPaths) {
  struct Case {
    std::vector<std::string> paths;
    std::string_view expected;
  };
  // unsafe_path judges the form of a request, no_unique_entry a well-formed path that matches
  // nothing. COM10 and lpt10 therefore get past the device name check, while COM0, LPT1 and com9
  // do not. Letter case is ignored when looking for duplicates, but not when looking up an entry:
  // "Display.Driver/LS" alone is simply not found. The 257 equal paths are reported for their
  // number and not as duplicates, so the count is checked first.
  const std::vector<Case> cases{
      {{"Display.Driver/ls"}, ""},
      {{"Display.Driver/COM10.dll"}, test::kSelectionTexts.no_unique_entry},
      {{"Display.Driver/lpt10"}, test::kSelectionTexts.no_unique_entry},
      {{"Display.Driver/COM0.dll"}, test::kSelectionTexts.unsafe_path},
      {{"ls"}, test::kSelectionTexts.unsafe_path},
      {{"Display.Driver//ls"}, test::kSelectionTexts.unsafe_path},
      {{"/Display.Driver/ls"}, test::kSelectionTexts.unsafe_path},
      {{"Display.Driver/ls/"}, test::kSelectionTexts.unsafe_path},
      {{"Display.Driver./ls"}, test::kSelectionTexts.unsafe_path},
      {{".Display/ls"}, test::kSelectionTexts.unsafe_path},
      {{"Display..Driver/ls"}, test::kSelectionTexts.unsafe_path},
      {{"Display.Driver/con.sys"}, test::kSelectionTexts.unsafe_path},
      {{"Display.Driver/Con"}, test::kSelectionTexts.unsafe_path},
      {{"Display.Driver/LPT1.dll"}, test::kSelectionTexts.unsafe_path},
      {{"Display.Driver/com9"}, test::kSelectionTexts.unsafe_path},
      {{"Display Driver/ls"}, test::kSelectionTexts.unsafe_path},
      {{"Display.Driver/l\xC3\xA9"}, test::kSelectionTexts.unsafe_path},
      {{"D/" + std::string(256, 'a')}, test::kSelectionTexts.unsafe_path},
      {{"D/" + std::string(1'023, 'a')}, test::kSelectionTexts.unsafe_path},
      {{"Display.Driver/ls", "display.driver/LS"}, test::kSelectionTexts.unsafe_path},
      {{"Display.Driver/LS"}, test::kSelectionTexts.no_unique_entry},
      {{"Display.Driver"}, test::kSelectionTexts.unsafe_path},
      {{}, test::kSelectionTexts.selection_bound},
      {std::vector<std::string>(257, "Display.Driver/ls"), test::kSelectionTexts.selection_bound},
  };
  const test::PayloadPackage& package = packages().bcj2;
  for (const Case& test : cases) {
    EXPECT_EQ(error_of(select_members(package.manifest, test.paths, package.bytes.size(), test::kSelectionTexts)),
              test.expected)
        << (test.paths.empty() ? "(none)" : test.paths[0]);
  }
}

// Each edit starts from a fresh copy of a directory that is accepted, as the "unchanged" case
// confirms, so the refusal can be put down to the edit.
TEST(FolderSelection, RefusesEditedDirectories) {
  struct Case {
    std::string name;
    // The second argument is the package length, passed by reference so that a case can claim a
    // length over 2 GiB without such a file.
    std::function<void(ArchiveDirectory&, std::uint64_t&)> edit;
    std::string_view expected;
  };
  // The explicit reference return is needed: a plain lambda would return a copy and the edits
  // would be lost.
  const auto ls = [](ArchiveDirectory& manifest) -> EntryStream& { return stream_of(manifest, "Display.Driver/ls"); };
  const std::uint64_t quarter_gib = 268'435'456;
  // Several cases go one past a boundary: 2,147,483,649 is 2 GiB + 1, folder 1 follows the single
  // folder 0, and output 4 follows coders 0 to 3. For "member beyond the output", an output of 100
  // and a member of 30 would give offset 71 and end 101. With the largest offset, adding the size
  // wraps round to a small number, so a plain sum compared with the output size would miss it.
  const std::vector<Case> cases{
      {"unchanged", [](ArchiveDirectory&, std::uint64_t&) {}, ""},
      {"package over 2 GiB", [](ArchiveDirectory&, std::uint64_t& length) { length = 2'147'483'649; },
       test::kSelectionTexts.selection_bound},
      {"4,097 entries",
       [](ArchiveDirectory& m, std::uint64_t&) {
         // resize keeps the real entries and fills up behind them, so the requested files are
         // still present and the count is what gets refused.
         m.summary.entries.resize(4'097, ArchiveEntry{"x/y", 0, true});
       },
       test::kSelectionTexts.selection_bound},
      {"65 folders", [](ArchiveDirectory& m, std::uint64_t&) { m.folders.resize(65, m.folders[0]); },
       test::kSelectionTexts.selection_bound},
      {"entry named twice",
       [](ArchiveDirectory& m, std::uint64_t&) {
         m.summary.entries.push_back(m.summary.entries[entry_index(m, "Display.Driver/ls")]);
       },
       test::kSelectionTexts.no_unique_entry},
      {"entry is a directory",
       [](ArchiveDirectory& m, std::uint64_t&) {
         m.summary.entries[entry_index(m, "Display.Driver/ls")].directory = true;
       },
       test::kSelectionTexts.no_unique_entry},
      {"two streams for one entry", [&](ArchiveDirectory& m, std::uint64_t&) { m.entry_streams.push_back(ls(m)); },
       test::kSelectionTexts.member_mapping},
      {"stream size differs from entry", [&](ArchiveDirectory& m, std::uint64_t&) { --ls(m).size; },
       test::kSelectionTexts.member_mapping},
      {"empty member",
       [&](ArchiveDirectory& m, std::uint64_t&) {
         // Stream and entry are changed together so that they still agree. A mismatch gives the
         // same error text and would hide whether the zero size itself is refused.
         ls(m).size = 0;
         m.summary.entries[entry_index(m, "Display.Driver/ls")].bytes = 0;
       },
       test::kSelectionTexts.member_mapping},
      {"member over 256 MiB",
       [&](ArchiveDirectory& m, std::uint64_t&) {
         // One byte over 256 MiB, again in both places, so that the size limit and not a mismatch
         // is tested.
         ls(m).size = quarter_gib + 1;
         m.summary.entries[entry_index(m, "Display.Driver/ls")].bytes = quarter_gib + 1;
       },
       test::kSelectionTexts.member_mapping},
      {"no folder", [&](ArchiveDirectory& m, std::uint64_t&) { ls(m).folder.reset(); },
       test::kSelectionTexts.no_stream},
      {"folder missing", [&](ArchiveDirectory& m, std::uint64_t&) { ls(m).folder = 1; },
       test::kSelectionTexts.folder_missing},
      {"main output missing", [](ArchiveDirectory& m, std::uint64_t&) { m.folders[0].main_output = 4; },
       test::kSelectionTexts.output_missing},
      {"member beyond the output",
       [&](ArchiveDirectory& m, std::uint64_t&) { ls(m).offset = m.folders[0].unpack_size() - ls(m).size + 1; },
       test::kSelectionTexts.range},
      {"member offset overflows", [&](ArchiveDirectory& m, std::uint64_t&) { ls(m).offset = ~std::uint64_t{0}; },
       test::kSelectionTexts.range},
      {"no CRC", [&](ArchiveDirectory& m, std::uint64_t&) { ls(m).crc.reset(); }, test::kSelectionTexts.requires_crc},
      {"members overlap",
       [&](ArchiveDirectory& m, std::uint64_t&) { stream_of(m, "Display.Driver/cat").offset = ls(m).offset + 1; },
       test::kSelectionTexts.members_overlap},
  };
  const test::PayloadPackage& package = packages().bcj2;
  const std::vector<std::string> requested{"Display.Driver/ls", "Display.Driver/cat"};
  for (const Case& test : cases) {
    ArchiveDirectory manifest = package.manifest;
    std::uint64_t length = package.bytes.size();
    test.edit(manifest, length);
    EXPECT_EQ(error_of(select_members(manifest, requested, length, test::kSelectionTexts)), test.expected) << test.name;
  }
}

// Covers limits that concern several folders together; the split package is used because each
// requested file there brings in a folder of its own.
TEST(FolderSelection, BoundsTheFoldersItReads) {
  const test::PayloadPackage& package = packages().split;
  // Three files need three folders, which is refused, while the ordering test above is granted
  // two.
  const std::vector<std::string> all{"Display.Driver/ls", "Display.Driver/cat", "Display.Driver/env"};
  EXPECT_EQ(error_of(select_members(package.manifest, all, package.bytes.size(), test::kSelectionTexts)),
            test::kSelectionTexts.too_many_folders);

  const std::vector<std::string> two{"Display.Driver/ls", "Display.Driver/cat"};
  ArchiveDirectory shared = package.manifest;
  // The folder numbers are looked up, since the order in which the files were packed is not fixed
  // here.
  const std::uint64_t ls_folder = *stream_of(shared, "Display.Driver/ls").folder;
  const std::uint64_t cat_folder = *stream_of(shared, "Display.Driver/cat").folder;
  // The later stream is moved to start on the earlier one's last byte, so it still ends inside the package.
  PackStream& ls_packed = shared.folders[ls_folder].pack_streams[0];
  PackStream& cat_packed = shared.folders[cat_folder].pack_streams[0];
  // Which of the two lies first is found at run time. The references stay valid because nothing
  // below resizes the folders or their pack streams.
  PackStream& earlier = ls_packed.offset < cat_packed.offset ? ls_packed : cat_packed;
  PackStream& later = ls_packed.offset < cat_packed.offset ? cat_packed : ls_packed;
  // If the earlier stream has offset 100 and size 50, it covers 100 to 149 and the later one now
  // starts at 149: one shared byte is enough to be refused.
  later.offset = earlier.offset + earlier.size - 1;
  EXPECT_EQ(error_of(select_members(shared, two, package.bytes.size(), test::kSelectionTexts)),
            test::kSelectionTexts.folders_overlap);

  // Starts from the untouched manifest and not from `shared`, so the overlap made above cannot be
  // the reason for the refusal.
  ArchiveDirectory broken = package.manifest;
  broken.folders[cat_folder].pack_streams[0].size = 0;
  EXPECT_EQ(error_of(select_members(broken, two, package.bytes.size(), test::kSelectionTexts)),
            test::kSelectionTexts.empty_packed_stream);
}

// Edits of the BCJ2 folder that 7zz wrote: three producers (jump, call, main),
// then the BCJ2 coder, whose inputs are numbered 3 to 6.
TEST(PayloadCoderGraph, ReviewsOnlyTheTwoReviewedGraphs) {
  const test::PayloadPackage& package = packages().bcj2;
  const ArchiveFolder& written = package.manifest.folders[0];
  // The edits below rely on this layout, with coder 3 as the root, so the test stops here if the
  // package was written differently.
  ASSERT_EQ(written.coders.size(), 4u);
  ASSERT_EQ(written.main_output, 3u);
  const std::size_t root = 3;
  // Inputs are numbered across the coders in order. The three producers with one input apiece take
  // 0 to 2, which leaves 3 as the first BCJ2 input.
  const std::uint64_t first = 3;

  // An LZMA2 dictionary byte p means (2 | (p & 1)) << (p / 2 + 11). For 0x1C, which is 28, that is
  // 2 << 25, or 64 MiB.
  const std::string lzma2_64_mib(1, '\x1C');
  struct Case {
    std::string name;
    std::function<void(ArchiveFolder&)> edit;
    std::string_view expected;
  };
  // Finds what feeds BCJ2 input k, where 0 is the main stream, 1 the call stream and 2 the jump
  // stream. The binding's output number also serves as a coder index, which holds because each
  // coder has one output. Input 3 is packed and not bound, so asking for it throws.
  const auto producer = [&](const ArchiveFolder& folder, std::uint64_t k) -> std::size_t {
    for (const StreamBinding& binding : folder.bindings) {
      if (binding.input == first + k) return binding.output;
    }
    throw std::runtime_error("unbound input");
  };
  const auto producer_of = [&](ArchiveFolder& folder, std::uint64_t k) -> FolderCoder& {
    return folder.coders[producer(folder, k)];
  };
  // Cases that need a particular producer find it through the bindings instead of assuming its
  // index. Where one edit would upset a second property, that property is adjusted too, so the
  // named fault is the one left to find.
  const std::vector<Case> cases{
      {"unchanged", [](ArchiveFolder&) {}, ""},
      {"five coders",
       [](ArchiveFolder& f) {
         f.coders.push_back(f.coders[1]);
         // The fifth coder gets an output size as well, which keeps the two lists equally long.
         f.unpack_sizes.push_back(1);
       },
       test::kSelectionTexts.graph_subset},
      {"two outputs", [](ArchiveFolder& f) { f.coders[1].outputs = 2; }, test::kSelectionTexts.graph_subset},
      {"pack stream count differs", [](ArchiveFolder& f) { f.pack_streams.pop_back(); },
       test::kSelectionTexts.graph_subset},
      {"root beyond the coders", [](ArchiveFolder& f) { f.main_output = 4; }, test::kSelectionTexts.root_invalid},
      {"output over 3 GiB", [&](ArchiveFolder& f) { f.unpack_sizes[root] = 3'221'225'473; },
       test::kSelectionTexts.output_bound},
      {"empty output", [&](ArchiveFolder& f) { f.unpack_sizes[root] = 0; }, test::kSelectionTexts.output_bound},
      {"empty packed stream", [](ArchiveFolder& f) { f.pack_streams[1].size = 0; },
       test::kSelectionTexts.empty_packed_stream},
      {"packed stream past the package", [](ArchiveFolder& f) { f.pack_streams[3].size += 1'000'000; },
       test::kSelectionTexts.range},
      {"packed streams overlap",
       [](ArchiveFolder& f) { f.pack_streams[1].offset = f.pack_streams[0].offset + f.pack_streams[0].size - 1; },
       test::kSelectionTexts.packed_overlap},
      {"packed input named twice", [](ArchiveFolder& f) { f.packed_stream_indices[1] = f.packed_stream_indices[0]; },
       test::kSelectionTexts.duplicate_packed_input},
      {"call stream from LZMA2",
       [&](ArchiveFolder& f) {
         FolderCoder& call = producer_of(f, 1);
         call.method = "LZMA2";
         // Properties are replaced along with the method. 0x10 is a valid LZMA2 byte for 1 MiB, so
         // the refusal is about the coder's place in the graph.
         call.properties = "\x10";
       },
       test::kSelectionTexts.producer_mapping},
      {"main stream from LZMA",
       [&](ArchiveFolder& f) {
         FolderCoder& main = producer_of(f, 0);
         main.method = "LZMA";
         // One properties byte, then the dictionary size in little-endian order, here 65,536. The
         // explicit length of 5 is needed because the literal contains zero bytes, at which the
         // string would otherwise end.
         main.properties = std::string("\x5D\x00\x00\x01\x00", 5);
       },
       test::kSelectionTexts.producer_mapping},
      {"range coder input bound to a coder",
       [&](ArchiveFolder& f) {
         for (StreamBinding& binding : f.bindings) {
           // Moves the jump producer from input 5 to input 6, so the range coder stream is bound
           // to a coder and the jump input to none.
           if (binding.input == first + 2) binding.input = first + 3;
         }
       },
       test::kSelectionTexts.producer_mapping},
      {"BCJ2 with properties", [&](ArchiveFolder& f) { f.coders[root].properties = "\x01"; },
       test::kSelectionTexts.not_bcj2_graph},
      {"BCJ-x86 before LZMA2",
       [](ArchiveFolder& f) {
         // A chain of two: coder 1 unpacks packed input 1 and feeds coder 0, whose output is the
         // folder's. The size, packed input and pack stream lists are cut to fit, so it is
         // consistent in itself and refused for not being the BCJ2 graph.
         f.coders = {FolderCoder{"BCJ-x86", "", 1, 1}, FolderCoder{"LZMA2", "\x10", 1, 1}};
         f.bindings = {StreamBinding{0, 1}};
         f.unpack_sizes.resize(2);
         f.packed_stream_indices = {1};
         f.pack_streams.resize(1);
         f.main_output = 0;
       },
       test::kSelectionTexts.not_bcj2_graph},
      {"producer with two inputs", [](ArchiveFolder& f) { f.coders[1].inputs = 2; },
       test::kSelectionTexts.producer_inputs},
      {"binding into the root's output", [&](ArchiveFolder& f) { f.bindings[0].output = root; },
       test::kSelectionTexts.ambiguous_binding},
      {"one output bound twice", [](ArchiveFolder& f) { f.bindings[1].output = f.bindings[0].output; },
       test::kSelectionTexts.ambiguous_binding},
      {"binding outside the BCJ2 inputs", [](ArchiveFolder& f) { f.bindings[0].input = 0; },
       test::kSelectionTexts.ambiguous_binding},
      {"producer dictionaries over 96 MiB",
       [&](ArchiveFolder& f) {
         // Main and call producers declare 64 MiB each. Either is below 96 MiB alone, but together
         // they make 128 MiB, so the limit has to apply to the sum.
         producer_of(f, 0).properties = lzma2_64_mib;
         producer_of(f, 1).properties = std::string("\x5D\x00\x00\x00\x04", 5);
       },
       test::kSelectionTexts.range},
      {"unsupported producer properties", [&](ArchiveFolder& f) { producer_of(f, 0).properties = "\x1D"; },
       test::kSelectionTexts.coder.properties},
      {"producer input not packed", [](ArchiveFolder& f) { f.packed_stream_indices[0] = 9; },
       test::kSelectionTexts.no_packed_stream},
      {"call size not a multiple of 4",
       [&](ArchiveFolder& f) {
         // Call stream and root grow by the same byte, so the three sizes still add up. The
         // following case breaks the sum with the same error text, so this one must leave only the
         // multiple of 4 violated.
         f.unpack_sizes[producer(f, 1)] += 1;
         f.unpack_sizes[root] += 1;
       },
       test::kSelectionTexts.bcj2_sizes},
      {"sizes sum one byte short", [&](ArchiveFolder& f) { f.unpack_sizes[root] += 1; },
       test::kSelectionTexts.bcj2_sizes},
  };
  for (const Case& test : cases) {
    // Copied for each case, so an edit cannot carry over into the next one.
    ArchiveFolder folder = written;
    test.edit(folder);
    EXPECT_EQ(error_of(plan_folder(folder, package.bytes.size(), test::kSelectionTexts)), test.expected) << test.name;
  }

  // The second accepted graph is one LZMA2 coder. Giving that coder LZMA with properties that suit
  // it shows that a lone LZMA coder is refused for its method.
  ArchiveFolder single = packages().split.manifest.folders[0];
  EXPECT_EQ(error_of(plan_folder(single, packages().split.bytes.size(), test::kSelectionTexts)), "");
  single.coders[0].method = "LZMA";
  single.coders[0].properties = std::string("\x5D\x00\x00\x01\x00", 5);
  EXPECT_EQ(error_of(plan_folder(single, packages().split.bytes.size(), test::kSelectionTexts)),
            test::kSelectionTexts.single_stream_graph);
}

TEST(ExtractionDeadlines, ExpireOnTheFlagOrPastTheirLimit) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    bool cancel;
    bool expired;
  };
  // Exactly 180 s is still within the limit and one nanosecond more is not. The flag expires the
  // deadline with no time gone. A clock that steps back 5 s must not expire it, as it would if the
  // negative difference were taken as a huge unsigned one.
  const std::vector<Case> cases{
      {0s, false, false}, {180s, false, false}, {180s + 1ns, false, true}, {0s, true, true}, {-5s, false, false},
  };
  for (const Case& test : cases) {
    base::ManualClock clock;
    // Starting at 1,000 s lets the -5 s case land on 995 s instead of before the clock's start.
    clock.advance(1'000s);
    std::atomic<bool> cancel{false};
    const ExtractionDeadline deadline(cancel, clock, kMetadataDecodeLimit);
    clock.advance(test.elapsed);
    // Set after the deadline was built, so expired() has to look at the live flag and not at a
    // value taken during construction.
    cancel = test.cancel;
    EXPECT_EQ(deadline.expired(), test.expired) << test.elapsed.count();
  }
}

}  // namespace
}  // namespace quillet::formats::sevenzip
