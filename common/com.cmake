# Our COM server layer: server module with the idle-exit watcher, objects with aggregation,
# class objects, registration scripts and type library, IDispatch through type information,
# one connection point, and owners of COM pointers, BSTRs and handles.
zq_portable_library(zq_registry_script SOURCES ${CMAKE_CURRENT_LIST_DIR}/com/registry_script.cpp)

if(ZQ_WINDOWS)
  add_library(zq_com STATIC
    ${CMAKE_CURRENT_LIST_DIR}/com/server_module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/com/registrar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/com/typeinfo_dispatch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/com/connection_point.cpp)
  target_include_directories(zq_com PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(zq_com PUBLIC zq_registry_script ole32 oleaut32 uuid advapi32)
  target_compile_options(zq_com PRIVATE -Wall -Wextra)
endif()

zq_native_test(registry_script_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/com/registry_script_test.cpp
  LIBS zq_registry_script)

zq_windows_program(com_layer_test CONSOLE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/com/tests/com_layer_test.cpp
  LIBS zq_com DIST_NAME com-layer-test.exe)
zq_wine_test(com_layer SCRIPT com/tests/com_layer_test.py TIMEOUT 120)
