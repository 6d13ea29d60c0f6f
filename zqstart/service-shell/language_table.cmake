# Languages of the service and their resource libraries: the table and the check of a
# library file (portable), loading, texts, menu, list and tooltips (Windows).
zq_portable_library(zq_language_table
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/language_table.cpp ${CMAKE_CURRENT_LIST_DIR}/language_resources.cpp)
zq_native_test(language_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/language_table_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/language_resources_test.cpp
  LIBS zq_language_table)
if(NOT ZQ_WINDOWS)
  target_compile_definitions(language_table_test PRIVATE ZQ_DIST_DIR="${ZQ_DIST_DIR}")
endif()

zq_service_objects(zq_language_library
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/language_library.cpp
  LIBS zq_language_table comctl32)
