# The bundle extraction script runs under Deno from a temporary copy; the
# executable carries its text, generated into a header from the .ts source.
set(ORVEX_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(ORVEX_SCRIPT_HEADER ${ORVEX_GENERATED_DIR}/client/extract_eszip_script.h)
add_custom_command(
  OUTPUT ${ORVEX_SCRIPT_HEADER}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/src/client/extract_eszip.ts
          -DOUTPUT=${ORVEX_SCRIPT_HEADER} -DNAME=kExtractEszipScript
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_text.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/client/extract_eszip.ts
          ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_text.cmake
  COMMENT "Embedding the extraction script"
  VERBATIM)
target_sources(orvex_core PRIVATE ${ORVEX_SCRIPT_HEADER})
target_include_directories(orvex_core PRIVATE ${ORVEX_GENERATED_DIR})
