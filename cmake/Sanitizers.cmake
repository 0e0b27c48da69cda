# TARVELIX_SANITIZE builds every target, objects and links alike, with a sanitizer:
#   address  AddressSanitizer with UndefinedBehaviorSanitizer; undefined behaviour aborts
#            the process, so a test that reaches it fails instead of printing a warning
#   thread   ThreadSanitizer
# Empty (the default) builds without one.

set(TARVELIX_SANITIZE "" CACHE STRING "Sanitizer for every target: empty, address (with undefined) or thread")
set_property(CACHE TARVELIX_SANITIZE PROPERTY STRINGS "" address thread)

if(TARVELIX_SANITIZE STREQUAL "address")
  set(tarvelix_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(TARVELIX_SANITIZE STREQUAL "thread")
  set(tarvelix_sanitizer_flags -fsanitize=thread)
elseif(NOT TARVELIX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TARVELIX_SANITIZE is \"${TARVELIX_SANITIZE}\"; expected address, thread or nothing")
endif()

if(tarvelix_sanitizer_flags)
  # Frame pointers give the reports whole stacks from the fast unwinder.
  add_compile_options(${tarvelix_sanitizer_flags} -fno-omit-frame-pointer)
  add_link_options(${tarvelix_sanitizer_flags})
endif()

# Gives tests of the current folder the sanitizer settings of the run: reports with
# stacks, and leaks that only the libraries under our code make suppressed. Prepended,
# so options a developer sets in the environment still win. Usage:
#   tarvelix_sanitizer_environment(<test>... [WINDOW])
# WINDOW suites unwind allocations slowly: the web engine's libraries have no frame
# pointers, and only whole stacks let the suppressions tell their leaks from ours.
function(tarvelix_sanitizer_environment)
  cmake_parse_arguments(ARG "WINDOW" "" "" ${ARGN})
  if(NOT tarvelix_sanitizer_flags)
    return()
  endif()
  set_property(TEST ${ARG_UNPARSED_ARGUMENTS} APPEND PROPERTY ENVIRONMENT_MODIFICATION
    "UBSAN_OPTIONS=string_prepend:print_stacktrace=1:"
    "LSAN_OPTIONS=string_prepend:suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizer/lsan.supp:print_suppressions=0:")
  if(ARG_WINDOW)
    set_property(TEST ${ARG_UNPARSED_ARGUMENTS} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "ASAN_OPTIONS=string_prepend:fast_unwind_on_malloc=0:")
  endif()
endfunction()
