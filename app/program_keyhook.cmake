# The application registers its key callback with the keyboard-hook library, so the library
# comes with the application layer; the phone program exports its own symbols, so the
# library's calls into the window layer reach the program's. Programs that link the layer
# export the window functions the library calls as the linker sees it call them.
if(TARGET duvra_app AND TARGET qxKeyHook)
  target_link_libraries(duvra_app PUBLIC qxKeyHook)
endif()
if(TARGET duvra AND TARGET qxKeyHook)
  set_target_properties(duvra PROPERTIES ENABLE_EXPORTS ON)
endif()
