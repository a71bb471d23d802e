# Shell completion scripts: generated at build time by running the built
# orvex, installed where bash, zsh and fish look for them by default.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: cmake -DORVEX=<binary> -DSHELL_NAME=<shell> -DOUT=<file> -P completion.cmake
  execute_process(COMMAND "${ORVEX}" completion "${SHELL_NAME}"
                  OUTPUT_FILE "${OUT}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "orvex completion ${SHELL_NAME} failed: ${result}")
  endif()
  return()
endif()

if(CMAKE_CROSSCOMPILING)
  return()  # the built binary cannot run here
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
    COMMAND ${CMAKE_COMMAND} -DORVEX=$<TARGET_FILE:orvex> -DSHELL_NAME=${_shell} -DOUT=${_out}
            -P "${CMAKE_CURRENT_LIST_FILE}"
    DEPENDS orvex "${CMAKE_CURRENT_LIST_FILE}"
    COMMENT "Generating the ${_shell} completion script"
    VERBATIM)
endforeach()
add_custom_target(orvex_completions ALL DEPENDS "${_orvex_bash}" "${_orvex_zsh}" "${_orvex_fish}")

install(FILES "${_orvex_bash}"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
install(FILES "${_orvex_zsh}" DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/site-functions")
install(FILES "${_orvex_fish}" DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")
