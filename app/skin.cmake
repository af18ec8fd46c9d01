# The default skin, the splash picture and the taskbar icons: a generator draws them at build
# time into share/duvra/skin and share/duvra/res of the build tree; the phone installs the
# skin into the device root on its first start and reads the pictures from beside itself.
add_executable(duvra-skingen ${CMAKE_CURRENT_LIST_DIR}/skin_gen.cpp)
set(DUVRA_SKIN_DIR ${CMAKE_BINARY_DIR}/share/duvra/skin)
set(DUVRA_RES_DIR ${CMAKE_BINARY_DIR}/share/duvra/res)
set(DUVRA_SKIN_FILES
    ${DUVRA_SKIN_DIR}/DuvraUI.ini ${DUVRA_SKIN_DIR}/DuvraBack.bmp ${DUVRA_SKIN_DIR}/DuvraButNum.bmp
    ${DUVRA_SKIN_DIR}/DuvraButOpt.bmp ${DUVRA_SKIN_DIR}/DuvraButLong.bmp ${DUVRA_RES_DIR}/149.bmp
    ${DUVRA_RES_DIR}/icon-114.bmp ${DUVRA_RES_DIR}/icon-116.bmp ${DUVRA_RES_DIR}/icon-117.bmp)
add_custom_command(
  OUTPUT ${DUVRA_SKIN_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DUVRA_SKIN_DIR} ${DUVRA_RES_DIR}
  COMMAND duvra-skingen ${DUVRA_SKIN_DIR} ${DUVRA_RES_DIR}
  DEPENDS duvra-skingen
  COMMENT "Drawing the default skin and the splash picture")
add_custom_target(duvra_skin ALL DEPENDS ${DUVRA_SKIN_FILES})
