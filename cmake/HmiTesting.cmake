# GoogleTest: the installed package on the build machine; for a cross build, the sources the
# distribution ships, built with the cross compiler.
set(HMI_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest sources, built along with the tests when cross-compiling")
if(CMAKE_CROSSCOMPILING)
    if(NOT EXISTS "${HMI_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
        message(FATAL_ERROR "No GoogleTest sources in ${HMI_GOOGLETEST_SOURCE_DIR}")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory("${HMI_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest"
                     EXCLUDE_FROM_ALL SYSTEM)
else()
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Listing a cross-built program's tests needs the emulator, so it waits until CTest runs rather
# than running at build time.
if(CMAKE_CROSSCOMPILING)
    set(HMI_TEST_DISCOVERY_MODE PRE_TEST)
else()
    set(HMI_TEST_DISCOVERY_MODE POST_BUILD)
endif()

# hmi_add_test(<name> SOURCES <files...> LIBS <libraries...>): one GoogleTest program, its tests
# registered with CTest one by one.
function(hmi_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    hmi_set_warnings(${name})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE ${HMI_TEST_DISCOVERY_MODE}
                         PROPERTIES TIMEOUT 300)
endfunction()
