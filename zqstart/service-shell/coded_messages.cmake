# Coded messages: the pure rules (status code, text split, when a dialog is shown).
zq_portable_library(zq_coded_messages SOURCES coded_messages.cpp)
zq_native_test(coded_messages_test SOURCES coded_messages_test.cpp LIBS zq_coded_messages)
