#pragma once

// 7z packages that 7zz writes at test time over real binaries of this machine,
// with their directory read back, for the tests of the payload decoders.

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/sevenzip/archive_directory.h"
#include "support/package_fixture.h"
#include "support/temp_folder.h"

namespace quillet::test {

struct PayloadPackage {
  std::string bytes{};
  formats::sevenzip::ArchiveDirectory manifest{};
  // Archive path to the member's bytes.
  std::map<std::string, std::string> files{};
};

// Real executables of this machine, under the archive paths the tests use.
inline std::map<std::string, std::string> real_binaries() {
  const std::vector<std::pair<std::string, std::filesystem::path>> sources{
      {"Display.Driver/ls", "/usr/bin/ls"},
      {"Display.Driver/cat", "/usr/bin/cat"},
      {"Display.Driver/env", "/usr/bin/env"},
  };
  std::map<std::string, std::string> files;
  for (const auto& [to, from] : sources) files[to] = read_file(from);
  return files;
}

// Writes `files` under `folder` and packs them with 7zz's `switches`; the header is
// left plain so its directory can be read without the encoded-header decoder.
inline PayloadPackage make_payload_package(const std::filesystem::path& folder,
                                           const std::map<std::string, std::string>& files,
                                           const std::string& switches) {
  const std::filesystem::path source = folder / "source";
  std::vector<std::string> members;
  for (const auto& [path, data] : files) {
    std::filesystem::create_directories((source / path).parent_path());
    write_file(source / path, data);
    members.push_back(path);
  }
  PayloadPackage package;
  package.files = files;
  package.bytes = make_7z_archive(source, members, switches + " -mhc=off");
  const NextHeader next = next_header_of(package.bytes);
  auto manifest = formats::sevenzip::read_archive_directory(next.bytes, next.offset, kSevenZipSignatureBytes);
  if (!manifest) throw std::runtime_error(manifest.error().text);
  package.manifest = std::move(*manifest);
  return package;
}

}  // namespace quillet::test
