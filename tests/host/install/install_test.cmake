# Installs the build into a fresh prefix and builds and tests an outside client project against
# it, as a client component's own project would. Fails at the first step that fails.
foreach(variable HMI_BUILD_DIR HMI_CLIENT_SOURCE_DIR HMI_WORK_DIR HMI_GENERATOR HMI_CXX_COMPILER)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

# A folder of this run's own below HMI_WORK_DIR, so that runs side by side never share a prefix
# or a client build: a random name, taken only when this process gets the lock beside it, which it
# holds until it ends. What an ended run left under the name is stale and goes first.
file(MAKE_DIRECTORY ${HMI_WORK_DIR})
foreach(attempt RANGE 16)
    string(RANDOM LENGTH 12 ALPHABET 0123456789abcdefghijklmnopqrstuvwxyz name)
    set(work ${HMI_WORK_DIR}/run-${name})
    file(LOCK ${work}.lock GUARD PROCESS TIMEOUT 0 RESULT_VARIABLE locked)
    if(locked EQUAL 0)
        break()
    endif()
    unset(work)
endforeach()
if(NOT DEFINED work)
    message(FATAL_ERROR "no free work folder below ${HMI_WORK_DIR}")
endif()
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(prefix ${work}/prefix)
set(client_build ${work}/client)

# The work folder goes at the end, after a failure too.
function(finish)
    file(REMOVE_RECURSE ${work})
    file(LOCK ${work}.lock RELEASE)
    file(REMOVE ${work}.lock)
endfunction()

function(step name)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        finish()
        message(FATAL_ERROR "${name} failed (${result}):\n${output}")
    endif()
    message(STATUS "${name}: done")
endfunction()

step("cmake --install" ${CMAKE_COMMAND} --install ${HMI_BUILD_DIR} --prefix ${prefix})
foreach(installed
        include/hmi/platform.h include/hierarchy/tam_hierarchy.h include/module/entry_points.h
        include/host/station/simulated_runtime.h)
    if(NOT EXISTS ${prefix}/${installed})
        finish()
        message(FATAL_ERROR "the prefix lacks ${installed}")
    endif()
endforeach()

if(HMI_TOOLCHAIN_FILE)
    # A cross toolchain searches packages below the target's root only, so the client is told
    # where they are; its test programs run under the toolchain's emulator.
    set(client_args
        -DCMAKE_TOOLCHAIN_FILE=${HMI_TOOLCHAIN_FILE}
        -DHmiFramework_DIR=${prefix}/${HMI_PACKAGE_SUBDIR}
        -Dtomlplusplus_DIR=${HMI_TOMLPLUSPLUS_DIR})
else()
    set(client_args -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${HMI_CXX_COMPILER})
endif()
step("configure the client"
     ${CMAKE_COMMAND} -S ${HMI_CLIENT_SOURCE_DIR} -B ${client_build} -G ${HMI_GENERATOR}
     ${client_args} -DCMAKE_BUILD_TYPE=${HMI_BUILD_TYPE})
step("build the client" ${CMAKE_COMMAND} --build ${client_build})
step("test the client" ${CMAKE_CTEST_COMMAND} --test-dir ${client_build} --output-on-failure)
finish()
