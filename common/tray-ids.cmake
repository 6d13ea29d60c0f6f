# Tray window identifiers (tray-ids/): header only, for every program of both trees.
add_library(zq_tray_ids INTERFACE)
target_include_directories(zq_tray_ids INTERFACE ${CMAKE_SOURCE_DIR})
