# The stop utility; the service starts it as "ZqStop.exe" from its folder.
zq_windows_program(zqstop SOURCES zqstop.cpp DIST_NAME ZqStop.exe)
zq_wine_test(stop_utility_test SCRIPT stop_utility_test.py TIMEOUT 120)
