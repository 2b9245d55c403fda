# The runtime's doubles: counted objects, the fake runtime interfaces, RPC threads and the
# table-driven settings reader.
list(APPEND HMI_TEST_SUPPORT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/counted_object.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fake_runtime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rpc_threads.cpp
    ${CMAKE_CURRENT_LIST_DIR}/table_configuration_reader.cpp)

# The library's own sources include their headers as "support/<file>.h", like the tests do.
