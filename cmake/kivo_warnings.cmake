# Warnings for our own targets only; third-party headers come in as SYSTEM.
add_library(kivo_warnings INTERFACE)
target_compile_options(kivo_warnings INTERFACE -Wall -Wextra -Wshadow -Wconversion -Wpedantic)
if(KIVO_WARNINGS_AS_ERRORS)
  target_compile_options(kivo_warnings INTERFACE -Werror)
endif()
