# Writes a C++ source that holds the exact bytes of each embedded PowerShell
# script, so the executable carries them and the PowerShell stand-in can
# recognise them by digest.
#   cmake -DOUTPUT=<file.cpp> -DINPUTS=<a.ps1;b.ps1> -P embed_scripts.cmake
set(body "")
set(table "")
foreach(input IN LISTS INPUTS)
  get_filename_component(stem "${input}" NAME_WE)
  file(READ "${input}" bytes HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  string(APPEND body "constexpr unsigned char k_${stem}[] = {${bytes}};\n")
  string(APPEND body "}  // namespace\n\nstd::string_view ${stem}_script() {\n  return {reinterpret_cast<const char*>(k_${stem}), sizeof k_${stem}};\n}\n\nnamespace {\n")
  string(APPEND table "    EmbeddedScript{\"${stem}\", ${stem}_script()},\n")
endforeach()
list(LENGTH INPUTS count)
file(WRITE "${OUTPUT}.tmp" "// Generated from scripts/*.ps1 by tools/embed_scripts.cmake.
#include \"windows_services/embedded_scripts.h\"

#include <array>

namespace quillet::windows_services {

namespace {
${body}}  // namespace

std::span<const EmbeddedScript> embedded_scripts() {
  static const std::array<EmbeddedScript, ${count}> scripts{
${table}  };
  return scripts;
}

}  // namespace quillet::windows_services
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
