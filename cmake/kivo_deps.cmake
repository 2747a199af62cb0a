# The Debian packages of the stack. Nothing is downloaded at build time.
find_package(PkgConfig REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
find_package(yaml-cpp REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_path(KIVO_FMT_INCLUDE_DIR fmt/format-inl.h REQUIRED)

# fmt and toml++ are used through their headers; their compiled parts are
# built by src/deps (no shared library of theirs is loaded).
add_library(kivo_dep_fmt INTERFACE)
target_include_directories(kivo_dep_fmt SYSTEM INTERFACE ${KIVO_FMT_INCLUDE_DIR})
# toml++ comes from third_party/tomlplusplus: the packaged 3.3.0 with faults
# that hostile text reaches mended (see its README). The depth of dotted keys
# is bounded by the document depth limit of src/tomlio.
add_library(kivo_dep_toml INTERFACE)
target_include_directories(kivo_dep_toml SYSTEM INTERFACE ${PROJECT_SOURCE_DIR}/third_party/tomlplusplus/include)
target_compile_definitions(kivo_dep_toml INTERFACE TOML_HEADER_ONLY=0 TOML_ENABLE_FORMATTERS=0
  TOML_MAX_DOTTED_KEYS_DEPTH=64)
find_package(Threads REQUIRED)

# libcurl, libarchive and libcrypto are opened at run time (dlopen by soname),
# never linked: only their headers are needed to build.
find_path(KIVO_CURL_INCLUDE_DIR curl/curl.h REQUIRED)
find_path(KIVO_ARCHIVE_INCLUDE_DIR archive.h REQUIRED)
find_path(KIVO_OPENSSL_INCLUDE_DIR openssl/evp.h REQUIRED)

if(KIVO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_path(KIVO_HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
  # Debian builds the library (and its TLS and compression switches, which
  # change its classes), so tests take its flags and link it.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

# Libraries used by only some commands are linked statically into the
# program: a shared C++ library would pull in the shared C++ runtime beside
# our static one, and every shared library costs each start-up its loading.
function(kivo_static_dep name)
  cmake_parse_arguments(ARG "" "" "ARCHIVES;INCLUDES;FALLBACK;EXTRA" ${ARGN})
  set(paths "")
  foreach(archive IN LISTS ARG_ARCHIVES)
    find_library(KIVO_STATIC_${archive} NAMES lib${archive}.a)
    if(NOT KIVO_STATIC_${archive})
      set(paths "")
      break()
    endif()
    list(APPEND paths ${KIVO_STATIC_${archive}})
  endforeach()
  add_library(${name} INTERFACE)
  if(paths)
    target_link_libraries(${name} INTERFACE ${paths} ${ARG_EXTRA})
    target_include_directories(${name} SYSTEM INTERFACE ${ARG_INCLUDES})
  else()
    target_link_libraries(${name} INTERFACE ${ARG_FALLBACK})
  endif()
endfunction()

get_target_property(KIVO_YAML_INCLUDES yaml-cpp INTERFACE_INCLUDE_DIRECTORIES)
if(NOT KIVO_YAML_INCLUDES)
  set(KIVO_YAML_INCLUDES /usr/include)
endif()
kivo_static_dep(kivo_dep_yaml ARCHIVES yaml-cpp INCLUDES ${KIVO_YAML_INCLUDES} FALLBACK yaml-cpp)
# ICU without its data library: the root-locale lower-casing we use reads
# only the case properties built into icuuc, and the data is most of the
# program's size. An empty data entry point (src/deps) takes its place.
kivo_static_dep(kivo_dep_icu ARCHIVES icuuc INCLUDES ${ICU_INCLUDE_DIRS} FALLBACK ICU::uc
  EXTRA kivo_icu_stub_data ${CMAKE_DL_LIBS} Threads::Threads)

