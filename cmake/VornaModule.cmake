# Helpers that keep every module, test suite, benchmark and fuzz target declared the same way.

# vorna_module(<name> [DEPS <targets...>])
# A static, position-independent library vorna_<name> from every source under src/<name>/.
# Include paths are rooted at src/. DEPS are the modules (and packages) it may use.
function(vorna_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    # A module whose code has not been written yet: headers only.
    add_library(vorna_${name} INTERFACE)
    target_include_directories(vorna_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    return()
  endif()
  add_library(vorna_${name} STATIC ${sources})
  target_include_directories(vorna_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_compile_definitions(vorna_${name} PRIVATE VORNA_BUILDING=1)
  target_link_libraries(vorna_${name} PUBLIC ${M_DEPS})
  set_property(GLOBAL APPEND PROPERTY VORNA_MODULES vorna_${name})
endfunction()

# vorna_test(<name> [DIR <folder under tests/>] [DEPS <targets...>])
# One GoogleTest executable test_<name> from every source under tests/<DIR>/ (default: <name>),
# run by ctest through the launcher that gives each run a fresh temporary working directory.
# Large modules have one executable per area so that ctest runs the areas in parallel.
function(vorna_test name)
  cmake_parse_arguments(T "" "DIR" "DEPS" ${ARGN})
  if(NOT T_DIR)
    set(T_DIR ${name})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${T_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/launch $<TARGET_FILE:test_${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# vorna_bench(<name> SOURCES <files...> [DEPS <targets...>])
function(vorna_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

# vorna_fuzz(<name> SOURCES <files...> [DEPS <targets...>])
function(vorna_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${name} ${F_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${F_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# vorna_peer(<name> DIR <folder under tests/> [DEPS <targets...>])
# A static library vorna_peer_<name> of a loopback test peer from every source under tests/<DIR>/,
# shared by the test suites, benchmarks and the demo that start it. Headers only until written.
function(vorna_peer name)
  cmake_parse_arguments(P "" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${P_DIR}/*.cpp)
  if(NOT sources)
    add_library(vorna_peer_${name} INTERFACE)
    target_include_directories(vorna_peer_${name} INTERFACE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vorna_peer_${name} INTERFACE ${P_DEPS})
    return()
  endif()
  add_library(vorna_peer_${name} STATIC ${sources})
  target_include_directories(vorna_peer_${name} PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vorna_peer_${name} PUBLIC ${P_DEPS} Threads::Threads)
endfunction()
