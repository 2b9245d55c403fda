target_sources(hmi_module_objects PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tam_hierarchy_proxy.cpp)
