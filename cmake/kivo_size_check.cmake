# Fails when the program FILE is LIMIT_MIB MiB or larger. Run after each
# link of the release program, so that a library that brings its data or a
# debug build of itself along is noticed at once.
cmake_minimum_required(VERSION 3.25)
file(SIZE "${FILE}" size)
math(EXPR limit "${LIMIT_MIB} * 1024 * 1024")
if(NOT size LESS limit)
  math(EXPR shown "${size} / 1024")
  message(FATAL_ERROR "${FILE} is ${shown} KiB, at or over the ${LIMIT_MIB} MiB the release program must stay under")
endif()
