target_sources(hmi_framework PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/trace_parameter_stream.cpp)
