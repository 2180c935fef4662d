# Windows DLLs that are not Known DLLs are delay-loaded: they stay out of the programs'
# import tables, so the loader never looks for them beside the program (a folder a
# standard user may write), and the first call loads them from System32
# (common/system_dll.cpp). Link `delay_<name>` in place of `<name>`.
# The Known DLLs the programs still import directly are listed in tests/imports_test.sh.
function(kest_delay_import name)
  find_library(import_lib_${name} NAMES "lib${name}.a" REQUIRED NO_CACHE)
  set(out "${CMAKE_BINARY_DIR}/delay/lib${name}_delay.a")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL} -DIMPORT_LIB=${import_lib_${name}}
            -DDLL=${name}.dll -DDEF=${CMAKE_BINARY_DIR}/delay/${name}.def -DOUT=${out}
            -P "${CMAKE_SOURCE_DIR}/cmake/delay_import.cmake"
    DEPENDS "${CMAKE_SOURCE_DIR}/cmake/delay_import.cmake" "${import_lib_${name}}"
    COMMENT "Making the delay-load import library of ${name}.dll"
    VERBATIM)
  add_custom_target(delay_${name}_lib DEPENDS "${out}")
  add_library(delay_${name} INTERFACE)
  target_link_libraries(delay_${name} INTERFACE "${out}")
  add_dependencies(delay_${name} delay_${name}_lib)
endfunction()

file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/delay")
foreach(dll winhttp wininet bcrypt crypt32 wintrust version msimg32 dxgi)
  kest_delay_import(${dll})
endforeach()
