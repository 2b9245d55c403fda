target_sources(hmi_module_objects PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/call_description.cpp
    ${CMAKE_CURRENT_LIST_DIR}/call_trace.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trace_engine_install.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trace_message.cpp)
