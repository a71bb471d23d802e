# Shell completion scripts: generated at build time by running the built
# orvex, installed where bash, zsh and fish look for them by default.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: cmake -DORVEX=<binary> -DSHELL_NAME=<shell> -DOUT=<file> -P completion.cmake
  # EMULATOR: the cross build's emulator, empty in a native build.
  execute_process(COMMAND ${EMULATOR} "${ORVEX}" completion "${SHELL_NAME}"
                  OUTPUT_FILE "${OUT}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "orvex completion ${SHELL_NAME} failed: ${result}")
  endif()
  return()
endif()

# A cross build runs the built binary under its emulator (see
# aarch64-linux-gnu.cmake); without one it cannot run here.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()

include(GNUInstallDirs)

set(_orvex_completion_dir "${CMAKE_CURRENT_BINARY_DIR}/completions")
set(_orvex_bash "${_orvex_completion_dir}/orvex")
set(_orvex_zsh "${_orvex_completion_dir}/_orvex")
set(_orvex_fish "${_orvex_completion_dir}/orvex.fish")

foreach(_shell bash zsh fish)
  set(_out "${_orvex_${_shell}}")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_orvex_completion_dir}"
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -DORVEX=$<TARGET_FILE:orvex> -DSHELL_NAME=${_shell} -DOUT=${_out}
            -P "${CMAKE_CURRENT_LIST_FILE}"
    DEPENDS orvex "${CMAKE_CURRENT_LIST_FILE}"
    COMMENT "Generating the ${_shell} completion script"
    VERBATIM)
endforeach()
add_custom_target(orvex_completions ALL DEPENDS "${_orvex_bash}" "${_orvex_zsh}" "${_orvex_fish}")

install(FILES "${_orvex_bash}"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
# Debian's zsh reads vendor-completions under /usr (what the packages use)
# and site-functions under /usr/local, so the folder follows the prefix given
# at install time.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(_orvex_zsh_dir vendor-completions)
  else()
    set(_orvex_zsh_dir site-functions)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${_orvex_zsh_dir}\"
       TYPE FILE FILES \"${_orvex_zsh}\")")
install(FILES "${_orvex_fish}" DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")
