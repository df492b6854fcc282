# kvn_library(NAME DEPS dep...): one static library per src/ folder. Sources are
# globbed so adding a file needs no edit here; dependencies are declared by the
# folder's own CMakeLists, which keeps the "who calls whom" graph visible.
# A folder that has no sources yet becomes an interface library.
function(kvn_library name)
  # HEADERS_OF: libraries whose headers are used but which are not linked,
  # because the code opens them itself on first use (core/system_library.h).
  cmake_parse_arguments(ARG "" "" "DEPS;HEADERS_OF" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  if(sources)
    add_library(kvn_${name} STATIC ${sources})
    target_include_directories(kvn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(kvn_${name} PUBLIC ${ARG_DEPS})
    kvn_precompile_common(kvn_${name} "${ARG_DEPS}")
    # Compiled a few files to one translation unit to halve the compile time;
    # helpers in a file's anonymous namespace need names of their own within
    # the library.
    set_target_properties(kvn_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    foreach(headers IN LISTS ARG_HEADERS_OF)
      target_include_directories(kvn_${name} SYSTEM PUBLIC $<TARGET_PROPERTY:${headers},INTERFACE_INCLUDE_DIRECTORIES>)
      target_compile_definitions(kvn_${name} PUBLIC $<TARGET_PROPERTY:${headers},INTERFACE_COMPILE_DEFINITIONS>)
    endforeach()
  else()
    add_library(kvn_${name} INTERFACE)
    target_include_directories(kvn_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(kvn_${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(kvn::${name} ALIAS kvn_${name})
endfunction()

# Standard headers most files use, precompiled once per target.
set(KVN_COMMON_HEADERS <string> <string_view> <vector> <optional> <filesystem> <functional> <chrono> <map>)

# kvn_precompile_common(TARGET DEPS): precompiles the common headers for a
# library, with the JSON library where the target's dependencies bring it.
function(kvn_precompile_common target deps)
  set(headers ${KVN_COMMON_HEADERS})
  if(deps MATCHES "kvn::json|nlohmann_json")
    list(APPEND headers <nlohmann/json.hpp>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# The tests' own code (the test files and their support library) is built
# without optimisation in every build: its compile time is parsing, and
# -O1 added about a tenth to it. The code under test keeps the build's level.
function(kvn_test_code target)
  target_compile_options(${target} PRIVATE -O0)
  # Test files are compiled a few to one translation unit: the test framework,
  # the JSON library and the fixtures' headers, which every one of them
  # includes, are then compiled once for the group. Helpers in a file's
  # anonymous namespace therefore need names of their own within the folder.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
endfunction()

# The headers every test file uses, precompiled once for the support library
# and reused by each test executable.
set(KVN_TEST_HEADERS ${KVN_COMMON_HEADERS} <nlohmann/json.hpp> <gtest/gtest.h> <gmock/gmock.h>)

# Tests: tests/<folder>/*_test.cpp become one GoogleTest executable per folder,
# registered with CTest through gtest_discover_tests.
# OWN_HEADERS: precompile the headers for this executable alone, for one
# whose libraries bring compile flags the support library was not built with.
function(kvn_test_folder folder)
  cmake_parse_arguments(ARG "OWN_HEADERS" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${folder}_tests ${sources})
  target_link_libraries(${folder}_tests PRIVATE kvn::${folder} kvn_test_support ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  if(ARG_OWN_HEADERS)
    target_precompile_headers(${folder}_tests PRIVATE ${KVN_TEST_HEADERS})
  else()
    target_precompile_headers(${folder}_tests REUSE_FROM kvn_test_support)
  endif()
  kvn_test_code(${folder}_tests)
  gtest_discover_tests(${folder}_tests
    TEST_PREFIX "${folder}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    # Suites named *Helper are bodies that tests run as child processes, not tests.
    TEST_FILTER "-*Helper.*"
    PROPERTIES ENVIRONMENT "KVN_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# The file name under which the loader finds a shared library (its SONAME),
# for code that opens the library itself: the one the headers belong to.
function(kvn_soname out library_files)
  foreach(file IN LISTS library_files)
    if(TARGET ${file})
      get_target_property(file ${file} LOCATION)
    endif()
    if(NOT file MATCHES "\\.so")
      continue()
    endif()
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE dump ERROR_QUIET)
    if(dump MATCHES "SONAME +([^\n ]+)")
      set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "No shared library with a SONAME among: ${library_files}")
endfunction()
