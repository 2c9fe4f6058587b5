# Writes OUT: a header naming the build of the stage simulation, a digest of every source that
# decides a stage (the play layer, its shapes, the physics layer, the tuning in the shared record)
# with the compiler and Box2D that build it. A replay recorded by another build is told apart by it.
# Called with -DOUT=… -DSOURCE_DIR=… -DEXTRA=…; the file is rewritten only when the digest changes.
file(GLOB_RECURSE files
    "${SOURCE_DIR}/src/play/*.cpp" "${SOURCE_DIR}/src/play/*.h"
    "${SOURCE_DIR}/src/platform/physics/*.cpp" "${SOURCE_DIR}/src/platform/physics/*.h"
    "${SOURCE_DIR}/src/app/appData.cpp" "${SOURCE_DIR}/src/app/appData.h")
list(SORT files)
set(all "${EXTRA}")
foreach(f IN LISTS files)
    file(SHA256 "${f}" h)
    file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
    string(APPEND all "${rel} ${h}\n")
endforeach()
string(SHA256 digest "${all}")
string(SUBSTRING "${digest}" 0 16 digest)
set(text "#pragma once\n#define TIDEWELL_SIMULATION_BUILD \"${digest}\"\n")
if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
    file(WRITE "${OUT}" "${text}")
endif()
