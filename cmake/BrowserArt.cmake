# cmake -DIN=<file> -DOUT=<file> -DPNGQUANT=<tool> -DLAME=<tool> -P: the page's own copy of one
# picture or music bed, smaller to download; the desktop keeps the file as drawn.
# A picture goes to a palette of at most 256 colours, dithered, and only where that looks the same:
# pngquant refuses (98: no smaller, 99: not close enough) and the picture goes as drawn.
# A music bed goes mono at 64 kb/s: a phone's speaker plays one channel anyway, and the LAME tag
# that lame writes again keeps the delay and padding cut, so the beds still loop without a seam.
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(REMOVE "${OUT}")
if(IN MATCHES "\\.png$")
    execute_process(COMMAND "${PNGQUANT}" --quality=80-98 --speed 1 --strip --force --output "${OUT}" "${IN}"
                    RESULT_VARIABLE rc)
    if(rc EQUAL 98 OR rc EQUAL 99)
        file(REMOVE "${OUT}")
        file(COPY_FILE "${IN}" "${OUT}")
    elseif(NOT rc EQUAL 0)
        message(FATAL_ERROR "pngquant ${IN}: ${rc}")
    endif()
elseif(IN MATCHES "\\.mp3$")
    execute_process(COMMAND "${LAME}" --quiet --mp3input -m m -b 64 -q 2 --resample 44.1 "${IN}" "${OUT}"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        file(REMOVE "${OUT}")
        message(FATAL_ERROR "lame ${IN}: ${rc}")
    endif()
else()
    message(FATAL_ERROR "no page conversion for ${IN}")
endif()
