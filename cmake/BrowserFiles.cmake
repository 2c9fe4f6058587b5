# cmake -DART=<native build> -DPAGE_ART=<folder> -DFS=<folder> -DFS_STAGE=<folder> -P: the browser
# game's files, laid out as the game reads them, each from the page's own copy in PAGE_ART where it
# has one (cmake/BrowserArt.cmake). FS is preloaded before the game starts: what boot, home, the member screens
# and the chrome show, the fonts and the home music. FS_STAGE follows in the background once the
# game runs: the table and its HUD, the results, the stage music and the table's sounds, wanted only
# after login, registration and the club (a picture or sound not there yet is taken when it is).
file(REMOVE_RECURSE "${FS}" "${FS_STAGE}")
set(stage_only "^assets/(game|interfacegame|result)/|^sounds/(background|bumper|goal|hold|newball|endtime|starttime|flipperSound)")
file(GLOB_RECURSE files RELATIVE "${ART}" "${ART}/assets/*" "${ART}/sounds/*")
foreach(p IN LISTS files)
    # "BG@809x1280.jpg", "BG@2x.jpg": a size for screens of more pixels than a page's canvas.
    if(p MATCHES "@[0-9x]+\\.[a-z0-9]+$")
        continue()
    endif()
    set(root "${FS}")
    if(p MATCHES "${stage_only}")
        set(root "${FS_STAGE}")
    endif()
    set(from "${ART}/${p}")
    if(EXISTS "${PAGE_ART}/${p}")
        set(from "${PAGE_ART}/${p}")
    endif()
    get_filename_component(dir "${root}/game/${p}" DIRECTORY)
    file(COPY "${from}" DESTINATION "${dir}")
endforeach()
file(MAKE_DIRECTORY "${FS}/fonts")
foreach(face Waree.otf Waree-Bold.otf)
    file(COPY "/usr/share/fonts/opentype/tlwg/${face}" DESTINATION "${FS}/fonts")
endforeach()
