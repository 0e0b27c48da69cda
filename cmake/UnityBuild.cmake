# Each target's sources are compiled in batches (a unity build): the templates
# that every source instantiates (nlohmann/json, std::expected, GoogleTest) are
# then compiled once a batch instead of once a file, and they are most of the
# build's CPU time. Names private to a source (anonymous namespaces, static
# functions) must therefore differ between the sources of one target. A source
# with definitions of its own (set_property(SOURCE ...)) is compiled alone.
# -DCMAKE_UNITY_BUILD=OFF compiles every source alone.
set(CMAKE_UNITY_BUILD ON CACHE BOOL "Compile the sources of each target in batches")
set(CMAKE_UNITY_BUILD_BATCH_SIZE 16 CACHE STRING "Sources in one batch of the unity build")
