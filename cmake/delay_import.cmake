# Makes a delay-load import library for one Windows DLL from mingw's ordinary import
# library: every function that the ordinary library names, bound at its first call.
# Run as: cmake -DNM=... -DDLLTOOL=... -DIMPORT_LIB=... -DDLL=... -DDEF=... -DOUT=... -P delay_import.cmake
execute_process(COMMAND "${NM}" --defined-only "${IMPORT_LIB}"
  OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${IMPORT_LIB}")
endif()
string(REGEX MATCHALL "[^\n]* I __imp_[A-Za-z0-9_]+" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".* I __imp_" "" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "no exports found in ${IMPORT_LIB}")
endif()
list(JOIN names "\n" exports)
file(WRITE "${DEF}" "LIBRARY \"${DLL}\"\nEXPORTS\n${exports}\n")
execute_process(COMMAND "${DLLTOOL}" --input-def "${DEF}" --dllname "${DLL}" --output-delaylib "${OUT}"
  RESULT_VARIABLE dlltool_result)
if(NOT dlltool_result EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} could not make ${OUT}")
endif()
