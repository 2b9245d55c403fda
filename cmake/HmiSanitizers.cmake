# Sanitizers apply to the whole build, so that every library and program is instrumented alike.
if(HMI_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(HMI_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT HMI_SANITIZE STREQUAL "")
    message(FATAL_ERROR "HMI_SANITIZE must be empty, 'address' or 'thread'")
endif()
