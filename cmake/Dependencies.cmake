# Every dependency comes from a Debian package; nothing is fetched.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(CURL REQUIRED)
# Test-only packages (scripts/install-deps --test). Without them the
# program still builds, so `make run` works on a machine that only has the
# build packages; `make test` installs them and configures again.
set(DZ_TEST_DEPS_FOUND OFF)
if(DZ_TESTS)
  find_package(GTest QUIET)
  # The program itself has no HTTP server; the tests' fake services do.
  pkg_check_modules(HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
  # The HTTP/2 fake (TLS with ALPN); the program speaks HTTP/2 through
  # libcurl alone.
  pkg_check_modules(NGHTTP2 QUIET IMPORTED_TARGET libnghttp2)
  pkg_check_modules(OPENSSL QUIET IMPORTED_TARGET openssl)
  if(GTest_FOUND AND HTTPLIB_FOUND AND NGHTTP2_FOUND AND OPENSSL_FOUND)
    set(DZ_TEST_DEPS_FOUND ON)
  else()
    message(STATUS "Tests not configured: GoogleTest, cpp-httplib, libnghttp2 or OpenSSL is missing (scripts/install-deps --test)")
  endif()
endif()
find_package(nlohmann_json CONFIG REQUIRED)
find_package(fmt CONFIG REQUIRED)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET GLOBAL libssh)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)
pkg_check_modules(GMPXX REQUIRED IMPORTED_TARGET GLOBAL gmpxx)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET GLOBAL libutf8proc)
# The image stream to a stack machine is compressed with zstd or gzip.
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET GLOBAL libzstd)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET GLOBAL zlib)
# date is header-only for what we use (no time zone database).
# Start-up time: every shared library the program needs costs the dynamic
# loader a mapping and relocations at each run (a completion request is a
# whole process). re2, libsodium, GMP, utf8proc, zstd and zlib are linked
# from their static archives, and fmt is used header-only (Debian ships no
# static fmt), so the program needs only libc's libraries besides the ones
# it opens at first use (libcurl, libssh).
option(DZ_STATIC_DEPS "Link re2, libsodium, GMP, utf8proc, zstd and zlib from their static archives" ON)
if(DZ_STATIC_DEPS)
  # dz_static_archive(TARGET LIB...) points an imported package target at
  # the static archives of LIB... instead of the shared libraries.
  function(dz_static_archive target)
    set(archives)
    foreach(lib IN LISTS ARGN)
      find_library(DZ_STATIC_${lib} NAMES lib${lib}.a)
      if(NOT DZ_STATIC_${lib})
        message(FATAL_ERROR "lib${lib}.a not found (pass -DDZ_STATIC_DEPS=OFF to link the shared library)")
      endif()
      list(APPEND archives ${DZ_STATIC_${lib}})
    endforeach()
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${archives};Threads::Threads")
  endfunction()
  dz_static_archive(PkgConfig::RE2 re2)
  dz_static_archive(PkgConfig::SODIUM sodium)
  dz_static_archive(PkgConfig::GMPXX gmpxx gmp)
  dz_static_archive(PkgConfig::UTF8PROC utf8proc)
  dz_static_archive(PkgConfig::ZSTD zstd)
  dz_static_archive(PkgConfig::ZLIB z)
endif()
# fmt header-only, as the package offers it: its few compiled functions
# are inlined where they are used, and there is no shared library to load.
add_library(dz_fmt INTERFACE)
target_link_libraries(dz_fmt INTERFACE fmt::fmt-header-only)
find_path(DATE_INCLUDE_DIR date/date.h REQUIRED)
add_library(dz_date INTERFACE)
target_include_directories(dz_date INTERFACE ${DATE_INCLUDE_DIR})
