# The Debian packages of the stack. Nothing is downloaded at build time.
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ICU REQUIRED COMPONENTS uc)
find_package(yaml-cpp REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
find_package(Threads REQUIRED)

# libcurl and libarchive are opened at run time (dlopen by soname), never linked:
# only their headers are needed to build.
find_path(KIVO_CURL_INCLUDE_DIR curl/curl.h REQUIRED)
find_path(KIVO_ARCHIVE_INCLUDE_DIR archive.h REQUIRED)

if(KIVO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_path(KIVO_HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
endif()
