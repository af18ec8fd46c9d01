# Wave devices: the ALSA backend binds libasound by name when its first device opens
# (os/wave/audio.cpp), so only its headers are used here.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ALSA REQUIRED alsa)
target_include_directories(duvra_os PUBLIC ${ALSA_INCLUDE_DIRS})
target_link_libraries(duvra_os PUBLIC ${CMAKE_DL_LIBS})
