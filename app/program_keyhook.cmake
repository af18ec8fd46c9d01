# The phone program links the keyboard-hook library at load time and exports its own
# symbols, so the library's calls into the window layer reach the program's.
if(TARGET duvra AND TARGET qxKeyHook)
  target_link_libraries(duvra PRIVATE qxKeyHook)
  set_target_properties(duvra PROPERTIES ENABLE_EXPORTS ON)
endif()
