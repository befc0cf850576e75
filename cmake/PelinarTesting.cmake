# pelinar_add_test(NAME <module>_<what> LABEL unit|integration [TIMEOUT s] [RESOURCE_LOCK name]
#                  SOURCES ... [LIBS ...])
# One gtest executable per file; every test case becomes its own CTest entry named
# "<module>_<what>.<Suite>.<Case>" and carries the label. Cases holding the same RESOURCE_LOCK
# never run at the same time.
if(PELINAR_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# The Sanitize build's leak check skips what third-party libraries keep until exit (tests/lsan.supp);
# programs the tests start inherit it.
if(CMAKE_BUILD_TYPE STREQUAL "Sanitize")
  set(PELINAR_TEST_ENVIRONMENT ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
endif()

function(pelinar_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "pelinar_add_test(${T_NAME}): LABEL unit|integration is required")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE PELINAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # TIMEOUT: seconds for each case of a suite that may take longer than the run's default.
  set(timeout)
  if(T_TIMEOUT)
    set(timeout TIMEOUT ${T_TIMEOUT})
  endif()
  set(lock)
  if(T_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  # GCC 12 at -O1 with ASan takes the moves of <regex>'s automaton states for reads of an
  # uninitialised std::function (GCC bug 105616, a false positive); only there, only the test
  # files that use <regex> go without that one warning.
  if(CMAKE_BUILD_TYPE STREQUAL "Sanitize" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(src ${T_SOURCES})
      get_filename_component(path ${src} ABSOLUTE)
      file(STRINGS ${path} uses_regex REGEX "^#include <regex>" LIMIT_COUNT 1)
      if(uses_regex)
        set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS -Wno-maybe-uninitialized)
      endif()
    endforeach()
  endif()
  gtest_discover_tests(${T_NAME}
    TEST_PREFIX "${T_NAME}."
    PROPERTIES LABELS ${T_LABEL} ${timeout} ${lock} ${PELINAR_TEST_ENVIRONMENT}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
endfunction()
