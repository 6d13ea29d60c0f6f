# The engine in the service with the simulated sensor, end to end under Wine.
zq_wine_test(engine_power_up_wine SCRIPT tests/engine_power_up_test.py TIMEOUT 240)
zq_wine_test(engine_not_openable_wine SCRIPT tests/engine_not_openable_test.py TIMEOUT 240)
zq_wine_test(engine_faults_wine SCRIPT tests/engine_faults_test.py TIMEOUT 240)
zq_wine_test(engine_stall_wine SCRIPT tests/engine_stall_test.py TIMEOUT 300)
zq_wine_test(engine_enable_wine SCRIPT tests/engine_enable_test.py TIMEOUT 240)
zq_wine_test(engine_firmware_folder_wine SCRIPT tests/engine_firmware_folder_test.py TIMEOUT 240)
