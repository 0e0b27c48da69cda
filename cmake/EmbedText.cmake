# Turns a file into a generated C++ source that defines
#   std::string_view <NAMESPACE>::<FUNCTION>()
# returning the file's bytes. Regenerated whenever the file changes.
#
#   tarvelix_embed_text(<output.cpp> INPUT <file> NAMESPACE <ns> FUNCTION <name> [JSON_OBJECT_OF_TEXTS])
#
# JSON_OBJECT_OF_TEXTS fails the build unless the file is a JSON object whose
# members are all strings.
#
# The same file, run with cmake -P, does the generating.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" content)
  if(CHECK_JSON_OBJECT_OF_TEXTS)
    string(JSON type ERROR_VARIABLE json_error TYPE "${content}")
    if(json_error OR NOT type STREQUAL "OBJECT")
      message(FATAL_ERROR "${INPUT}: expected a JSON object of texts ${json_error}")
    endif()
    string(JSON count LENGTH "${content}")
    if(count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(i RANGE ${last})
        string(JSON key MEMBER "${content}" ${i})
        string(JSON member_type TYPE "${content}" "${key}")
        if(NOT member_type STREQUAL "STRING")
          message(FATAL_ERROR "${INPUT}: member \"${key}\" is not a text")
        endif()
      endforeach()
    endif()
  endif()

  file(READ "${INPUT}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace ${NAMESPACE} {
namespace {
// A trailing 0 keeps the array non-empty for an empty file; the name is the
// function's, so that several texts can share a unity batch.
constexpr unsigned char ${FUNCTION}_bytes[] = {${bytes}0};
}  // namespace

std::string_view ${FUNCTION}() {
  return std::string_view(reinterpret_cast<const char*>(${FUNCTION}_bytes), sizeof ${FUNCTION}_bytes - 1);
}

}  // namespace ${NAMESPACE}
")
  return()
endif()

set(TARVELIX_EMBED_TEXT_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(tarvelix_embed_text output)
  cmake_parse_arguments(ARG "JSON_OBJECT_OF_TEXTS" "INPUT;NAMESPACE;FUNCTION" "" ${ARGN})
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${ARG_INPUT}" "-DOUTPUT=${output}"
            "-DNAMESPACE=${ARG_NAMESPACE}" "-DFUNCTION=${ARG_FUNCTION}"
            "-DCHECK_JSON_OBJECT_OF_TEXTS=${ARG_JSON_OBJECT_OF_TEXTS}"
            -P "${TARVELIX_EMBED_TEXT_SCRIPT}"
    DEPENDS "${ARG_INPUT}" "${TARVELIX_EMBED_TEXT_SCRIPT}"
    COMMENT "Embedding ${ARG_INPUT}"
    VERBATIM)
endfunction()
