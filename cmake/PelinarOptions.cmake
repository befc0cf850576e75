# Build types: Debug, Release, RelWithDebInfo, Sanitize (ASan + UBSan, for tests and fuzzing) and
# Tsan (ThreadSanitizer, for the tests that run threads; scripts/test --tsan).
option(PELINAR_BUILD_TESTS "Build the test suites and test tools" ON)
option(PELINAR_BUILD_BENCH "Build the benchmarks" ON)
option(PELINAR_BUILD_FUZZ  "Build the libFuzzer targets (needs clang)" OFF)
option(PELINAR_WITH_SHELL  "Build the GTK/WebKitGTK shell" ON)
set(PELINAR_DEPS "$ENV{PELINAR_DEPS}" CACHE PATH "Prefix of the OpenSSL 3.5 and libcurl builds made by scripts/setup")
if(NOT PELINAR_DEPS)
  set(PELINAR_DEPS /opt/pelinar-deps CACHE PATH "" FORCE)
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

# Precompiled headers (cmake/PelinarPch.cmake): nlohmann/json, fmt, GoogleTest and the standard
# headers, which nearly every file reads through pelinar/core/json.hpp. Off by default: a clean
# build spends only 7-9 % less CPU with them (a file's time goes mostly to code generation and
# debug information), and GCC 12 then reports -Warray-bounds false positives in inlined libstdc++
# code that it keeps quiet about when the headers are read as text.
option(PELINAR_PCH "Precompile the widely included third-party headers" OFF)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND PELINAR_PCH)
  # ccache hashes a precompiled header by its content, but caches files that use one only when
  # told that their __DATE__/__TIME__ and the header's own macros may be taken as they are.
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
elseif(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)

set(PELINAR_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
set(CMAKE_CXX_FLAGS_SANITIZE "-O1 -g" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_SANITIZE "-O1 -g" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_SANITIZE "" CACHE STRING "" FORCE)
if(CMAKE_BUILD_TYPE STREQUAL "Sanitize")
  add_compile_options(${PELINAR_SANITIZE_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

set(CMAKE_CXX_FLAGS_TSAN "-O1 -g" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_TSAN "-O1 -g" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_TSAN "" CACHE STRING "" FORCE)
if(CMAKE_BUILD_TYPE STREQUAL "Tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# libFuzzer targets (tests/fuzz/): clang with coverage instrumentation on every library, on top
# of the Sanitize build type. scripts/fuzz configures such a build in build/fuzz.
if(PELINAR_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "PELINAR_BUILD_FUZZ needs clang 16 or newer (scripts/fuzz uses clang++-16)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  # libstdc++ 12 declares std::expected (and gives std::variant conditionally trivial members)
  # only when __cpp_concepts >= 202002L. Clang 16-18 implement what those need (P0848) but still
  # announce 201907L; clang 14 and 15 do not implement it and cannot build this code at all.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-builtin-macro-redefined>
                        $<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts>
                        $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
  endif()
endif()
