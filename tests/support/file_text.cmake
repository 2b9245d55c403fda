# Files of the source tree read as text.
list(APPEND HMI_TEST_SUPPORT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_text.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/file_text.cpp
    PROPERTIES COMPILE_DEFINITIONS "HMI_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\"")
