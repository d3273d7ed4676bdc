// Writes the page's tables of the driver sources (frontend/src/shared/generated/sources.js) from
// the registrations, before the build bundles the front-end:
//   quillet-source-tables <module path>
// The module is replaced whole through a file beside it, and only when its text changed, so that
// a build with unchanged registrations leaves the front-end's sources as they were and does not
// make the front-end look older than them.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/frontend_source_tables.h"
#include "app/source_registrations.h"

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text goes to a file beside the module, which then takes the module's name, so that a reader
// (or a build stopped half way) sees the old module or the new one, never a part.
bool replace_whole(const fs::path& path, std::string_view text) {
  const fs::path written = fs::path(path).concat(".new");
  {
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::fprintf(stderr, "quillet-source-tables: %s could not be written.\n", written.c_str());
      return false;
    }
  }
  std::error_code error;
  fs::rename(written, path, error);
  if (error) {
    std::fprintf(stderr, "quillet-source-tables: %s could not replace %s: %s.\n", written.c_str(), path.c_str(),
                 error.message().c_str());
    fs::remove(written, error);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillet-source-tables <module path>\n");
    return 2;
  }
  const fs::path path(argv[1]);
  const std::vector<quillet::vendors::SourceRegistration>& registrations = quillet::app::product_source_registrations();
  const quillet::Result<std::string> module = quillet::app::frontend_source_tables(registrations);
  if (!module) {
    std::fprintf(stderr, "quillet-source-tables: %s\n", module.error().text.c_str());
    return 1;
  }
  if (read_text(path) == *module) return 0;
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) {
    std::fprintf(stderr, "quillet-source-tables: %s could not be made: %s.\n", path.parent_path().c_str(),
                 error.message().c_str());
    return 1;
  }
  return replace_whole(path, *module) ? 0 : 1;
}
