# Build rules shared by every area.

# Flags for our own code only (GoogleTest is built with its own).
add_library(zarvo_warnings INTERFACE)
target_compile_options(zarvo_warnings INTERFACE -Wall -Wextra -Werror -ffp-contract=off -fno-fast-math)
# Shipped code: no exceptions and no RTTI on the target. Tests keep both.
add_library(zarvo_flags INTERFACE)
target_link_libraries(zarvo_flags INTERFACE zarvo_warnings)
if(CMAKE_CROSSCOMPILING)
  target_compile_options(zarvo_flags INTERFACE -fno-rtti -fno-exceptions)
endif()

if(ZARVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz build instruments everything for libFuzzer; its programs link
# the fuzzer's own main (fuzz/).
if(ZARVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZARVO_FUZZ needs clang: scripts/fuzz configures it")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

if(CMAKE_CROSSCOMPILING)
  add_link_options(-static)
endif()

# zarvo_area_library(NAME DIR [EXCLUDE regex] [INCLUDES dirs...] [LIBS libs...])
# A static library of every .cpp below DIR. An area that has no sources yet is an
# interface library, so dependants link it already.
function(zarvo_area_library name dir)
  cmake_parse_arguments(A "" "EXCLUDE" "INCLUDES;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${A_INCLUDES})
    target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE zarvo_flags)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${A_INCLUDES})
    target_link_libraries(${name} INTERFACE ${A_LIBS})
  endif()
endfunction()

# Test sources named *_openssl_test.cpp cross-check against OpenSSL's libcrypto.
# It is test-only and host-only: they are built only when it is installed and
# never for the target.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(OpenSSL QUIET COMPONENTS Crypto)
endif()

# The shared fingerprint images (read in place, never copied). Tests that
# need them see ZARVO_DATA_DIR only when the folder is there, and skip otherwise.
get_filename_component(_zarvo_default_data "${PROJECT_SOURCE_DIR}/../shared/data" ABSOLUTE)
set(ZARVO_DATA_DIR "${_zarvo_default_data}" CACHE PATH "Folder holding fingerprints/ (test images)")
if(EXISTS "${ZARVO_DATA_DIR}/fingerprints")
  set(ZARVO_DATA_ENV "ZARVO_DATA_DIR=${ZARVO_DATA_DIR}")
else()
  set(ZARVO_DATA_ENV "ZARVO_NO_DATA=1")
  message(STATUS "No test images in ${ZARVO_DATA_DIR}/fingerprints: tests that need them skip")
endif()

# zarvo_add_test(NAME SOURCES... LIBS... [TIMEOUT S] [FILTERS LABEL=FILTER...]):
# one GoogleTest executable, one CTest entry; with FILTERS one entry
# NAME.LABEL per GoogleTest filter instead, so CTest runs them side by side.
# On the target build CTest runs it under the emulator.
function(zarvo_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;FILTERS" ${ARGN})
  set(libcrypto_srcs ${T_SOURCES})
  list(FILTER libcrypto_srcs INCLUDE REGEX "_openssl_test\\.cpp$")
  list(FILTER T_SOURCES EXCLUDE REGEX "_openssl_test\\.cpp$")
  if(libcrypto_srcs AND OpenSSL_FOUND AND NOT CMAKE_CROSSCOMPILING)
    list(APPEND T_SOURCES ${libcrypto_srcs})
    list(APPEND T_LIBS OpenSSL::Crypto)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main zarvo_warnings)
  # The algorithm library implementation this executable runs on (see yk_ta).
  foreach(impl zarvo_double zarvo_alg)
    if(impl IN_LIST T_LIBS)
      set_target_properties(${name} PROPERTIES ZARVO_LIB ${impl})
    endif()
  endforeach()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(entries)
  if(T_FILTERS)
    foreach(f ${T_FILTERS})
      string(FIND "${f}" "=" eq)
      string(SUBSTRING "${f}" 0 ${eq} label)
      math(EXPR from "${eq} + 1")
      string(SUBSTRING "${f}" ${from} -1 filter)
      # One case each: its whole output, a skip's reason included, is short.
      add_test(NAME ${name}.${label} COMMAND ${name} --gtest_filter=${filter})
      list(APPEND entries ${name}.${label})
    endforeach()
    # A case that skips shows as skipped, never as passed.
    set_tests_properties(${entries} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set(entries ${name})
  endif()
  set_tests_properties(${entries} PROPERTIES
    ENVIRONMENT "ZARVO_BUILD_DIR=${CMAKE_BINARY_DIR};ZARVO_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ZARVO_DATA_ENV}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(T_TIMEOUT)
    set_tests_properties(${entries} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()
