# Pictures: the JPEG, PNG, GIF and BMP decoders (libjpeg-turbo, libpng, giflib and our own
# BMP reader) in a static library that tests and fuzz targets link, and the picture decoder
# library "IMGDECMP.DLL" (libIMGDECMP.so) that the helper library loads by name. The shared
# library takes the drawing layer's functions from the program that loads it (which exports
# its symbols), so the bitmap it makes is one of the program's own.
find_package(PkgConfig REQUIRED)
find_package(JPEG REQUIRED)
find_package(GIF REQUIRED)
pkg_check_modules(DUVRA_PNG REQUIRED IMPORTED_TARGET libpng)
file(GLOB DUVRA_PICTURE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pictures/decode*.cpp)
add_library(duvra_pictures STATIC ${DUVRA_PICTURE_SOURCES})
target_include_directories(duvra_pictures PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(duvra_pictures PUBLIC JPEG::JPEG GIF::GIF PkgConfig::DUVRA_PNG)

add_library(IMGDECMP SHARED ${CMAKE_CURRENT_LIST_DIR}/pictures/imgdecmp.cpp)
target_link_libraries(IMGDECMP PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,duvra_pictures>")
target_include_directories(IMGDECMP PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(IMGDECMP PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
