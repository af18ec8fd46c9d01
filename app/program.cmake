# The phone program.
add_executable(duvra ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
# Communication (the user agent, the media engine and the notices) comes with duvra_comm.
target_link_libraries(duvra PRIVATE duvra_comm duvra_app)
add_dependencies(duvra duvra_skin)
# Everything the program loads or starts at run time is built with it, so building duvra
# alone (as make run does) gives a phone that can start communication: the signal-processing
# libraries (loaded by name at communication start), the updater and the package installer
# it runs, and the contacts host with its add-in.
add_dependencies(duvra duvra_signal_libraries qxUpdater wceload duvra-contacts DuvraContact)

# The picture view decodes through the picture decoder library, which the program loads by
# name and which takes the drawing layer from the program; the keyboard-hook library calls
# the window layer's hook functions (see program_keyhook). The program exports exactly the
# functions these two libraries call, listed from the libraries themselves at build time:
# exporting everything kept every function of the layers in the program, called or not,
# and a symbol table of some 2,100 names (about 200 KB more resident at idle).
add_dependencies(duvra IMGDECMP)
set(duvra_exports ${CMAKE_CURRENT_BINARY_DIR}/duvra.exports)
set(duvra_plugins $<TARGET_FILE:IMGDECMP>)
if(TARGET qxKeyHook)
  list(APPEND duvra_plugins $<TARGET_FILE:qxKeyHook>)
endif()
add_custom_command(
  OUTPUT ${duvra_exports}
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DLIBRARIES=${duvra_plugins}" -DOUTPUT=${duvra_exports}
          -P ${CMAKE_SOURCE_DIR}/cmake/ProgramExports.cmake
  DEPENDS ${duvra_plugins} ${CMAKE_SOURCE_DIR}/cmake/ProgramExports.cmake
  COMMENT "Listing the functions the phone program's libraries call back"
  VERBATIM)
add_custom_target(duvra_exports DEPENDS ${duvra_exports})
add_dependencies(duvra duvra_exports)
target_link_options(duvra PRIVATE -Wl,--dynamic-list=${duvra_exports})
set_target_properties(duvra PROPERTIES LINK_DEPENDS ${duvra_exports})
