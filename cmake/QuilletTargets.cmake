# Shared compile rules and the helpers every area's CMakeLists.txt uses.

add_library(quillet_options INTERFACE)
target_compile_options(quillet_options INTERFACE -Wall -Wextra -Werror -Wpedantic)
if(QUILLET_SANITIZE)
  # Two checks of the undefined-behaviour set are left out, for they added a third to the
  # compile time and find nothing the rest cannot: at this optimisation level every null
  # dereference is a real load, which faults and AddressSanitizer reports; and the code reads
  # outside bytes only through character pointers and copies, never a cast to a wider type, so no
  # access can be misaligned.
  target_compile_options(quillet_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize=alignment,null -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  # The tests start a sanitized program a thousand times or more, and a position-independent one
  # is first relocated at some 300,000 places, each page written a private copy: a sixth of a
  # start. Linked at a fixed address, it starts without either.
  target_link_options(quillet_options INTERFACE -fsanitize=address,undefined -no-pie)
  # The linker's default merging of equal string tails saves a few megabytes in a program that no
  # one ships and cost a sixth of each of the hundred links of this build.
  target_link_options(quillet_options INTERFACE -Wl,-O0)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # The sanitized build is clang's, which compiles it in under half the time GCC takes. Clang 16
  # reports concepts one level below what libstdc++'s <expected> asks for, though it has what the
  # header uses (special members chosen by their constraints); told the later level, it compiles it.
  target_compile_options(quillet_options INTERFACE -U__cpp_concepts -D__cpp_concepts=202002L)
endif()
if(QUILLET_BUILD_FUZZ AND NOT (QUILLET_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
  message(FATAL_ERROR "The fuzz targets are built by clang with the sanitizers (the dev preset).")
endif()

# The standard headers most files include, parsed once per build instead of once per unit: in a
# test or fuzz program they are most of a unit's compile time. Units see them whether they include
# them or not, so the release build, which precompiles nothing, is where a missing include shows.
set(QUILLET_PRECOMPILED_STANDARD_HEADERS
    <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <expected> <filesystem> <functional> <map>
    <memory> <optional> <set> <span> <string> <string_view> <utility> <vector>)

# quillet_precompiled_headers(holder HEADERS ... LINK ...): a target whose precompiled headers
# others reuse. Reuse needs the same compile options, so the holder links what its users link.
function(quillet_precompiled_headers holder)
  cmake_parse_arguments(PCH "" "" "HEADERS;LINK" ${ARGN})
  add_library(${holder} OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp)
  target_include_directories(${holder} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${holder} PRIVATE quillet_options ${PCH_LINK})
  target_precompile_headers(${holder} PRIVATE ${PCH_HEADERS})
endfunction()

# quillet_reuse_precompiled_headers(target holder): the target's units start from the holder's
# precompiled headers when the build asks for them (QUILLET_PRECOMPILE).
function(quillet_reuse_precompiled_headers target holder)
  if(QUILLET_PRECOMPILE)
    target_precompile_headers(${target} REUSE_FROM ${holder})
  endif()
endfunction()

# How many files compile as one unit. In the precompiled sanitized build a unit's time is mostly
# the headers and library templates it shares with every other unit, so each program or area is
# one unit: 82 units where batches of 16 made 98, each of which parsed and generated that shared
# part again. The optimised build keeps smaller units, whose compile is their own code and runs
# side by side.
if(QUILLET_PRECOMPILE)
  set(QUILLET_UNITY_BATCH_SIZE 64)
else()
  set(QUILLET_UNITY_BATCH_SIZE 16)
endif()

# The standard headers alone, for the area libraries and the fuzz targets. An area's units parse
# them as often as a test program's do: on two cores that was some 40 seconds of the build.
if(QUILLET_PRECOMPILE)
  quillet_precompiled_headers(quillet_standard_precompiled HEADERS ${QUILLET_PRECOMPILED_STANDARD_HEADERS})
endif()

# quillet_add_area(name SOURCES ... DEPENDS ...): one static library per src/ folder,
# with its dependencies declared so a wrong include fails to link.
function(quillet_add_area name)
  cmake_parse_arguments(AREA "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(quillet_${name} STATIC ${AREA_SOURCES})
  quillet_reuse_precompiled_headers(quillet_${name} quillet_standard_precompiled)
  # An area's files compile in batches as one unit, like the test programs (see quillet_add_test).
  # GCC then takes a class of one file that holds a file-local type for a header's class and warns;
  # within one area that is no fault, so the warning is off for these units.
  set_target_properties(quillet_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUILLET_UNITY_BATCH_SIZE})
  target_compile_options(quillet_${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  target_include_directories(quillet_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quillet_${name} PUBLIC quillet_options ${AREA_DEPENDS} PRIVATE ${AREA_PRIVATE_DEPENDS})
endfunction()

# quillet_embed_scripts(<area> NAMESPACE <quillet::area> HEADER <area/header.h> SCRIPTS <stem>...
# [COLLECTED <stem>...] [WORKERS <name|library.ps1|worker.ps1>...]): builds the scripts/<stem>.ps1
# files into the library quillet_<area>, byte for byte, with the accessors and the table
# embedded_scripts() that HEADER declares in NAMESPACE (see tools/embed_scripts.cmake). COLLECTED
# scripts carry scripts/preflight_collector.ps1 in front of their own bytes. Each table is recorded
# for the PowerShell stand-in, which recognises every embedded script without naming its owner.
function(quillet_embed_scripts area)
  cmake_parse_arguments(EMBED "" "NAMESPACE;HEADER" "SCRIPTS;COLLECTED;WORKERS" ${ARGN})
  set(collector_file ${PROJECT_SOURCE_DIR}/scripts/preflight_collector.ps1)
  list(TRANSFORM EMBED_SCRIPTS PREPEND ${PROJECT_SOURCE_DIR}/scripts/ OUTPUT_VARIABLE script_files)
  list(TRANSFORM script_files APPEND .ps1)
  set(worker_files "")
  foreach(worker IN LISTS EMBED_WORKERS)
    string(REPLACE "|" ";" parts "${worker}")
    list(SUBLIST parts 1 2 files)
    list(APPEND worker_files ${files})
  endforeach()
  set(embedded_source ${CMAKE_CURRENT_BINARY_DIR}/embedded_scripts.cpp)
  add_custom_command(
    OUTPUT ${embedded_source}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${embedded_source} "-DINPUTS=${script_files}" "-DWORKERS=${EMBED_WORKERS}"
            -DCOLLECTOR=${collector_file} "-DCOLLECTED=${EMBED_COLLECTED}" -DNAMESPACE=${EMBED_NAMESPACE}
            -DHEADER=${EMBED_HEADER} -P ${PROJECT_SOURCE_DIR}/tools/embed_scripts.cmake
    DEPENDS ${script_files} ${worker_files} ${collector_file} ${PROJECT_SOURCE_DIR}/tools/embed_scripts.cmake
    COMMENT "Embedding the PowerShell scripts of quillet_${area}"
    VERBATIM)
  target_sources(quillet_${area} PRIVATE ${embedded_source})
  set_property(GLOBAL APPEND PROPERTY QUILLET_SCRIPT_TABLES "${EMBED_NAMESPACE}|quillet_${area}")
endfunction()

# The properties of a test that starts PowerShell 7. Each start costs seconds of processor time,
# so at most two such tests run at once: the `pwsh` resource of cmake/ctest_resources.json, which
# the dev test preset gives CTest, has two slots. Their high cost starts them first, so the quick
# tests fill the other cores beside them instead of leaving them alone at the end.
set(QUILLET_PWSH_TEST_PROPERTIES RESOURCE_GROUPS pwsh:1 COST 60)
# A test whose queries have a 15-second limit (the network cost and the task inspection) takes both
# slots: beside a second start on a busy machine the network cost query ran past its limit. It
# starts before all others: once they hold the slots both are seldom free at once, and such tests
# left to the last ran on their own while the other cores stood idle.
set(QUILLET_PWSH_ALONE_TEST_PROPERTIES RESOURCE_GROUPS pwsh:2 COST 200)

# How many processes run the cases of a test program that is not registered case by case.
set(QUILLET_TEST_SHARDS 4)

# quillet_add_test(name LABELS ... SOURCES ... DEPENDS ... [EACH_CASE] [POWERSHELL_CASES ...]
# [POWERSHELL_ALONE_CASES ...] [PROPERTIES ...]): one GoogleTest program registered with CTest under
# the given labels and further test properties. Under the sanitizers a program's start and exit (its
# instrumented globals registered, then the leak check) cost more than most of its cases, so its
# cases run in a few shards of one process each. EACH_CASE registers every case as its own test
# instead, for programs whose cases are long and share a scarce resource, so that CTest can spread
# them. POWERSHELL_CASES names the GoogleTest patterns of the cases that start PowerShell: only those
# hold a `pwsh` slot (in one process of their own when the program is sharded), the rest run freely.
# POWERSHELL_ALONE_CASES names those among them that need both slots (see above); the two lists
# name different cases. POWERSHELL_SHARDS spreads the POWERSHELL_CASES of a sharded program over that
# many processes (one by default), so that both `pwsh` slots can serve one program whose cases each
# start PowerShell, without a process start per case.
# To run one case of a sharded program: build/dev/tests/<area>/<program> --gtest_filter=<Suite.Case>.
function(quillet_add_test name)
  cmake_parse_arguments(TEST "EACH_CASE" "POWERSHELL_SHARDS"
                        "SOURCES;DEPENDS;LABELS;PROPERTIES;POWERSHELL_CASES;POWERSHELL_ALONE_CASES" ${ARGN})
  add_executable(${name} ${TEST_SOURCES})
  # A test program's files compile in batches as one unit, so the shared test headers (GoogleTest
  # above all) are parsed once per batch rather than once per file: most of the suite's build time.
  # Their file-local names must therefore be unique within the program.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUILLET_UNITY_BATCH_SIZE})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE quillet_options ${TEST_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main
                                        quillet_test_driver_source_rows)
  quillet_reuse_precompiled_headers(${name} quillet_test_precompiled)
  if(QUILLET_SANITIZE)
    # A position-independent program under the sanitizers spends about half its start relocating
    # its data (tens of megabytes of instrumented globals), so test programs have a fixed address.
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  list(LENGTH TEST_LABELS label_count)
  list(JOIN TEST_POWERSHELL_CASES ":" shared_filter)
  list(JOIN TEST_POWERSHELL_ALONE_CASES ":" alone_filter)
  # Every case that starts PowerShell, to leave out of the free-running tests.
  set(powershell_filter ${TEST_POWERSHELL_CASES} ${TEST_POWERSHELL_ALONE_CASES})
  list(JOIN powershell_filter ":" powershell_filter)
  if(TEST_EACH_CASE)
    if(NOT label_count EQUAL 1)
      message(FATAL_ERROR "${name}: discovered cases carry one label only.")
    endif()
    if(shared_filter)
      gtest_discover_tests(${name} TEST_FILTER "${shared_filter}"
        PROPERTIES LABELS "${TEST_LABELS}" ${QUILLET_PWSH_TEST_PROPERTIES} ${TEST_PROPERTIES} DISCOVERY_TIMEOUT 60)
    endif()
    if(alone_filter)
      gtest_discover_tests(${name} TEST_FILTER "${alone_filter}"
        PROPERTIES LABELS "${TEST_LABELS}" ${QUILLET_PWSH_ALONE_TEST_PROPERTIES} ${TEST_PROPERTIES} DISCOVERY_TIMEOUT 60)
    endif()
    if(powershell_filter)
      gtest_discover_tests(${name} TEST_FILTER "-${powershell_filter}"
        PROPERTIES LABELS "${TEST_LABELS}" ${TEST_PROPERTIES} DISCOVERY_TIMEOUT 60)
    else()
      gtest_discover_tests(${name} PROPERTIES LABELS "${TEST_LABELS}" ${TEST_PROPERTIES} DISCOVERY_TIMEOUT 60)
    endif()
    return()
  endif()
  if(shared_filter AND TEST_POWERSHELL_SHARDS GREATER 1)
    foreach(shard RANGE 1 ${TEST_POWERSHELL_SHARDS})
      math(EXPR shard_index "${shard} - 1")
      add_test(NAME ${name}/powershell-${shard} COMMAND ${name})
      set_tests_properties(${name}/powershell-${shard} PROPERTIES LABELS "${TEST_LABELS}"
        ENVIRONMENT
          "GTEST_FILTER=${shared_filter};GTEST_TOTAL_SHARDS=${TEST_POWERSHELL_SHARDS};GTEST_SHARD_INDEX=${shard_index};GTEST_BRIEF=1"
        ${QUILLET_PWSH_TEST_PROPERTIES} ${TEST_PROPERTIES})
    endforeach()
  elseif(shared_filter)
    add_test(NAME ${name}/powershell COMMAND ${name})
    set_tests_properties(${name}/powershell PROPERTIES LABELS "${TEST_LABELS}"
      ENVIRONMENT "GTEST_FILTER=${shared_filter};GTEST_BRIEF=1" ${QUILLET_PWSH_TEST_PROPERTIES} ${TEST_PROPERTIES})
  endif()
  if(alone_filter)
    add_test(NAME ${name}/powershell-alone COMMAND ${name})
    set_tests_properties(${name}/powershell-alone PROPERTIES LABELS "${TEST_LABELS}"
      ENVIRONMENT "GTEST_FILTER=${alone_filter};GTEST_BRIEF=1" ${QUILLET_PWSH_ALONE_TEST_PROPERTIES} ${TEST_PROPERTIES})
  endif()
  set(shard_filter "")
  if(powershell_filter)
    set(shard_filter ";GTEST_FILTER=-${powershell_filter}")
  endif()
  foreach(shard RANGE 1 ${QUILLET_TEST_SHARDS})
    math(EXPR shard_index "${shard} - 1")
    add_test(NAME ${name}/${shard} COMMAND ${name})
    # Brief output: a failed shard shows its failed cases, not every case it ran.
    set_tests_properties(${name}/${shard} PROPERTIES LABELS "${TEST_LABELS}"
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${QUILLET_TEST_SHARDS};GTEST_SHARD_INDEX=${shard_index};GTEST_BRIEF=1${shard_filter}"
      ${TEST_PROPERTIES})
  endforeach()
endfunction()
