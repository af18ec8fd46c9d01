# The "CAM1:" camera device reads V4L2 cameras through libv4l2.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBV4L2 REQUIRED IMPORTED_TARGET libv4l2)
target_link_libraries(duvra_os PUBLIC PkgConfig::LIBV4L2)
