# The default skin: a generator writes the skin file and its bitmaps at build time into
# share/duvra/skin of the build tree; the phone installs them into the device root on its
# first start.
add_executable(duvra-skingen ${CMAKE_CURRENT_LIST_DIR}/skin_gen.cpp)
set(DUVRA_SKIN_DIR ${CMAKE_BINARY_DIR}/share/duvra/skin)
set(DUVRA_SKIN_FILES
    ${DUVRA_SKIN_DIR}/DuvraUI.ini ${DUVRA_SKIN_DIR}/DuvraBack.bmp ${DUVRA_SKIN_DIR}/DuvraButNum.bmp
    ${DUVRA_SKIN_DIR}/DuvraButOpt.bmp ${DUVRA_SKIN_DIR}/DuvraButLong.bmp)
add_custom_command(
  OUTPUT ${DUVRA_SKIN_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DUVRA_SKIN_DIR}
  COMMAND duvra-skingen ${DUVRA_SKIN_DIR}
  DEPENDS duvra-skingen
  COMMENT "Drawing the default skin")
add_custom_target(duvra_skin ALL DEPENDS ${DUVRA_SKIN_FILES})
