# Turns script files into one C++ source: each file becomes a byte array and a function that
# returns it as a std::string_view. The texts go into <script> elements of a page, so a text that
# could end its element early ("</script", "<!--") is refused here rather than escaped at run
# time.
#
# As a script:
#   cmake -DHMI_EMBED_OUTPUT=<file.cpp> -DHMI_EMBED_HEADER=<header to include>
#         -DHMI_EMBED_ENTRIES=<function>=<file>[|<function>=<file>...] -P HmiEmbedScripts.cmake
# The functions are defined in namespace Hmi::Host; the header declares them. The output is
# rewritten only when it changes.
#
# Included by a CMakeLists.txt: hmi_embed_scripts(<output> <header> <function>=<file>...) adds the
# build step that runs this script, rerun when a file changes.

if(CMAKE_SCRIPT_MODE_FILE)
    if(NOT HMI_EMBED_OUTPUT OR NOT HMI_EMBED_HEADER OR NOT HMI_EMBED_ENTRIES)
        message(FATAL_ERROR "HMI_EMBED_OUTPUT, HMI_EMBED_HEADER and HMI_EMBED_ENTRIES are needed")
    endif()
    set(text "// Generated from ${HMI_EMBED_ENTRIES} by HmiEmbedScripts.cmake; do not edit.\n")
    string(APPEND text "#include \"${HMI_EMBED_HEADER}\"\n\nnamespace Hmi {\nnamespace Host {\n")
    string(REPLACE "|" ";" entries "${HMI_EMBED_ENTRIES}")
    foreach(entry IN LISTS entries)
        if(NOT entry MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.+)$")
            message(FATAL_ERROR "not <function>=<file>: ${entry}")
        endif()
        set(function "${CMAKE_MATCH_1}")
        set(source "${CMAKE_MATCH_2}")
        file(READ "${source}" script)
        string(TOLOWER "${script}" lower)
        foreach(ending "</script" "<!--")
            string(FIND "${lower}" "${ending}" at)
            if(NOT at EQUAL -1)
                message(FATAL_ERROR "${source} holds \"${ending}\" (at ${at}), which would end "
                                    "the page's <script> element early")
            endif()
        endforeach()
        file(SIZE "${source}" size)
        file(READ "${source}" hex HEX)
        # Sixteen bytes a line (CMake's expressions have no counted repetition).
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
        string(REPEAT "0x..," 16 line)
        string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
        string(APPEND text
               "\nnamespace {\nconst unsigned char k${function}[] = {\n${bytes}0x00};\n}\n"
               "std::string_view ${function}() {\n"
               "    return std::string_view(reinterpret_cast<const char*>(k${function}),\n"
               "                            ${size});\n}\n")
    endforeach()
    string(APPEND text "\n}  // namespace Host\n}  // namespace Hmi\n")
    file(WRITE "${HMI_EMBED_OUTPUT}.new" "${text}")
    file(COPY_FILE "${HMI_EMBED_OUTPUT}.new" "${HMI_EMBED_OUTPUT}" ONLY_IF_DIFFERENT)
    file(REMOVE "${HMI_EMBED_OUTPUT}.new")
    return()
endif()

set(HMI_EMBED_SCRIPT_FILE "${CMAKE_CURRENT_LIST_FILE}")

function(hmi_embed_scripts output header)
    set(files "")
    foreach(entry IN LISTS ARGN)
        string(REGEX REPLACE "^[^=]*=" "" file "${entry}")
        list(APPEND files "${file}")
    endforeach()
    list(JOIN ARGN "|" entries)
    add_custom_command(
        OUTPUT "${output}"
        COMMAND ${CMAKE_COMMAND} "-DHMI_EMBED_OUTPUT=${output}" "-DHMI_EMBED_HEADER=${header}"
                "-DHMI_EMBED_ENTRIES=${entries}" -P "${HMI_EMBED_SCRIPT_FILE}"
        DEPENDS ${files} "${HMI_EMBED_SCRIPT_FILE}"
        COMMENT "Embedding the report page's scripts"
        VERBATIM)
endfunction()
