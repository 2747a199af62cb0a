# Registers one CTest test per GoogleTest suite rather than per test case:
# every case in its own process costs a sanitizer start-up each, which
# dominates the run on small machines.
#
# The suites are read from the sources at configure time; each source is a
# configure dependency, so a suite added to an existing file is picked up.
function(kivo_add_suite_tests target label)
  set(suites "")
  foreach(source IN LISTS ARGN)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
    file(STRINGS "${source}" lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*[A-Z_]+\\([ \t]*([A-Za-z0-9_]+).*$" "\\1" suite "${line}")
      list(APPEND suites "${suite}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  foreach(suite IN LISTS suites)
    add_test(NAME "${suite}" COMMAND "$<TARGET_FILE:${target}>" "--gtest_filter=${suite}.*:*/${suite}.*:${suite}/*")
    set_tests_properties("${suite}" PROPERTIES LABELS "${label}")
  endforeach()
endfunction()
