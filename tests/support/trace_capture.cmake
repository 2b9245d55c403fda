# Captures what the framework traces, for tests that check the messages.
list(APPEND HMI_TEST_SUPPORT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace_capture.cpp)
