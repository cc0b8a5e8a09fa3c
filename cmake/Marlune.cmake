# Shared build rules: warnings, sanitizers and the helpers every folder uses.

set(MARLUNE_WARNINGS -Wall -Wextra)
# The test build turns warnings in our own code into errors, so none slip in.
if(MARLUNE_WERROR)
  list(APPEND MARLUNE_WARNINGS -Werror)
endif()
set(MARLUNE_SANITIZER_FLAGS)
if(MARLUNE_SANITIZE)
  set(MARLUNE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${MARLUNE_SANITIZER_FLAGS})
  add_link_options(${MARLUNE_SANITIZER_FLAGS})
endif()
# Coverage counters everywhere so the fuzz targets see into our libraries;
# the sanitizer runtime supplies the hooks for ordinary executables.
if(MARLUNE_FUZZ AND MARLUNE_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# marlune_library(NAME SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# A static library whose include root is the repository root, so headers are
# included as "core/json/json_value.h".
function(marlune_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${MARLUNE_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
endfunction()

# marlune_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [ENV ...] [TIMEOUT s]
#              [RESOURCE_LOCK name ...])
# A GoogleTest executable whose cases are registered with CTest one by one.
# Cases that share a resource (the test X server's screen layout) name it in
# RESOURCE_LOCK so that ctest -j never runs two of them at once.
function(marlune_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${MARLUNE_WARNINGS})
  # Every test may use the platform fakes (tests/fakes), as it may use gtest.
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} test_fakes GTest::gtest GTest::gmock
                                        GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    MARLUNE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MARLUNE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    # gtest_discover_tests splits list values into separate arguments, so a
    # second label would be taken for a property name and shift every
    # property after it (RESOURCE_LOCK was lost that way). One label made of
    # them all keeps the pairs.
    string(REPLACE ";" "," labels "${ARG_LABELS}")
    list(APPEND props LABELS "${labels}")
  endif()
  if(ARG_ENV)
    list(APPEND props ENVIRONMENT "${ARG_ENV}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  if(ARG_RESOURCE_LOCK)
    # Locks are set after discovery, from the list of the cases it found: a
    # list value among the discovery's PROPERTIES falls apart into separate
    # arguments, so a second lock could not be named there.
    set(locks_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_locks.cmake")
    file(WRITE "${locks_file}"
      "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES RESOURCE_LOCK \"${ARG_RESOURCE_LOCK}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${locks_file}")
  endif()
endfunction()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# The top-level folders in layer order. Each is either one library (its own
# CMakeLists.txt) or a set of sub-folders, one small library each.
set(MARLUNE_FOLDERS platform core rtc stream clipboard files displays update service host apps web)

function(marlune_add_subfolders base)
  file(GLOB subs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${base}/*)
  list(SORT subs)
  foreach(d ${subs})
    if(IS_DIRECTORY ${d} AND EXISTS ${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()

function(marlune_add_folders base)
  foreach(dir ${MARLUNE_FOLDERS})
    if(EXISTS ${base}/${dir}/CMakeLists.txt)
      add_subdirectory(${base}/${dir})
    elseif(IS_DIRECTORY ${base}/${dir})
      marlune_add_subfolders(${base}/${dir})
    endif()
  endforeach()
endfunction()
