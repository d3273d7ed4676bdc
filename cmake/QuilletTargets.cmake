# Shared compile rules and the helpers every area's CMakeLists.txt uses.

add_library(quillet_options INTERFACE)
target_compile_options(quillet_options INTERFACE -Wall -Wextra -Werror -Wpedantic)
if(QUILLET_SANITIZE)
  target_compile_options(quillet_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(quillet_options INTERFACE -fsanitize=address,undefined)
endif()
if(QUILLET_BUILD_FUZZ)
  # Clang of this Debian release only has std::expected in libc++.
  target_compile_options(quillet_options INTERFACE -stdlib=libc++ -fsanitize=fuzzer-no-link,address)
  target_link_options(quillet_options INTERFACE -stdlib=libc++)
endif()

# quillet_add_area(name SOURCES ... DEPENDS ...): one static library per src/ folder,
# with its dependencies declared so a wrong include fails to link.
function(quillet_add_area name)
  cmake_parse_arguments(AREA "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(quillet_${name} STATIC ${AREA_SOURCES})
  # An area's files compile in batches as one unit, like the test programs (see quillet_add_test).
  # GCC then takes a class of one file that holds a file-local type for a header's class and warns;
  # within one area that is no fault, so the warning is off for these units.
  set_target_properties(quillet_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  target_compile_options(quillet_${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  target_include_directories(quillet_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quillet_${name} PUBLIC quillet_options ${AREA_DEPENDS} PRIVATE ${AREA_PRIVATE_DEPENDS})
endfunction()

# quillet_add_test(name LABELS ... SOURCES ... DEPENDS ... [PROPERTIES ...]): one GoogleTest
# program, its cases registered with CTest under the given labels and further test properties.
function(quillet_add_test name)
  cmake_parse_arguments(TEST "" "" "SOURCES;DEPENDS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${TEST_SOURCES})
  # A test program's files compile in batches as one unit, so the shared test headers (GoogleTest
  # above all) are parsed once per batch rather than once per file: most of the suite's build time.
  # Their file-local names must therefore be unique within the program.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE quillet_options ${TEST_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(QUILLET_SANITIZE)
    # Every case starts its program afresh. A position-independent program under the sanitizers
    # spends about half its start relocating its data (tens of megabytes of instrumented globals),
    # so the test programs are linked at a fixed address.
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  list(LENGTH TEST_LABELS label_count)
  if(label_count GREATER 1)
    # Discovered cases cannot carry a list of labels, so a program that belongs to
    # several areas runs as one test.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${TEST_LABELS}" ${TEST_PROPERTIES})
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS "${TEST_LABELS}" ${TEST_PROPERTIES} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
