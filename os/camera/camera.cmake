# The "CAM1:" camera device reads V4L2 cameras through libv4l2, bound by name when a camera
# first opens (os/camera/camera.cpp), so only its headers are used here.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBV4L2 REQUIRED libv4l2)
target_include_directories(duvra_os PUBLIC ${LIBV4L2_INCLUDE_DIRS})
target_link_libraries(duvra_os PUBLIC ${CMAKE_DL_LIBS})
