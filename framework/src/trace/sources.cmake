target_sources(hmi_framework PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/trace_engines.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trace_line.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trace_output.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trace_parameter_stream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trace_params.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trace_performance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trace_render.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trace_settings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trace_spec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trace_state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trace_write.cpp)
