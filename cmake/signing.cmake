# Authenticode signing of launcher.exe and KestSetup.exe with osslsigncode.
#
# The configuration file (or -D on the cmake command line, which wins) names:
#   KEST_SIGN_PFX            the code-signing certificate with its private key (PKCS#12, .pfx/.p12)
#   KEST_SIGN_PASSWORD_FILE  a file whose first line is the certificate's password
#   KEST_SIGN_TIMESTAMP_URL  optional: RFC 3161 timestamp server(s), ";"-separated, tried in order
# Relative paths in the configuration file are taken from the file's folder; on the command
# line from the current folder. The password itself never reaches the CMake cache, a build
# file or a command line: osslsigncode and openssl read it from its file.
#
# launcher.exe is signed right after it is linked, so KestSetup.exe carries the signed
# launcher as RCDATA 201; KestSetup.exe is signed after it is linked (its uninstall.exe copies
# are the signed file).

get_filename_component(sign_config_dir "${KEST_CONFIG}" DIRECTORY)
foreach(var KEST_SIGN_PFX KEST_SIGN_PASSWORD_FILE KEST_SIGN_TIMESTAMP_URL)
  if(DEFINED CACHE{${var}})
    if(NOT var STREQUAL "KEST_SIGN_TIMESTAMP_URL")
      set(${var} "$CACHE{${var}}" CACHE FILEPATH "Code signing: see cmake/signing.cmake")
    endif()
    set(${var} "$CACHE{${var}}")
  elseif(DEFINED ${var} AND NOT var STREQUAL "KEST_SIGN_TIMESTAMP_URL" AND NOT "${${var}}" STREQUAL "")
    get_filename_component(${var} "${${var}}" ABSOLUTE BASE_DIR "${sign_config_dir}")
  endif()
  string(STRIP "${${var}}" ${var})
endforeach()

set(KEST_SIGNING OFF)
set(sign_errors "")
if(NOT KEST_SIGN_PFX STREQUAL "")
  find_program(KEST_OSSLSIGNCODE osslsigncode)
  find_program(KEST_OPENSSL openssl)
  if(NOT KEST_OSSLSIGNCODE OR NOT KEST_OPENSSL)
    list(APPEND sign_errors "signing needs osslsigncode and openssl (scripts/bootstrap.sh installs them)")
  endif()
  if(NOT EXISTS "${KEST_SIGN_PFX}" OR IS_DIRECTORY "${KEST_SIGN_PFX}")
    list(APPEND sign_errors "KEST_SIGN_PFX: ${KEST_SIGN_PFX} does not exist")
  endif()
  if(KEST_SIGN_PASSWORD_FILE STREQUAL "")
    list(APPEND sign_errors "KEST_SIGN_PFX is set but KEST_SIGN_PASSWORD_FILE (the file holding its password) is not")
  elseif(NOT EXISTS "${KEST_SIGN_PASSWORD_FILE}" OR IS_DIRECTORY "${KEST_SIGN_PASSWORD_FILE}")
    list(APPEND sign_errors "KEST_SIGN_PASSWORD_FILE: ${KEST_SIGN_PASSWORD_FILE} does not exist")
  endif()
  foreach(url IN LISTS KEST_SIGN_TIMESTAMP_URL)
    if(NOT url MATCHES "^https?://[^/]+")
      list(APPEND sign_errors "KEST_SIGN_TIMESTAMP_URL: \"${url}\" is not an http(s) URL")
    endif()
  endforeach()
  if(NOT sign_errors)
    # Opens the certificate with its password now, so a wrong password or file fails here and
    # not at the end of the build, and shows whom the programs will name as their publisher.
    set(certificate "")
    foreach(legacy "" "-legacy")
      execute_process(COMMAND "${KEST_OPENSSL}" pkcs12 ${legacy} -in "${KEST_SIGN_PFX}"
                              -passin "file:${KEST_SIGN_PASSWORD_FILE}" -nokeys -clcerts
                      OUTPUT_VARIABLE certificate ERROR_QUIET RESULT_VARIABLE rc)
      if(rc EQUAL 0 AND certificate MATCHES "BEGIN CERTIFICATE")
        break()
      endif()
      set(certificate "")
    endforeach()
    if(certificate STREQUAL "")
      list(APPEND sign_errors "cannot open KEST_SIGN_PFX ${KEST_SIGN_PFX} with the password in KEST_SIGN_PASSWORD_FILE")
    else()
      file(WRITE "${CMAKE_BINARY_DIR}/generated/signer.pem" "${certificate}")
      execute_process(COMMAND "${KEST_OPENSSL}" x509 -in "${CMAKE_BINARY_DIR}/generated/signer.pem" -noout
                              -subject -issuer -enddate -nameopt oneline
                      OUTPUT_VARIABLE signer_facts OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      file(REMOVE "${CMAKE_BINARY_DIR}/generated/signer.pem")
      string(REPLACE "\n" "; " signer_facts "${signer_facts}")
      message(STATUS "Kest signs launcher.exe and KestSetup.exe with ${KEST_SIGN_PFX}: ${signer_facts}")
      set(KEST_SIGNING ON)
    endif()
  endif()
  if(sign_errors)
    set(text "")
    foreach(e IN LISTS sign_errors)
      string(APPEND text "\n  - ${e}")
    endforeach()
    list(LENGTH sign_errors count)
    message(FATAL_ERROR "${KEST_CONFIG}: code signing: ${count} problem(s):${text}\n")
  endif()
  if(KEST_SIGN_TIMESTAMP_URL STREQUAL "")
    message(WARNING "KEST_SIGN_TIMESTAMP_URL is not set: the signatures will stop verifying when the "
                    "certificate expires. Set it to your certificate vendor's RFC 3161 timestamp server.")
  else()
    message(STATUS "Kest signatures are timestamped by ${KEST_SIGN_TIMESTAMP_URL}")
  endif()
elseif(KEST_RELEASE)
  message(WARNING
    "\n"
    "  ************************************************************************\n"
    "  launcher.exe and KestSetup.exe will be UNSIGNED: no KEST_SIGN_PFX is set.\n"
    "  Windows will show \"Unknown publisher\" and antivirus products may block\n"
    "  them. Set KEST_SIGN_PFX and KEST_SIGN_PASSWORD_FILE (README.md, \"Signing\").\n"
    "  ************************************************************************\n")
else()
  message(STATUS "Kest programs are not signed (no KEST_SIGN_PFX)")
endif()

# What the signature depends on, so that a changed certificate or timestamp server signs the
# programs again (the stamp is rewritten only when its content changes).
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/signing.stamp"
     CONTENT "${KEST_SIGNING}\n${KEST_SIGN_PFX}\n${KEST_SIGN_PASSWORD_FILE}\n${KEST_SIGN_TIMESTAMP_URL}\n")

# Signs target's file in place after every link, naming description and the home page.
function(kest_sign_program target description)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${CMAKE_BINARY_DIR}/generated/signing.stamp")
  if(NOT KEST_SIGNING)
    return()
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${KEST_SIGN_PFX}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DOSSLSIGNCODE=${KEST_OSSLSIGNCODE}" "-DPROGRAM=$<TARGET_FILE:${target}>"
            "-DPFX=${KEST_SIGN_PFX}" "-DPASSWORD_FILE=${KEST_SIGN_PASSWORD_FILE}" "-DDESCRIPTION=${description}"
            "-DURL=${KEST_HOMEPAGE_URL}" "-DTIMESTAMP_URLS=${KEST_SIGN_TIMESTAMP_URL}"
            -P "${CMAKE_SOURCE_DIR}/cmake/sign_program.cmake"
    COMMENT "Signing ${description} ($<TARGET_FILE_NAME:${target}>)"
    VERBATIM)
endfunction()
