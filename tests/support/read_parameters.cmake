# The parameters of a read as the proxy writes them.
list(APPEND HMI_TEST_SUPPORT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/read_parameters.cpp)
