# Sources of the request machinery. The template itself is header-only
# (orta_proxy_multi_request*.h); a concrete request's translation unit instantiates it.
target_sources(hmi_module_objects PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/call_context_header.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orta_meta_info_map.cpp
    ${CMAKE_CURRENT_LIST_DIR}/request_blocks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/request_statics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service_id_registry.cpp)
