# hmi_add_grpc_library(<target> PROTO <file> COMMENT <text> LIBS <grpc target>): the protobuf and
# gRPC sources of one .proto, generated into <build folder>/generated and built as a static
# library that carries their include folder. Warnings are not ours to fix there, so none are
# turned on.
function(hmi_add_grpc_library target)
    cmake_parse_arguments(ARG "" "PROTO;COMMENT;LIBS" "" ${ARGN})
    find_program(HMI_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
    get_filename_component(name ${ARG_PROTO} NAME_WE)
    get_filename_component(folder ${ARG_PROTO} DIRECTORY)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/generated)
    set(sources ${out}/${name}.pb.cc ${out}/${name}.pb.h ${out}/${name}.grpc.pb.cc
                ${out}/${name}.grpc.pb.h)
    add_custom_command(
        OUTPUT ${sources}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
        COMMAND protobuf::protoc --proto_path=${folder} --cpp_out=${out} --grpc_out=${out}
                --plugin=protoc-gen-grpc=${HMI_GRPC_CPP_PLUGIN} ${ARG_PROTO}
        DEPENDS ${ARG_PROTO}
        COMMENT ${ARG_COMMENT})
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} SYSTEM PUBLIC $<BUILD_INTERFACE:${out}>)
    target_link_libraries(${target} PUBLIC protobuf::libprotobuf ${ARG_LIBS})
endfunction()
