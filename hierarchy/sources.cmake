target_sources(hmi_module_objects PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/get_hierarchies.cpp)
