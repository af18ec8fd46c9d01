# Wave devices: the ALSA backend links libasound.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
target_link_libraries(duvra_os PUBLIC PkgConfig::ALSA)
