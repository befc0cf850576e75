# pelinar_add_test(NAME <module>_<what> LABEL unit|integration [TIMEOUT s] SOURCES ... [LIBS ...])
# One gtest executable per file; every test case becomes its own CTest entry named
# "<module>_<what>.<Suite>.<Case>" and carries the label.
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
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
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
  gtest_discover_tests(${T_NAME}
    TEST_PREFIX "${T_NAME}."
    PROPERTIES LABELS ${T_LABEL} ${timeout} ${PELINAR_TEST_ENVIRONMENT}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
endfunction()
