# Compiles SOURCE with COMPILER and FLAGS (a list) and fails unless the compiler refused it and
# named every mistake the file holds.
execute_process(
    COMMAND ${COMPILER} -std=c++17 -fsyntax-only ${FLAGS} -I${INCLUDE} ${SOURCE}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(result EQUAL 0)
    message(FATAL_ERROR "the unsound uses compiled without an error:\n${output}")
endif()
set(expected
    "writing variable 'm_count' requires holding mutex 'm_mutex' exclusively"
    "writing variable 'm_table' requires holding shared mutex 'm_shared' exclusively"
    "calling function 'HeldPart' requires holding mutex 'm_mutex' exclusively"
    "reading variable 'm_count' requires holding mutex 'm_mutex'")
foreach(message IN LISTS expected)
    string(FIND "${output}" "${message}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "not reported: ${message}\ncompiler output:\n${output}")
    endif()
endforeach()
list(LENGTH expected count)
message(STATUS "all ${count} mistakes reported")
