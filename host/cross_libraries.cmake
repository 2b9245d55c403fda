# The host's three libraries for a cross build, header-only: toml++, CLI11 and nlohmann-json as
# the build machine's packages install them, copied into the build tree with a small package
# configuration each, which find_package then finds as it finds the packages in a native build.
# The build machine's include folder itself stays off the cross compiler's path, where it would
# shadow the target's own C library. Included by host/CMakeLists.txt.
include(CMakePackageConfigHelpers)

set(HMI_HOST_HEADER_SOURCE "/usr/include" CACHE PATH
    "Folder holding the header trees toml++, CLI and nlohmann, copied for a cross build")
set(HMI_HOST_HEADER_DIR "${CMAKE_BINARY_DIR}/host_headers")

# hmi_stage_header_library(<package> <target> <tree> <version header> <version macro prefix>
#                          [<compile definition>...])
# Copies the header tree <tree> and writes the configuration of <package>, which defines <target>
# with the version that the macros <prefix>MAJOR, MINOR and PATCH of <version header> give.
function(hmi_stage_header_library package target tree versionHeader versionPrefix)
    set(source "${HMI_HOST_HEADER_SOURCE}/${tree}")
    if(NOT IS_DIRECTORY "${source}")
        message(FATAL_ERROR "hmi-host needs ${source} (libtomlplusplus-dev, libcli11-dev and "
                            "nlohmann-json3-dev); run scripts/install-deps.sh")
    endif()
    # A fresh copy each time, so that no header of an older version stays behind; the copies keep
    # their times, so an unchanged tree rebuilds nothing.
    file(REMOVE_RECURSE "${HMI_HOST_HEADER_DIR}/${tree}")
    file(COPY "${source}" DESTINATION "${HMI_HOST_HEADER_DIR}")

    file(STRINGS "${source}/${versionHeader}" lines
         REGEX "^#define ${versionPrefix}(MAJOR|MINOR|PATCH) +[0-9]+")
    set(version "")
    foreach(part MAJOR MINOR PATCH)
        string(REGEX MATCH "#define ${versionPrefix}${part} +([0-9]+)" found "${lines}")
        if(NOT found)
            message(FATAL_ERROR "no ${versionPrefix}${part} in ${source}/${versionHeader}")
        endif()
        list(APPEND version ${CMAKE_MATCH_1})
    endforeach()
    list(JOIN version "." version)

    set(configDir "${HMI_HOST_HEADER_DIR}/cmake/${package}")
    file(WRITE "${configDir}/${package}Config.cmake"
"# ${package} ${version} for a cross build: header-only, from the copy of its headers two folders up.
if(NOT TARGET ${target})
    get_filename_component(_hmi_headers \"\${CMAKE_CURRENT_LIST_DIR}/../..\" ABSOLUTE)
    add_library(${target} INTERFACE IMPORTED)
    set_target_properties(${target} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES \"\${_hmi_headers}\"
        INTERFACE_COMPILE_DEFINITIONS \"${ARGN}\")
    unset(_hmi_headers)
endif()
")
    write_basic_package_version_file("${configDir}/${package}ConfigVersion.cmake"
        VERSION ${version} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
    set(${package}_DIR "${configDir}" CACHE PATH "The copied ${package} of a cross build" FORCE)
endfunction()

hmi_stage_header_library(tomlplusplus tomlplusplus::tomlplusplus toml++ impl/version.h TOML_LIB_
                         TOML_HEADER_ONLY=1)
hmi_stage_header_library(CLI11 CLI11::CLI11 CLI Version.hpp CLI11_VERSION_)
hmi_stage_header_library(nlohmann_json nlohmann_json::nlohmann_json nlohmann
                         detail/abi_macros.hpp NLOHMANN_JSON_VERSION_)
