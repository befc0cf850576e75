# Every third-party library, found once and exposed as an imported target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt 9 REQUIRED)   # GCC 12 has no <format>

# OpenSSL 3.5 (post-quantum groups) and libcurl, static, from scripts/setup's prefix.
set(PELINAR_OPENSSL_ROOT ${PELINAR_DEPS}/openssl)
set(PELINAR_CURL_ROOT ${PELINAR_DEPS}/curl)
foreach(lib ssl crypto)
  if(NOT EXISTS ${PELINAR_OPENSSL_ROOT}/lib/lib${lib}.a)
    message(FATAL_ERROR "OpenSSL 3.5 not found in ${PELINAR_OPENSSL_ROOT}: run scripts/setup")
  endif()
endforeach()
add_library(pelinar::crypto STATIC IMPORTED GLOBAL)
set_target_properties(pelinar::crypto PROPERTIES
  IMPORTED_LOCATION ${PELINAR_OPENSSL_ROOT}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${PELINAR_OPENSSL_ROOT}/include
  INTERFACE_LINK_LIBRARIES "Threads::Threads;${CMAKE_DL_LIBS}")
add_library(pelinar::ssl STATIC IMPORTED GLOBAL)
set_target_properties(pelinar::ssl PROPERTIES
  IMPORTED_LOCATION ${PELINAR_OPENSSL_ROOT}/lib/libssl.a
  INTERFACE_INCLUDE_DIRECTORIES ${PELINAR_OPENSSL_ROOT}/include
  INTERFACE_LINK_LIBRARIES pelinar::crypto)
set(PELINAR_OPENSSL_BIN ${PELINAR_OPENSSL_ROOT}/bin/openssl)

if(NOT EXISTS ${PELINAR_CURL_ROOT}/lib/libcurl.a)
  message(FATAL_ERROR "libcurl not found in ${PELINAR_CURL_ROOT}: run scripts/setup")
endif()
add_library(pelinar::curl STATIC IMPORTED GLOBAL)
set_target_properties(pelinar::curl PROPERTIES
  IMPORTED_LOCATION ${PELINAR_CURL_ROOT}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${PELINAR_CURL_ROOT}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES pelinar::ssl)

if(PELINAR_WITH_SHELL)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
endif()
