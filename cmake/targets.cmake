# The four kinds of target. A folder's sources are found by name, so a new file needs no line in a CMakeLists.txt.

if(XQ_BUILD_TESTS OR XQ_BUILD_FUZZERS)
  enable_testing()
endif()
if(XQ_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(XQ_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

set(XQ_ISOLATE ${PROJECT_SOURCE_DIR}/tests/support/isolate)

# xq_add_library(NAME FOLDERS dir... INCLUDE dir... [LINK lib...] [PRIVATE_LINK lib...])
# A static library of every source below the folders.
function(xq_add_library name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;INCLUDE;LINK;PRIVATE_LINK" ${ARGN})
  list(TRANSFORM ARG_FOLDERS APPEND /*.[ch]pp OUTPUT_VARIABLE patterns)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})
  add_library(${name} STATIC ${sources} ${CMAKE_CURRENT_LIST_FILE})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
  target_link_libraries(${name} PUBLIC ${ARG_LINK} PRIVATE ${ARG_PRIVATE_LINK})
endfunction()

# xq_add_test_support(NAME LINK lib...)
# The fixtures in this library's tests/support/, for its own tests and those of the layers above, which include them
# by their path from the top: <sip-core/tests/support/NAME.hpp>.
function(xq_add_test_support name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  if(XQ_BUILD_TESTS)
    xq_add_library(${name} FOLDERS tests/support INCLUDE ${PROJECT_SOURCE_DIR} LINK xq-test-support ${ARG_LINK})
    target_compile_options(${name} PRIVATE -O1)
  endif()
endfunction()

# xq_add_tests(NAME FOLDER dir LABEL label LINK lib...)
# One GoogleTest executable of the sources in the folder. Each test runs in a process and a network namespace of its
# own.
function(xq_add_tests name)
  cmake_parse_arguments(ARG "" "FOLDER;LABEL" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_FOLDER}/*.cpp)
  if(NOT XQ_BUILD_TESTS OR NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} xq-test-support GTest::gtest_main)
  target_compile_options(${name} PRIVATE -O0)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${XQ_ISOLATE})
  gtest_discover_tests(${name} TEST_PREFIX ${ARG_LABEL}. NO_PRETTY_VALUES DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 180)
endfunction()

# xq_add_fuzzer(NAME LINK lib...)
# fuzz_NAME from NAME.cpp, seeded from corpus/NAME/ where that exists. As a test it runs for a few seconds.
function(xq_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  add_executable(fuzz_${name} ${name}.cpp)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LINK})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)

  set(found ${CMAKE_CURRENT_BINARY_DIR}/corpus/${name})
  file(MAKE_DIRECTORY ${found})
  file(GLOB seeds CONFIGURE_DEPENDS corpus/${name})
  add_test(NAME fuzz.${name} COMMAND ${XQ_ISOLATE} $<TARGET_FILE:fuzz_${name}> -max_total_time=10 ${found} ${seeds})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 180)
endfunction()

# xq_add_benchmark(NAME LINK lib...)
# bench_NAME from NAME.cpp.
function(xq_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  add_executable(bench_${name} ${name}.cpp)
  target_link_libraries(bench_${name} PRIVATE ${ARG_LINK} benchmark::benchmark_main)
  target_compile_definitions(bench_${name} PRIVATE XQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()
