target_sources(hmi_module_objects PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/callback_trace_scope.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rpc_thread_list.cpp)
