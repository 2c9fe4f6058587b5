# cmake -DDIR=<play folder> -P: NAME.gz beside every file the server may send compressed.
find_program(GZIP gzip REQUIRED)
file(GLOB files "${DIR}/*.js" "${DIR}/*.wasm" "${DIR}/*.data" "${DIR}/*.html" "${DIR}/*.css")
foreach(f IN LISTS files)
    execute_process(COMMAND "${GZIP}" -9 -n -k -f "${f}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip ${f} failed")
    endif()
endforeach()
