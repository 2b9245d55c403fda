# cmake --install: the framework library with its headers, the module, hmi-host with its runtime
# library and the headers a client component needs, and the package configuration HmiFramework,
# so that a client's own project can find_package(HmiFramework), build against the framework and
# test itself with the host. Included by host/CMakeLists.txt, which sets HMI_INSTALL_MODULEDIR.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HMI_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/HmiFramework)

set_target_properties(hmi_framework PROPERTIES EXPORT_NAME framework)
set_target_properties(hmi_host_runtime PROPERTIES EXPORT_NAME host_runtime)
set_target_properties(hmi_host PROPERTIES EXPORT_NAME host)
set_target_properties(hmi_hierarchy_proxy PROPERTIES EXPORT_NAME hierarchy_proxy)
if(NOT WIN32)
    # Installed, the program and the module find the framework library from where they are.
    file(RELATIVE_PATH _hmi_bin_to_lib "/prefix/${CMAKE_INSTALL_BINDIR}"
         "/prefix/${CMAKE_INSTALL_LIBDIR}")
    file(RELATIVE_PATH _hmi_module_to_lib "/prefix/${HMI_INSTALL_MODULEDIR}"
         "/prefix/${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(hmi_host PROPERTIES INSTALL_RPATH "$ORIGIN/${_hmi_bin_to_lib}")
    set_target_properties(hmi_hierarchy_proxy PROPERTIES INSTALL_RPATH "$ORIGIN/${_hmi_module_to_lib}")
endif()

install(TARGETS hmi_framework hmi_host_runtime hmi_host
    EXPORT HmiFrameworkTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(HMI_HOST_REMOTE)
    # The wire's and the health service's generated code, which the runtime library links.
    install(TARGETS hmi_host_remote_proto hmi_host_health_proto
        EXPORT HmiFrameworkTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(TARGETS hmi_hierarchy_proxy
    EXPORT HmiFrameworkTargets
    LIBRARY DESTINATION ${HMI_INSTALL_MODULEDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/framework/include/hmi
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The client interfaces of the module, header-only.
install(FILES
    ${PROJECT_SOURCE_DIR}/hierarchy/collection_iterator.h
    ${PROJECT_SOURCE_DIR}/hierarchy/tam_hierarchy.h
    ${PROJECT_SOURCE_DIR}/hierarchy/tam_hierarchy_data_interfaces.h
    ${PROJECT_SOURCE_DIR}/hierarchy/tam_hierarchy_methods.h
    ${PROJECT_SOURCE_DIR}/hierarchy/tam_hierarchy_read_reply.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hierarchy)
install(FILES ${PROJECT_SOURCE_DIR}/module/entry_points.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/module)
install(FILES ${PROJECT_SOURCE_DIR}/host/counted.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/host)
# The host runtime's headers, room by room: every one an outside client may include.
foreach(room settings runtime plant station run load serve)
    file(GLOB room_headers ${PROJECT_SOURCE_DIR}/host/${room}/*.h)
    install(FILES ${room_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/host/${room})
endforeach()
# Of the remote room, what the station's header needs and the wire's description; the link's
# own headers include generated code that is not installed.
install(FILES
    ${PROJECT_SOURCE_DIR}/host/remote/remote_plant.proto
    ${PROJECT_SOURCE_DIR}/host/remote/remote_systems.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/host/remote)

install(EXPORT HmiFrameworkTargets
    NAMESPACE Hmi::
    DESTINATION ${HMI_INSTALL_CMAKEDIR})
configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/HmiFrameworkConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/HmiFrameworkConfig.cmake
    INSTALL_DESTINATION ${HMI_INSTALL_CMAKEDIR})
write_basic_package_version_file(
    ${CMAKE_CURRENT_BINARY_DIR}/HmiFrameworkConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMinorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/HmiFrameworkConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/HmiFrameworkConfigVersion.cmake
    DESTINATION ${HMI_INSTALL_CMAKEDIR})
