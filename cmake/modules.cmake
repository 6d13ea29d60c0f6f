# Helpers the modules' CMakeLists.txt declare their targets with: portable libraries and
# native tests, benchmarks, Windows programs (deliverables to build/dist, test programs to
# build/test-bin) and Wine tests.

# The sensor service's layers (README's table), lowest first. Each exports an include root
# of its own, in the build tree, holding only its folder at its place in the source tree, and
# passes on the roots of the layers it may use: a target of a layer sees the headers of its
# layer and of those below, and an upward include does not compile. The composition root
# zqstart/ and the folders outside the layers see the whole source tree. A layer's tests and
# test programs also see the top-level tests/ folder (shared fixtures); common/ uses none of it.
set(ZQ_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots)
set_property(GLOBAL PROPERTY ZQ_LAYER_FOLDERS "")

# zq_include_root(target folder): an interface target whose include root holds only folder.
function(zq_include_root target folder)
  set(root ${ZQ_INCLUDE_ROOTS}/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${root})
endfunction()

# zq_layer(name folder LEVEL n [USES name ...]): a layer at folder, at the README's level
# n, whose targets see the headers of the layers USES. Two layers of one level may link each
# other's libraries (device access's tests run on the simulated sensor), never one above.
function(zq_layer name folder)
  cmake_parse_arguments(ARG "" "LEVEL" "USES" ${ARGN})
  zq_include_root(zq_layer_${name} ${folder})
  set_target_properties(zq_layer_${name} PROPERTIES ZQ_LEVEL ${ARG_LEVEL} ZQ_LAYER zq_layer_${name})
  list(TRANSFORM ARG_USES PREPEND zq_layer_)
  target_link_libraries(zq_layer_${name} INTERFACE ${ARG_USES})
  set_property(GLOBAL APPEND PROPERTY ZQ_LAYER_FOLDERS "${folder}/=${name}")
endfunction()

zq_layer(common common LEVEL 0)
zq_layer(device_access zqstart/device-access LEVEL 1 USES common)
zq_layer(sim_sensor sim-sensor LEVEL 1 USES device_access common)
zq_layer(acquisition_engine zqstart/acquisition-engine LEVEL 2
  USES sim_sensor device_access common)
zq_layer(service_shell zqstart/service-shell LEVEL 3
  USES acquisition_engine sim_sensor device_access common)
zq_include_root(zq_shared_tests tests)

# zq_layer_here(out): the layer of the folder being declared (zq_layer_<name>), or empty
# outside the layers.
function(zq_layer_here out)
  file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(here "${here}/")
  get_property(folders GLOBAL PROPERTY ZQ_LAYER_FOLDERS)
  set(${out} "" PARENT_SCOPE)
  foreach(entry IN LISTS folders)
    string(REPLACE "=" ";" entry ${entry})
    list(GET entry 0 folder)
    list(GET entry 1 name)
    string(FIND "${here}" "${folder}" at)
    if(at EQUAL 0)
      set(${out} zq_layer_${name} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# zq_layer_headers(target scope [TESTS]): the headers target may include, for the folder
# it is declared in; TESTS: a test, which also sees the shared test fixtures.
function(zq_layer_headers target scope)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  zq_layer_here(layer)
  if(NOT layer)
    target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR})
    return()
  endif()
  target_link_libraries(${target} ${scope} ${layer})
  if(ARG_TESTS AND NOT layer STREQUAL "zq_layer_common")
    target_link_libraries(${target} ${scope} zq_shared_tests)
  endif()
  set_target_properties(${target} PROPERTIES ZQ_LAYER ${layer})
  set_property(GLOBAL APPEND PROPERTY ZQ_LAYER_TARGETS ${target})
endfunction()

# A target of a layer that linked a library of a layer above, or one that sees the whole
# source tree, would see their headers again: once every folder is declared, such a link
# stops the configuration.
function(zq_check_layer_links)
  get_property(targets GLOBAL PROPERTY ZQ_LAYER_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(layer ${target} ZQ_LAYER)
    get_target_property(level ${layer} ZQ_LEVEL)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    foreach(link IN LISTS links)
      if(NOT TARGET ${link})
        continue()
      endif()
      get_target_property(link_layer ${link} ZQ_LAYER)
      get_target_property(link_roots ${link} INTERFACE_INCLUDE_DIRECTORIES)
      if(link_layer)
        get_target_property(link_level ${link_layer} ZQ_LEVEL)
        if(link_level GREATER level)
          message(FATAL_ERROR "${target} (${layer}) links ${link} of ${link_layer} above it")
        endif()
      elseif("${CMAKE_SOURCE_DIR}" IN_LIST link_roots)
        message(FATAL_ERROR "${target} (${layer}) links ${link}, which sees the whole source tree")
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zq_check_layer_links)

# zq_portable_library(name SOURCES ... [LIBS ...])
# Portable C++ that builds in both trees: a static library in each. The native tree also
# declares name_optimized, built with -O3 (as the release build) and without the sanitizers,
# on the optimised builds of its libraries; only what an OPTIMIZED benchmark links is built.
function(zq_portable_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  zq_layer_headers(${name} PUBLIC)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  if(ZQ_WINDOWS)
    return()
  endif()
  add_library(${name}_optimized STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
  zq_layer_headers(${name}_optimized PUBLIC)
  foreach(lib IN LISTS ARG_LIBS)
    target_link_libraries(${name}_optimized PUBLIC
      $<IF:$<TARGET_EXISTS:${lib}_optimized>,${lib}_optimized,${lib}>)
  endforeach()
  target_compile_options(${name}_optimized PRIVATE -Wall -Wextra -fno-sanitize=all -O3 -DNDEBUG)
endfunction()

# zq_windows_library(name SOURCES ... [LIBS ...] [RESOURCES file.rc ...])
# Windows-only code of the cross tree: a static library. Its resource scripts are compiled
# once into an object library whose objects every program linking the library takes (a
# static library would drop them, as nothing refers to a resource by symbol).
function(zq_windows_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;RESOURCES" ${ARGN})
  if(NOT ZQ_WINDOWS)
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  zq_layer_headers(${name} PUBLIC)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -Wall)
  if(ARG_RESOURCES)
    add_library(${name}_resources OBJECT ${ARG_RESOURCES})
    zq_layer_headers(${name}_resources PRIVATE)
    target_link_libraries(${name} INTERFACE ${name}_resources $<TARGET_OBJECTS:${name}_resources>)
  endif()
endfunction()

# zq_native_test(name SOURCES ... [LIBS ...] [THREADS]): a GoogleTest suite of the native
# tree. THREADS: its tests race threads; it also runs as name_tsan, built with the thread
# sanitizer in the build/tsan tree.
function(zq_native_test name)
  cmake_parse_arguments(ARG "THREADS" "" "SOURCES;LIBS" ${ARGN})
  if(ZQ_WINDOWS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  zq_layer_headers(${name} PRIVATE TESTS)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS native TIMEOUT 300)
  if(ARG_THREADS AND ZQ_THREAD_SANITIZER)
    add_dependencies(zq_tsan_suites ${name})
  elseif(ARG_THREADS)
    file(RELATIVE_PATH place ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
    add_test(NAME ${name}_tsan COMMAND ${ZQ_TSAN_DIR}/${place}/${name})
    set_tests_properties(${name}_tsan PROPERTIES LABELS native TIMEOUT 300
                         ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1")
  endif()
endfunction()

# zq_benchmark(name SOURCES ... [LIBS ...] [OPTIMIZED]): a Google Benchmark of the native
# tree, built but not run by CTest (run it from build/native by hand). OPTIMIZED builds it
# with -O3 (as the release build) and without the sanitizers, on the optimised builds of the
# portable libraries in LIBS.
function(zq_benchmark name)
  cmake_parse_arguments(ARG "OPTIMIZED" "" "SOURCES;LIBS" ${ARGN})
  if(ZQ_WINDOWS OR NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  zq_layer_headers(${name} PRIVATE)
  if(ARG_OPTIMIZED)
    list(TRANSFORM ARG_LIBS APPEND _optimized)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  if(ARG_OPTIMIZED)
    target_compile_options(${name} PRIVATE -fno-sanitize=all -O3 -DNDEBUG)
    target_link_options(${name} PRIVATE -fno-sanitize=all)
  endif()
endfunction()

# The cross linker's own script with the C++ exception tables moved from the code section
# into the read-only data: bytes that are never run, but that a look over the code's
# disassembly would read as instructions (some as MMX or SSE ones).
function(zq_write_program_link_script path)
  execute_process(COMMAND ${ZQ_TRIPLE}-ld --verbose OUTPUT_VARIABLE verbose RESULT_VARIABLE failed)
  string(FIND "${verbose}" "==================================================" start)
  string(FIND "${verbose}" "==================================================" end REVERSE)
  if(failed OR start EQUAL -1 OR end EQUAL start)
    message(FATAL_ERROR "the cross linker gave no default script")
  endif()
  math(EXPR start "${start} + 51")
  math(EXPR length "${end} - ${start}")
  string(SUBSTRING "${verbose}" ${start} ${length} script)
  string(REGEX MATCHALL "KEEP \\(\\*\\(\\.gcc_except_table\\)\\)" tables "${script}")
  string(REGEX MATCHALL "\\*\\(\\.rdata\\)" rdata "${script}")
  list(LENGTH tables tables)
  list(LENGTH rdata rdata)
  if(NOT tables EQUAL 1 OR NOT rdata EQUAL 1)
    message(FATAL_ERROR "the cross linker's default script has no single exception table and read-only data rule")
  endif()
  string(REPLACE "KEEP (*(.gcc_except_table))" "" script "${script}")
  string(REPLACE "*(.rdata)" "*(.rdata)\n    KEEP (*(.gcc_except_table))" script "${script}")
  file(WRITE ${path} "${script}")
endfunction()
if(ZQ_WINDOWS)
  set(ZQ_PROGRAM_LINK_SCRIPT ${CMAKE_BINARY_DIR}/generated/program.ld)
  zq_write_program_link_script(${ZQ_PROGRAM_LINK_SCRIPT})
endif()

# zq_windows_program(name SOURCES ... [LIBS ...] [DIST_NAME file.exe] [TEST_BIN_NAME file.exe]
#                    [CONSOLE])
# A Windows program of the cross tree: a deliverable is copied to build/dist (DIST_NAME),
# a test program to build/test-bin (TEST_BIN_NAME), where the Wine rig finds it too. Every
# program links the runtime's import slots of common/runtime-imports/.
function(zq_windows_program name)
  cmake_parse_arguments(ARG "CONSOLE" "DIST_NAME;TEST_BIN_NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT ZQ_WINDOWS)
    return()
  endif()
  if(ARG_CONSOLE)
    add_executable(${name} ${ARG_SOURCES})
  else()
    add_executable(${name} WIN32 ${ARG_SOURCES})
  endif()
  zq_layer_headers(${name} PRIVATE TESTS)
  target_include_directories(${name} PRIVATE ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zq_runtime_imports)
  target_link_options(${name} PRIVATE -Wl,-T,${ZQ_PROGRAM_LINK_SCRIPT})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${ZQ_PROGRAM_LINK_SCRIPT})
  zq_place_output(${name} "${ARG_DIST_NAME}" "${ARG_TEST_BIN_NAME}")
endfunction()

# zq_resource_library(name SOURCE file.rc [DIST_NAME file.dll] [TEST_BIN_NAME file.dll])
# A resource-only library of the cross tree (no code, no entry point), loaded as data: a
# deliverable to build/dist (DIST_NAME) or a test fixture to build/test-bin (TEST_BIN_NAME).
function(zq_resource_library name)
  cmake_parse_arguments(ARG "" "SOURCE;DIST_NAME;TEST_BIN_NAME" "" ${ARGN})
  if(NOT ZQ_WINDOWS)
    return()
  endif()
  add_library(${name} SHARED ${ARG_SOURCE})
  set_target_properties(${name} PROPERTIES PREFIX "" LINKER_LANGUAGE C)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_options(${name} PRIVATE -nostdlib -s -Wl,-e,0)
  zq_place_output(${name} "${ARG_DIST_NAME}" "${ARG_TEST_BIN_NAME}")
endfunction()

# zq_to_dist(target file): copy a built Windows binary into build/dist under its name.
function(zq_to_dist target file)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZQ_DIST_OUT}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${ZQ_DIST_OUT}/${file})
endfunction()

# zq_place_output(target dist_name test_bin_name): a deliverable goes to build/dist, a test
# program or fixture to build/test-bin; an empty name leaves that copy out.
function(zq_place_output target dist_name test_bin_name)
  if(dist_name)
    zq_to_dist(${target} ${dist_name})
  endif()
  if(test_bin_name)
    zq_to_test_bin(${target} ${test_bin_name})
  endif()
endfunction()

# zq_to_test_bin(target file): copy a built Windows test program into build/test-bin (file
# may name a subfolder).
function(zq_to_test_bin target file)
  get_filename_component(folder ${ZQ_TEST_BIN_OUT}/${file} DIRECTORY)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${ZQ_TEST_BIN_OUT}/${file})
endfunction()

# zq_wine_test(name SCRIPT file.py [TIMEOUT s]): an end-to-end test under Wine, run by
# the native tree's CTest against the programs in ZQ_DIST_DIR (see tests/rig/README.md).
# Its prefix copy and logs live in ZQ_TEST_DIR, in this folder's build tree.
function(zq_wine_test name)
  cmake_parse_arguments(ARG "" "SCRIPT;TIMEOUT" "ARGS" ${ARGN})
  if(ZQ_WINDOWS)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_test(NAME ${name}
    COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SCRIPT} ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES
    LABELS wine TIMEOUT ${ARG_TIMEOUT}
    FIXTURES_REQUIRED wine_prefix
    ENVIRONMENT "ZQ_DIST_DIR=${ZQ_DIST_DIR};ZQ_TEST_BIN_DIR=${ZQ_TEST_BIN_DIR};ZQ_RIG_DIR=${CMAKE_BINARY_DIR}/wine-rig;ZQ_SOURCE_DIR=${CMAKE_SOURCE_DIR};PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/rig;ZQ_TEST_NAME=${name};ZQ_TEST_DIR=${CMAKE_CURRENT_BINARY_DIR}/wine-tests/${name}")
endfunction()
