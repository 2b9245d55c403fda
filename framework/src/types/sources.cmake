target_sources(hmi_framework PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/blob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/char_string.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dyn_var.cpp
    ${CMAKE_CURRENT_LIST_DIR}/number_vars.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_var.cpp
    ${CMAKE_CURRENT_LIST_DIR}/time_var.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uuid.cpp
    ${CMAKE_CURRENT_LIST_DIR}/variable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/velo_identifier_var.cpp)
