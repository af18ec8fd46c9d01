# Drawing layer: FreeType for text, libpng for PNG files. fontconfig finds a font only when
# it is not in its usual place, and SDL2 shows the real window; both are bound by name when
# first needed (os/gdi/gdi_text.cpp, os/display/display.cpp), so only their headers are used here.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DUVRA_GDI REQUIRED IMPORTED_TARGET freetype2 libpng)
pkg_check_modules(DUVRA_FONTCONFIG_HEADERS REQUIRED fontconfig)
pkg_check_modules(DUVRA_SDL2_HEADERS REQUIRED sdl2)
target_link_libraries(duvra_os PUBLIC PkgConfig::DUVRA_GDI ${CMAKE_DL_LIBS})
target_include_directories(duvra_os PUBLIC ${DUVRA_FONTCONFIG_HEADERS_INCLUDE_DIRS}
                           ${DUVRA_SDL2_HEADERS_INCLUDE_DIRS})
