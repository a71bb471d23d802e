# The lean static libcurl a fully static orvex links (see install.cmake).
# Found before find_package(CURL), which then picks its headers and archive:
# a cross build has no libcurl of the target architecture otherwise.
set(ORVEX_STATIC_CURL_PREFIX "" CACHE PATH
    "Prefix of a static libcurl; empty builds (or reuses) one with scripts/build-static-curl")
set(static_curl_prefix "${ORVEX_STATIC_CURL_PREFIX}")
if(NOT static_curl_prefix)
  set(static_curl_command ${CMAKE_CURRENT_SOURCE_DIR}/scripts/build-static-curl)
  if(CMAKE_CROSSCOMPILING)
    if(NOT ORVEX_DEBIAN_ARCH)
      message(FATAL_ERROR "a cross build names its Debian architecture in ORVEX_DEBIAN_ARCH")
    endif()
    list(APPEND static_curl_command --target ${ORVEX_DEBIAN_ARCH})
  endif()
  message(STATUS "Static libcurl: scripts/build-static-curl (a minute or two on a cold cache)")
  execute_process(
    COMMAND ${static_curl_command}
    OUTPUT_VARIABLE static_curl_prefix
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE static_curl_status)
  if(NOT static_curl_status EQUAL 0)
    message(FATAL_ERROR "scripts/build-static-curl failed")
  endif()
endif()
if(NOT EXISTS "${static_curl_prefix}/lib/libcurl.a")
  message(FATAL_ERROR "no static libcurl in ${static_curl_prefix}")
endif()
message(STATUS "Static libcurl: ${static_curl_prefix}")
list(PREPEND CMAKE_PREFIX_PATH "${static_curl_prefix}")
