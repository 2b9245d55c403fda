find_package(GTest REQUIRED)
include(GoogleTest)

# hmi_add_test(<name> SOURCES <files...> LIBS <libraries...>): one GoogleTest program, its tests
# registered with CTest one by one.
function(hmi_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    hmi_set_warnings(${name})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
