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
  if(GTest_FOUND AND HTTPLIB_FOUND)
    set(DZ_TEST_DEPS_FOUND ON)
  else()
    message(STATUS "Tests not configured: GoogleTest or cpp-httplib is missing (scripts/install-deps --test)")
  endif()
endif()
find_package(nlohmann_json CONFIG REQUIRED)
find_package(fmt CONFIG REQUIRED)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(GMPXX REQUIRED IMPORTED_TARGET gmpxx)
# date is header-only for what we use (no time zone database).
find_path(DATE_INCLUDE_DIR date/date.h REQUIRED)
add_library(dz_date INTERFACE)
target_include_directories(dz_date INTERFACE ${DATE_INCLUDE_DIR})
