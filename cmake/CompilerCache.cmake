# Compiles through ccache when it is installed and no launcher was chosen, so a
# build in a fresh folder reuses what an earlier build on this machine compiled:
# - base_dir: paths under the checkout's parent folder are hashed relative to the
#   build folder, and no working folder is hashed, so a checkout beside this one
#   hits the same entries;
# - sloppiness: what precompiled headers need (their defines and times);
# - a bounded size (CCACHE_MAXSIZE at configure time overrides it).
if(NOT DEFINED CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(TARVELIX_CCACHE ccache)
  if(TARVELIX_CCACHE)
    get_filename_component(tarvelix_checkout_parent ${CMAKE_SOURCE_DIR} DIRECTORY)
    if(DEFINED ENV{CCACHE_MAXSIZE})
      set(tarvelix_ccache_size $ENV{CCACHE_MAXSIZE})
    else()
      set(tarvelix_ccache_size 5G)
    endif()
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${tarvelix_checkout_parent}
      CCACHE_NOHASHDIR=true
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_MAXSIZE=${tarvelix_ccache_size}
      ${TARVELIX_CCACHE})
  endif()
endif()

# Sources are compiled by their absolute paths (a unity batch includes each one
# so). The prefix map makes __FILE__, which every GoogleTest assertion expands,
# and source locations (panic texts) name a source from the checkout ("src/..."),
# so that the same sources in another folder compile to the same text and hit
# the cache.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
