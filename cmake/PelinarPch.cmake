# Precompiled headers (option PELINAR_PCH). Almost every file of the program includes
# pelinar/core/json.hpp and with it nlohmann/json, which alone takes seconds to parse per file;
# the libraries precompile it with fmt and the standard headers once per library, the test
# programs share the test support library's copy, which adds GoogleTest.
# GCC uses a precompiled header only where the macros defined on the command line match those
# it was built with.
set(PELINAR_PCH_HEADERS
  <nlohmann/json.hpp> <fmt/format.h>
  <algorithm> <expected> <functional> <map> <memory> <mutex> <optional> <string> <string_view>
  <variant> <vector>)

# A library of the program: its own precompiled header, built with its own flags.
function(pelinar_precompile target)
  if(PELINAR_PCH)
    target_precompile_headers(${target} PRIVATE ${PELINAR_PCH_HEADERS})
  endif()
endfunction()

# A test program: the test support library's precompiled header.
function(pelinar_precompile_test target)
  if(PELINAR_PCH)
    target_precompile_headers(${target} REUSE_FROM pelinar_test_support)
  endif()
endfunction()

# A test program compiled with a system library's flags (GTK, libsecret, GMime define
# _REENTRANT or _LARGEFILE64_SOURCE) does not fit the shared copy: GCC would pass it over with a
# warning on every build, so such programs read the headers as text.
function(pelinar_without_shared_pch)
  if(PELINAR_PCH)
    set_target_properties(${ARGN} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
  endif()
endfunction()
