# Helpers that keep the per-folder CMake files to one call per target.

# kw_add_plugin_library(NAME SOURCES ... [LIBS ...])
# The plug-in code of one area as a static library: linked into its module and into
# the in-process tests. Hidden visibility, so a module exports nothing of it.
function(kw_add_plugin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC kwhost ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# kw_add_module(NAME SOURCES ... [LIBS ...] [RES dir ...])
# A plug-in module: build/plugins/<name>/<name>.cdl64 exporting only c4d_main, with
# the listed resource folders merged into build/plugins/<name>/res.
function(kw_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;RES" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kw_frame ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".cdl64"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${KW_PLUGIN_DIR}/${name})
  target_link_options(${name} PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--no-undefined")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_res.stamp)
  set(copies)
  set(deps)
  foreach(dir ${ARG_RES})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*)
    list(APPEND deps ${files})
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_directory ${dir} ${KW_PLUGIN_DIR}/${name}/res)
  endforeach()
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${KW_PLUGIN_DIR}/${name}/res
    ${copies}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${deps} VERBATIM)
  add_custom_target(${name}_res DEPENDS ${stamp})
  add_dependencies(${name} ${name}_res)
  set_property(GLOBAL APPEND PROPERTY KW_MODULES ${name})
endfunction()

# kw_add_test(NAME SOURCES ... [LIBS ...])
# One GoogleTest executable; every test in it is registered with CTest.
function(kw_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kw_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KW_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KW_PLUGIN_DIR="${KW_PLUGIN_DIR}"
    KW_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  get_property(modules GLOBAL PROPERTY KW_MODULES)
  if(modules)
    add_dependencies(${name} ${modules})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# kw_add_fuzz_target(NAME SOURCES ... [LIBS ...] [PLUGINS])
# A reader of outside data under fuzzing: SOURCES define LLVMFuzzerTestOneInput, and
# tests/fuzz/corpus/<NAME>/ holds its seeds and every input that ever crashed it. PLUGINS:
# the target registers plug-ins in-process with the resources in KW_PLUGIN_DIR (defined for
# it), which the build places first.
# - Fuzz build (KW_FUZZ, preset fuzz, clang): the libFuzzer program fuzz_<NAME>, which
#   `make fuzz` runs for FUZZ_SECONDS.
# - Test build: fuzz_replay_<NAME>, the same sources linked with a small driver and the regular
#   compiler; CTest replays every file of the corpus folder through it (test fuzz_replay.<NAME>).
set(KW_FUZZ_CORPUS_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus)
set(KW_FUZZ_REPLAY_MAIN ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
function(kw_add_fuzz_target name)
  cmake_parse_arguments(ARG "PLUGINS" "" "SOURCES;LIBS" ${ARGN})
  if(KW_FUZZ)
    set(target fuzz_${name})
    add_executable(${target} ${ARG_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    add_dependencies(kw_fuzz ${target})
  elseif(KW_TESTS)
    set(target fuzz_replay_${name})
    add_executable(${target} ${ARG_SOURCES} ${KW_FUZZ_REPLAY_MAIN})
    add_test(NAME fuzz_replay.${name} COMMAND ${target} ${KW_FUZZ_CORPUS_DIR}/${name})
  else()
    return()
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  if(ARG_PLUGINS)
    target_compile_definitions(${target} PRIVATE KW_PLUGIN_DIR="${KW_PLUGIN_DIR}")
    get_property(modules GLOBAL PROPERTY KW_MODULES)
    foreach(module ${modules})
      add_dependencies(${target} ${module}_res)
    endforeach()
  endif()
endfunction()
