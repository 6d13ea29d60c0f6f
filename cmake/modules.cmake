# Helpers the modules' CMakeLists.txt declare their targets with: portable libraries and
# native tests, benchmarks, Windows programs (deliverables to build/dist, test programs to
# build/test-bin) and Wine tests.

# zq_portable_library(name SOURCES ... [LIBS ...])
# Portable C++ that builds in both trees: a static library in each.
function(zq_portable_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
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
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -Wall)
  if(ARG_RESOURCES)
    add_library(${name}_resources OBJECT ${ARG_RESOURCES})
    target_include_directories(${name}_resources PRIVATE ${CMAKE_SOURCE_DIR})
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
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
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
# with -O3 (as the release build) and without the sanitizers; it must then list the code it measures in SOURCES
# rather than link the sanitized libraries.
function(zq_benchmark name)
  cmake_parse_arguments(ARG "OPTIMIZED" "" "SOURCES;LIBS" ${ARGN})
  if(ZQ_WINDOWS OR NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  if(ARG_OPTIMIZED)
    target_compile_options(${name} PRIVATE -fno-sanitize=all -O3 -DNDEBUG)
    target_link_options(${name} PRIVATE -fno-sanitize=all)
  endif()
endfunction()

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
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zq_runtime_imports)
  if(ARG_DIST_NAME)
    zq_to_dist(${name} ${ARG_DIST_NAME})
  endif()
  if(ARG_TEST_BIN_NAME)
    zq_to_test_bin(${name} ${ARG_TEST_BIN_NAME})
  endif()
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
  if(ARG_DIST_NAME)
    zq_to_dist(${name} ${ARG_DIST_NAME})
  endif()
  if(ARG_TEST_BIN_NAME)
    zq_to_test_bin(${name} ${ARG_TEST_BIN_NAME})
  endif()
endfunction()

# zq_to_dist(target file): copy a built Windows binary into build/dist under its name.
function(zq_to_dist target file)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZQ_DIST_OUT}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${ZQ_DIST_OUT}/${file})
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
  cmake_parse_arguments(ARG "" "SCRIPT;TIMEOUT" "" ${ARGN})
  if(ZQ_WINDOWS)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_test(NAME ${name}
    COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SCRIPT})
  set_tests_properties(${name} PROPERTIES
    LABELS wine TIMEOUT ${ARG_TIMEOUT}
    FIXTURES_REQUIRED wine_prefix
    ENVIRONMENT "ZQ_DIST_DIR=${ZQ_DIST_DIR};ZQ_TEST_BIN_DIR=${ZQ_TEST_BIN_DIR};ZQ_RIG_DIR=${CMAKE_BINARY_DIR}/wine-rig;ZQ_SOURCE_DIR=${CMAKE_SOURCE_DIR};PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/rig;ZQ_TEST_NAME=${name};ZQ_TEST_DIR=${CMAKE_CURRENT_BINARY_DIR}/wine-tests/${name}")
endfunction()
