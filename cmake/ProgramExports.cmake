# Writes the dynamic symbol list of a program that loads libraries calling back into it: every
# symbol those libraries leave undefined without a version (the program's own functions; the
# versioned ones come from system libraries). The program exports only these, so the linker
# may drop the code nothing calls and the loader has a small symbol table to search.
#   cmake -DNM=<nm> -DLIBRARIES=<a.so;b.so> -DOUTPUT=<file> -P ProgramExports.cmake
set(symbols "")
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND ${NM} -D --undefined-only ${library}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} could not list ${library}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # "                 U name": weak references (w, v) are optional and not asked for.
    if(line MATCHES "^ +U ([^ @]+)$")
      list(APPEND symbols ${CMAKE_MATCH_1})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES symbols)
list(SORT symbols)
set(text "{\n")
foreach(symbol IN LISTS symbols)
  string(APPEND text "  ${symbol};\n")
endforeach()
string(APPEND text "};\n")
file(WRITE ${OUTPUT}.new "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.new)
