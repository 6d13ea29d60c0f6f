# Settings store: the portable decoding of registry payloads, and the registry routines
# that the service and the test program share.
zq_portable_library(zq_settings_values SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings/registry_value.cpp)

if(ZQ_WINDOWS)
  add_library(zq_settings_store STATIC ${CMAKE_CURRENT_LIST_DIR}/settings/settings_store.cpp)
  target_include_directories(zq_settings_store PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(zq_settings_store PUBLIC zq_settings_values advapi32)
  target_compile_options(zq_settings_store PRIVATE -Wall -Wextra)
endif()

zq_native_test(settings_values_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings/registry_value_test.cpp
  LIBS zq_settings_values)
