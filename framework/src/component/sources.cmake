# Sources of this area.
target_sources(hmi_framework PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/error_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/event_helper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/interface_ids.cpp
    ${CMAKE_CURRENT_LIST_DIR}/interface_name.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ort_component.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ort_proxy_impl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/proxy_trace_settings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ref_key_type.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp)
