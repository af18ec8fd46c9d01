# Drawing layer: FreeType and fontconfig for text, libpng for PNG files, SDL2 for the
# real window.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DUVRA_GDI REQUIRED IMPORTED_TARGET freetype2 fontconfig libpng sdl2)
target_link_libraries(duvra_os PUBLIC PkgConfig::DUVRA_GDI)
