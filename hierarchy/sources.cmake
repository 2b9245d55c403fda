target_sources(hmi_module_objects PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/get_hierarchies.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tam_hierarchy_proxy_read_request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tam_hierarchy_data.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tam_hierarchy_data_collection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tam_hierarchy_data_collection_serializer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tam_hierarchy_data_serializer.cpp)
