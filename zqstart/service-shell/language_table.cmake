# Languages of the service and their resource libraries.
zq_portable_library(zq_language_table SOURCES language_table.cpp)
zq_native_test(language_table_test SOURCES language_table_test.cpp LIBS zq_language_table)
