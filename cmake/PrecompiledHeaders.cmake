# The headers that nearly every source of ours parses: the standard library,
# nlohmann/json (3.8 MB preprocessed) and, for tests, GoogleTest and GoogleMock
# (3.4 MB). Each set is precompiled once and reused by every target with the
# same flags: tarvelix_core's for the libraries, tarvelix_test_support's for the
# tests. CMake compiles each user with -Winvalid-pch, so a target whose flags do
# not fit its set's shows up (an error with -Werror) instead of silently parsing
# everything again. Angle brackets keep absolute paths out of the generated
# header, so a build in another checkout hits the same compiler cache entries.
set(TARVELIX_PRECOMPILED_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint>
  <expected> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
  <span> <string> <string_view> <system_error> <thread> <utility> <vector>
  <nlohmann/json.hpp> <core/json.h>)
set(TARVELIX_TEST_PRECOMPILED_HEADERS ${TARVELIX_PRECOMPILED_HEADERS}
  <gtest/gtest.h> <gmock/gmock.h>)

# GCC 12 loses the system-header mark of code read from a precompiled header, so
# its known false positives of the buffer-access warnings inside libstdc++'s
# std::string (a temporary string followed by `+ "text"`), hidden without one,
# would fail the build in many places. Those warnings are off where that happens.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
endif()
