# The shield as the file icon of every Windows program of the build: Explorer, the Start menu, the
# task bar and "アプリと機能" show it. The .ico is made from the project's one SVG at build time
# (rsvg-convert draws each size, icotool of Debian's icoutils packs them), and a resource script
# puts it into each program as its first icon group, which is the one Windows shows.
#
# Sets ORMELIN_WINDOWS_ICON to the .ico file, which the installer and the tests take too.
find_program(ORMELIN_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ORMELIN_ICOTOOL icotool REQUIRED)

set(_icon_dir "${CMAKE_BINARY_DIR}/file-icon")
set(_icon_svg "${PROJECT_SOURCE_DIR}/packaging/linux/ormelin.svg")
set(ORMELIN_WINDOWS_ICON "${_icon_dir}/ormelin.ico")

# The sizes Windows asks for at 100 % to 250 % scaling in lists, tiles and the task bar. The
# largest is kept as PNG inside the .ico, as Windows itself does: a bitmap of that size would
# weigh 256 KB.
set(_icon_bitmaps)
foreach(size 16 20 24 32 40 48 64 256)
    set(png "${_icon_dir}/shield-${size}.png")
    add_custom_command(
        OUTPUT "${png}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${_icon_dir}"
        COMMAND ${ORMELIN_RSVG_CONVERT} --width ${size} --height ${size} --format png
                --output "${png}" "${_icon_svg}"
        DEPENDS "${_icon_svg}"
        VERBATIM)
    if(size EQUAL 256)
        list(APPEND _icon_bitmaps "--raw=${png}")
    else()
        list(APPEND _icon_bitmaps "${png}")
    endif()
    list(APPEND _icon_pngs "${png}")
endforeach()
add_custom_command(
    OUTPUT "${ORMELIN_WINDOWS_ICON}"
    COMMAND ${ORMELIN_ICOTOOL} --create --output "${ORMELIN_WINDOWS_ICON}" ${_icon_bitmaps}
    DEPENDS ${_icon_pngs}
    VERBATIM)
add_custom_target(windows_file_icon DEPENDS "${ORMELIN_WINDOWS_ICON}")

# windres reads the .ico when it compiles the script, so every program waits for it.
set(_icon_rc "${_icon_dir}/file_icon.rc")
file(CONFIGURE OUTPUT "${_icon_rc}" CONTENT "1 ICON \"${ORMELIN_WINDOWS_ICON}\"\n")
foreach(program Kivo Ormelin KivoGuard OrmelinService)
    if(TARGET ${program})
        target_sources(${program} PRIVATE "${_icon_rc}")
        set_source_files_properties("${_icon_rc}" TARGET_DIRECTORY ${program}
            PROPERTIES OBJECT_DEPENDS "${ORMELIN_WINDOWS_ICON}")
        add_dependencies(${program} windows_file_icon)
    endif()
endforeach()
