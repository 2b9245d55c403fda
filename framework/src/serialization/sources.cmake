# Sources of this area.
target_sources(hmi_framework PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/blob_serialization_helper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blob_stream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/serialization_trace.cpp)
