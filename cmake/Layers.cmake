# The layers of src/, shared by the native and the browser builds.
#
# Each folder of src/ is a library that sees only its own headers and those of the libraries it
# links: its include folder holds a link to its own source folder and nothing else, so an include
# that points the wrong way (a base file reaching into a scene folder) fails to compile. A layer's
# rooms (its subfolders listed in TIDEWELL_ROOMS_<folder>) build into the same library; sources
# matching TIDEWELL_LAYER_EXCLUDE are what this build takes from elsewhere.
function(tidewell_layer target folder)
    set(root "${CMAKE_BINARY_DIR}/layers/${target}")
    get_filename_component(parent "${root}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/${folder}" "${root}/${folder}" SYMBOLIC)
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp")
    foreach(room IN LISTS TIDEWELL_ROOMS_${folder})
        file(GLOB room_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${folder}/${room}/*.cpp")
        list(APPEND sources ${room_sources})
    endforeach()
    if(TIDEWELL_LAYER_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "${TIDEWELL_LAYER_EXCLUDE}")
    endif()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${root}")
    target_link_libraries(${target} PUBLIC ${ARGN})
endfunction()

# The build of the stage simulation for target: a digest of the sources that decide a stage, with
# what builds them (extra: the compiler, Box2D), so that a replay from another build is told apart
# rather than played to a wrong verdict.
function(tidewell_simulation_build target extra)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        "${CMAKE_SOURCE_DIR}/src/play/*.cpp" "${CMAKE_SOURCE_DIR}/src/play/*.h"
        "${CMAKE_SOURCE_DIR}/src/platform/physics/*.cpp" "${CMAKE_SOURCE_DIR}/src/platform/physics/*.h"
        "${CMAKE_SOURCE_DIR}/src/app/appData.cpp" "${CMAKE_SOURCE_DIR}/src/app/appData.h")
    set(header "${CMAKE_BINARY_DIR}/generated/simulationBuild.h")
    add_custom_command(OUTPUT "${header}"
        COMMAND ${CMAKE_COMMAND} "-DOUT=${header}" "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}" "-DEXTRA=${extra}"
            -P "${CMAKE_SOURCE_DIR}/scripts/simulationBuild.cmake"
        DEPENDS ${sources} "${CMAKE_SOURCE_DIR}/scripts/simulationBuild.cmake")
    target_sources(${target} PRIVATE "${header}")
    target_include_directories(${target} PRIVATE "${CMAKE_BINARY_DIR}/generated")
endfunction()
