# Bounded printf-style formatting into strings (portable).
zq_portable_library(zq_text_format SOURCES ${CMAKE_CURRENT_LIST_DIR}/text-format/text_format.cpp)
