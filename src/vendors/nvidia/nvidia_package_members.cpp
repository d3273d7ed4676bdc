/*
 * Chooses which members of an NVIDIA package are read and leaves the extraction to the shared 7z
 * member readers. Two functions ask for exact names, a fixed list or the caller's three. The third
 * passes is_display_driver_member as a filter and then checks that the result holds the kinds of
 * file it needs. All of them hand over the same refusal texts, the cancel flag and the clock.
 */
#include "vendors/nvidia/nvidia_package_members.h"

#include <algorithm>
#include <string>

#include "base/ascii.h"

namespace quillet::vendors::nvidia {

// Works on a lower-cased copy, so letter case doesn't matter. "Display.Driver/nv_disp.inf" is
// selected, while "Display.Driver/sub/a.inf" isn't, because a slash is not among the allowed
// characters; this keeps the selection to files directly in the folder.
bool is_display_driver_member(std::string_view path) {
  const std::string lower = base::ascii_lower(path);
  if (!lower.starts_with(kDisplayDriverFolderPrefix)) return false;
  const std::string_view name = std::string_view(lower).substr(kDisplayDriverFolderPrefix.size());
  if (name.empty() || name.size() > kMaxDisplayDriverFileNameBytes) return false;
  const bool plain = std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
  // The empty name was refused above, which front and back rely on. Names such as ".inf" and
  // "a..inf" stop here even though their characters are allowed.
  if (!plain || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) return false;
  // DisplayDriver.nvi lies in the same folder but fails this test; it is read through the
  // installer metadata list instead.
  return name == "license.txt" || (name.size() >= 4 && (name.ends_with(".inf") || name.ends_with(".cat")));
}

Result<formats::sevenzip::MemberList> read_package_7z_metadata(formats::ByteSource& package,
                                                               const formats::sevenzip::ArchiveDirectory& manifest,
                                                               const std::atomic<bool>& cancel,
                                                               base::MonotonicClock& clock) {
  return formats::sevenzip::read_named_members(package, manifest, kInstallerMetadataPaths,
                                               kInstallerMetadataIncompleteText, kMemberReadingTexts, cancel, clock);
}

// The span's fixed extent of three makes the number of paths part of the type. Apart from the path
// list, only the incomplete text differs from the installer metadata call.
Result<formats::sevenzip::MemberList> read_named_package_members(formats::ByteSource& package,
                                                                 const formats::sevenzip::ArchiveDirectory& manifest,
                                                                 std::span<const std::string_view, 3> member_paths,
                                                                 const std::atomic<bool>& cancel,
                                                                 base::MonotonicClock& clock) {
  return formats::sevenzip::read_named_members(package, manifest, member_paths, kAudioMetadataIncompleteText,
                                               kMemberReadingTexts, cancel, clock);
}

Result<formats::sevenzip::MemberList> read_display_driver_members(formats::ByteSource& package,
                                                                  const formats::sevenzip::ArchiveDirectory& manifest,
                                                                  const std::atomic<bool>& cancel,
                                                                  base::MonotonicClock& clock) {
  auto members = formats::sevenzip::read_selected_members(package, manifest, is_display_driver_member,
                                                          kMemberReadingTexts, cancel, clock);
  if (!members) return members;
  // The filter lower-cased only its own copy, so the member paths are lower-cased again before
  // their endings are compared.
  const auto ends_with = [](std::string_view suffix) {
    return [suffix](const formats::sevenzip::ExtractedMetadataMember& member) {
      return base::ascii_lower(member.path).ends_with(suffix);
    };
  };
  // The filter judges one path at a time and can't require a pair. A selection of license.txt and
  // one .inf passes it but fails here for want of a .cat.
  if (!std::ranges::any_of(*members, ends_with(".inf")) || !std::ranges::any_of(*members, ends_with(".cat"))) {
    return fail(kDisplayMetadataIncompleteText);
  }
  return members;
}

}  // namespace quillet::vendors::nvidia
