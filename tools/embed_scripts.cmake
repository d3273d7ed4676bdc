# Writes a C++ source that holds the exact bytes of each embedded PowerShell
# script, so the executable carries them and the PowerShell stand-in can
# recognise them by digest.
#   cmake -DOUTPUT=<file.cpp> -DINPUTS=<a.ps1;b.ps1> [-DWORKERS=<name|library.ps1|worker.ps1;...>]
#         -DNAMESPACE=<quillet::area> -DHEADER=<area/header.h> -P embed_scripts.cmake
# Each library that owns scripts embeds them into its own namespace, beside the header (HEADER) that
# declares their accessors and its table, embedded_scripts().
# A worker script is embedded as one script named <name>: the library script
# loaded in library-only mode inside a dot-sourced block, so that its functions
# are the worker's own and it returns before reading any request, then the worker.
# A script named in COLLECTED carries the COLLECTOR's bytes in front of its own, so the scripts that
# share those functions keep one copy of them in the source: [-DCOLLECTOR=<c.ps1> -DCOLLECTED=<a;b>].
cmake_policy(SET CMP0057 NEW)
set(collector_bytes "")
if(COLLECTOR)
  file(READ "${COLLECTOR}" collector_bytes HEX)
endif()
set(body "")
set(table "")
set(entries "")
foreach(input IN LISTS INPUTS)
  get_filename_component(stem "${input}" NAME_WE)
  file(READ "${input}" bytes HEX)
  if(stem IN_LIST COLLECTED)
    string(PREPEND bytes "${collector_bytes}")
  endif()
  list(APPEND entries "${stem}|${bytes}")
endforeach()
string(HEX "$script:DriverStoreLibraryOnly = $true\n. {\n" library_start)
string(HEX "}\n$script:DriverStoreLibraryOnly = $false\n" library_end)
foreach(worker IN LISTS WORKERS)
  string(REPLACE "|" ";" parts "${worker}")
  list(GET parts 0 stem)
  list(GET parts 1 library)
  list(GET parts 2 script)
  file(READ "${library}" library_bytes HEX)
  file(READ "${script}" worker_bytes HEX)
  list(APPEND entries "${stem}|${library_start}${library_bytes}${library_end}${worker_bytes}")
endforeach()
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "|" split)
  string(SUBSTRING "${entry}" 0 ${split} stem)
  math(EXPR start "${split} + 1")
  string(SUBSTRING "${entry}" ${start} -1 bytes)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  string(APPEND body "constexpr unsigned char k_${stem}[] = {${bytes}};\n")
  string(APPEND body "}  // namespace\n\nstd::string_view ${stem}_script() {\n  return {reinterpret_cast<const char*>(k_${stem}), sizeof k_${stem}};\n}\n\nnamespace {\n")
  string(APPEND table "    ::quillet::windows_services::EmbeddedScript{\"${stem}\", ${stem}_script()},\n")
endforeach()
list(LENGTH entries count)
file(WRITE "${OUTPUT}.tmp" "// Generated from scripts/*.ps1 by tools/embed_scripts.cmake.
#include \"${HEADER}\"

#include <array>

namespace ${NAMESPACE} {

namespace {
${body}}  // namespace

std::span<const ::quillet::windows_services::EmbeddedScript> embedded_scripts() {
  static const std::array<::quillet::windows_services::EmbeddedScript, ${count}> scripts{
${table}  };
  return scripts;
}

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
