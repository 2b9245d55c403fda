# A fresh, uniquely named folder per test, removed at its end.
list(APPEND HMI_TEST_SUPPORT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/scratch_folder.cpp)
