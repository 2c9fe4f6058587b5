# The browser build (emcmake, -DTIDEWELL_WASM_DEPS=<prefix of scripts/wasm-deps.sh>): the game alone,
# from the same sources, into play/ of this build folder: the page, tidewell.js, tidewell.wasm and
# tidewell.data, each also as .gz for the server to send as it is. No tests, benches, server or art
# generator: the pictures and sounds are the native build's (TIDEWELL_WASM_ART, default build/).
if(NOT EMSCRIPTEN)
    message(FATAL_ERROR "TIDEWELL_WASM_DEPS is for the browser build: configure with emcmake")
endif()
set(deps_file "${TIDEWELL_WASM_DEPS}/tidewell-wasm-deps.cmake")
if(NOT EXISTS "${deps_file}")
    message(FATAL_ERROR "no ${deps_file}: run scripts/wasm-deps.sh first")
endif()
include("${deps_file}")
set(TIDEWELL_WASM_ART "${CMAKE_SOURCE_DIR}/build" CACHE PATH "Native build folder holding the generated assets/ and sounds/")
if(NOT EXISTS "${TIDEWELL_WASM_ART}/art.stamp")
    message(FATAL_ERROR "no generated art in ${TIDEWELL_WASM_ART}: build the native target `art` first")
endif()

# nlohmann-json is headers only: the deps' copy, else Debian's own seen through a folder that holds
# nothing else, so the system's other headers never mix with the browser's.
set(json_root "")
foreach(dir IN LISTS TIDEWELL_WASM_INCLUDE_DIRS)
    if(EXISTS "${dir}/nlohmann/json.hpp")
        set(json_root "${dir}")
    endif()
endforeach()
if(NOT json_root)
    set(json_root "${CMAKE_BINARY_DIR}/json-include")
    file(MAKE_DIRECTORY "${json_root}")
    find_path(TIDEWELL_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    file(CREATE_LINK "${TIDEWELL_JSON_DIR}/nlohmann" "${json_root}/nlohmann" SYMBOLIC)
endif()

add_library(tidewell_wasm_deps INTERFACE)
target_include_directories(tidewell_wasm_deps SYSTEM INTERFACE ${TIDEWELL_WASM_INCLUDE_DIRS} "${json_root}")
target_link_libraries(tidewell_wasm_deps INTERFACE ${TIDEWELL_WASM_LIBRARIES})
target_compile_options(tidewell_wasm_deps INTERFACE -fexceptions)

# Released as players get it: optimised for size and speed alike, whole-program at the link.
# -sUSE_SDL=0: emscripten's own SDL 1 headers stay out of the way of the SDL 2 built for us.
# -O2 it stays: "-Oz -flto" saves only 59 KB of the 1.28 MB gzipped (the libraries are most of it, and
# the JavaScript exceptions nlohmann-json needs), "-O3 -flto" adds 54 KB, and the frame is what a
# phone is short of. Debian's emscripten has no closure compiler for --closure 1.
set(TIDEWELL_WASM_OPT "-O2" CACHE STRING "The game's optimisation for the page, compiled and linked")
separate_arguments(wasm_opt UNIX_COMMAND "${TIDEWELL_WASM_OPT}")
set(TIDEWELL_WASM_LINK_OPT "" CACHE STRING "Further link flags for the page")
separate_arguments(wasm_link_opt UNIX_COMMAND "${TIDEWELL_WASM_LINK_OPT}")
add_compile_options(${wasm_opt} -fexceptions -sUSE_SDL=0)

set(TIDEWELL_ROOMS_platform core render physics net window browser)
include("${CMAKE_SOURCE_DIR}/cmake/Layers.cmake")
# In the page, the browser's fetch and its return file stand in for libcurl and the loopback
# listener, and our own digests for OpenSSL's.
set(TIDEWELL_LAYER_EXCLUDE ".*/src/(main/main|platform/net/(Http|HttpLoop|LoopbackRedirect|Digest))\\.cpp$")

tidewell_layer(tidewell_platform platform tidewell_wasm_deps)
tidewell_layer(tidewell_shapes play/shapes)
target_include_directories(tidewell_shapes PUBLIC "${CMAKE_BINARY_DIR}/layers/tidewell_platform")
tidewell_layer(tidewell_app app tidewell_platform)
tidewell_layer(tidewell_boot boot tidewell_app)
tidewell_layer(tidewell_play play tidewell_app tidewell_shapes)
# A page's replays name the compiler that built them, which is not the server's, so the server
# tells them apart instead of misjudging them.
tidewell_simulation_build(tidewell_play "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} emscripten ${EMSCRIPTEN_VERSION} box2d")
tidewell_layer(tidewell_member member tidewell_app)
tidewell_layer(tidewell_screens screens tidewell_app)
tidewell_layer(tidewell_main main tidewell_boot tidewell_play tidewell_member tidewell_screens)
# The page writes the settings the server hands it here before the game starts.
target_compile_definitions(tidewell_main PUBLIC TIDEWELL_ASSET_DIR="/game" TIDEWELL_DEFAULT_SETTINGS="/settings.json")

# The file system: what the first screens need, preloaded, and the stages' files in a package of
# their own that the page fetches once the game runs (cmake/BrowserFiles.cmake). Pictures at the size
# they are drawn from (the per-device sizes are for screens of more pixels than a page's canvas),
# the sounds, and the two faces of the font table.
# The pictures and the music beds go in as the page's own smaller copies (cmake/BrowserArt.cmake),
# made one by one so that a build converts only what the art generator changed, side by side.
find_program(TIDEWELL_PNGQUANT pngquant REQUIRED)
find_program(TIDEWELL_LAME lame REQUIRED)
set(page_art "${CMAKE_BINARY_DIR}/page-art")
file(GLOB_RECURSE art_files CONFIGURE_DEPENDS RELATIVE "${TIDEWELL_WASM_ART}"
     "${TIDEWELL_WASM_ART}/assets/*.png" "${TIDEWELL_WASM_ART}/sounds/*.mp3")
set(page_art_files "")
foreach(p IN LISTS art_files)
    # The effects stay as drawn: short, already mono, and the sounds a player hears first.
    if(p MATCHES "@[0-9x]+\\.png$" OR (p MATCHES "\\.mp3$" AND NOT p MATCHES "/(intro1|intro2|background)\\.mp3$"))
        continue()
    endif()
    add_custom_command(OUTPUT "${page_art}/${p}"
        COMMAND ${CMAKE_COMMAND} -DIN=${TIDEWELL_WASM_ART}/${p} -DOUT=${page_art}/${p}
                -DPNGQUANT=${TIDEWELL_PNGQUANT} -DLAME=${TIDEWELL_LAME} -P "${CMAKE_SOURCE_DIR}/cmake/BrowserArt.cmake"
        DEPENDS "${TIDEWELL_WASM_ART}/art.stamp" "${CMAKE_SOURCE_DIR}/cmake/BrowserArt.cmake"
        VERBATIM)
    list(APPEND page_art_files "${page_art}/${p}")
endforeach()

set(fs "${CMAKE_BINARY_DIR}/fs")
set(fs_stage "${CMAKE_BINARY_DIR}/fs-stage")
set(fs_stamp "${CMAKE_BINARY_DIR}/fs.stamp")
add_custom_command(OUTPUT "${fs_stamp}"
    COMMAND ${CMAKE_COMMAND} -DART=${TIDEWELL_WASM_ART} -DPAGE_ART=${page_art} -DFS=${fs} -DFS_STAGE=${fs_stage}
            -P "${CMAKE_SOURCE_DIR}/cmake/BrowserFiles.cmake"
    COMMAND ${CMAKE_COMMAND} -E touch "${fs_stamp}"
    DEPENDS "${TIDEWELL_WASM_ART}/art.stamp" "${CMAKE_SOURCE_DIR}/cmake/BrowserFiles.cmake" ${page_art_files}
    COMMENT "Gathering the browser game's files"
    VERBATIM)
add_custom_target(tidewell_fs DEPENDS "${fs_stamp}")

set(play "${CMAKE_BINARY_DIR}/play")
add_executable(tidewell src/main/main.cpp)
add_dependencies(tidewell tidewell_fs)
target_link_libraries(tidewell PRIVATE tidewell_main)
# The files go in at the link (and the stages' package after it): gathered again, they link again.
set_target_properties(tidewell PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY "${play}" LINK_DEPENDS "${fs_stamp}")
target_link_options(tidewell PRIVATE
    ${wasm_opt} ${wasm_link_opt} -fexceptions -sUSE_SDL=0 -sFETCH=1 -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=64MB
    -sENVIRONMENT=web -sEXIT_RUNTIME=0
    "-sEXPORTED_FUNCTIONS=[\"_main\",\"_malloc\",\"_free\",\"_tidewell_command\",\"_tidewell_frame_stats\",\"_tidewell_frame_stats_reset\",\"_tidewell_type\"]"
    "-sEXPORTED_RUNTIME_METHODS=[\"ccall\",\"cwrap\",\"UTF8ToString\",\"FS\",\"addRunDependency\",\"removeRunDependency\"]"
    "SHELL:--preload-file ${fs}@/"
    ${TIDEWELL_WASM_LINK_FLAGS})

# The page and its files beside the game, and every file also gzipped at the highest level, which
# the server sends to browsers that take it.
file(GLOB page_files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/platform/browser/page/*")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(file_packager "${EMSCRIPTEN_ROOT_PATH}/tools/file_packager.py")
if(NOT EXISTS "${file_packager}")
    set(file_packager /usr/share/emscripten/tools/file_packager.py)
endif()
add_custom_command(TARGET tidewell POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs
            ${Python3_EXECUTABLE} "${file_packager}" "${play}/tidewell-stage.data" --preload "${fs_stage}@/"
            --js-output=${play}/tidewell-stage.js
    COMMAND ${CMAKE_COMMAND} -E copy ${page_files} "${play}/"
    COMMAND ${CMAKE_COMMAND} -E copy "${TIDEWELL_WASM_ART}/assets/profile/logo.png" "${play}/icon.png"
    COMMAND ${CMAKE_COMMAND} -DDIR=${play} -P "${CMAKE_SOURCE_DIR}/cmake/BrowserGzip.cmake"
    VERBATIM)
