# Wine tests of the service as a whole: registration, run and settings, automation clients.
zq_wine_test(service_registration SCRIPT service_registration_test.py TIMEOUT 300)
zq_wine_test(service_lifetime SCRIPT service_lifetime_test.py TIMEOUT 300)
zq_wine_test(service_automation SCRIPT service_automation_test.py TIMEOUT 300)
zq_wine_test(service_acquisition SCRIPT service_acquisition_test.py TIMEOUT 300)
