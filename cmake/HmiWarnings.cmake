# Warning flags for every target of ours.
function(hmi_set_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4)
        if(HMI_WERROR)
            target_compile_options(${target} PRIVATE /WX)
        endif()
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                                 -Woverloaded-virtual)
        # Which lock guards which field (hmi/annotated_mutex.h); GCC has no such check.
        if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
            target_compile_options(${target} PRIVATE -Wthread-safety)
        endif()
        if(HMI_WERROR)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    endif()
endfunction()
