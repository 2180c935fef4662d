# Signs one program in place (cmake -P, run after the link by kest_sign_program): osslsigncode
# writes a signed copy beside it, which then replaces it. SHA-256, with the program's
# description and the operator's home page in the signature; the password is read from its
# file (-readpass), so it is on no command line. When signing fails the unsigned program is
# deleted, so that no build output looks finished and the next build links and signs again.
#   -DOSSLSIGNCODE= -DPROGRAM= -DPFX= -DPASSWORD_FILE= -DDESCRIPTION= -DURL= [-DTIMESTAMP_URLS=a;b]
set(signed "${PROGRAM}.signing")
set(command "${OSSLSIGNCODE}" sign -pkcs12 "${PFX}" -readpass "${PASSWORD_FILE}" -h sha256
            -n "${DESCRIPTION}" -i "${URL}")
foreach(url IN LISTS TIMESTAMP_URLS)
  list(APPEND command -ts "${url}")
endforeach()
file(REMOVE "${signed}")
execute_process(COMMAND ${command} -in "${PROGRAM}" -out "${signed}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT EXISTS "${signed}")
  file(REMOVE "${signed}" "${PROGRAM}")
  message(FATAL_ERROR "signing ${PROGRAM} failed (osslsigncode ${rc}):\n${out}")
endif()
file(RENAME "${signed}" "${PROGRAM}")
