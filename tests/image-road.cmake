# One image's road end to end under Wine: exposure, transfer, file, GetImage by a client.
zq_windows_program(image_fetch_client CONSOLE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/image-road/image_fetch_client.cpp
  LIBS zqstart_identifiers ole32 oleaut32 uuid
  DIST_NAME image-fetch-client.exe)
zq_wine_test(image_road SCRIPT image-road/image_road_test.py TIMEOUT 300)
zq_wine_test(image_road_options SCRIPT image-road/image_road_options_test.py TIMEOUT 300)
zq_wine_test(image_transfer_stall SCRIPT image-road/image_stall_test.py TIMEOUT 300)
zq_wine_test(hostile_sensor SCRIPT image-road/hostile_sensor_test.py TIMEOUT 900)
zq_wine_test(hostile_client SCRIPT image-road/hostile_client_test.py TIMEOUT 900)
zq_wine_test(hostile_poll SCRIPT image-road/hostile_poll_test.py TIMEOUT 900)
