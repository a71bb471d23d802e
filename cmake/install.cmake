# The fully static executable, the man page, installation and the Debian
# package. Included at the end of the root CMakeLists.txt, so every target
# exists here.
include(GNUInstallDirs)

# --- Fully static orvex -----------------------------------------------------
# Debian's libcurl.a needs the static forms of every library Debian's curl is
# built with (LDAP, SSH, GSSAPI, IDN, PSL, ...), so scripts/build-static-curl
# builds a lean one from Debian's curl source package. The imported targets
# found by the root are pointed at static archives here; the executable alone
# is linked with -static.
if(ORVEX_STATIC)
  set(ORVEX_STATIC_CURL_PREFIX "" CACHE PATH
      "Prefix of a static libcurl; empty builds (or reuses) one with scripts/build-static-curl")
  set(static_curl_prefix "${ORVEX_STATIC_CURL_PREFIX}")
  if(NOT static_curl_prefix)
    message(STATUS "Static libcurl: scripts/build-static-curl (about a minute on a cold cache)")
    execute_process(
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/build-static-curl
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

  function(orvex_static_archive out name)
    find_library(${out} NAMES lib${name}.a NO_CACHE REQUIRED)
    set(${out} ${${out}} PARENT_SCOPE)
  endfunction()
  find_package(Threads REQUIRED)
  orvex_static_archive(zlib_a z)
  orvex_static_archive(brotlienc_a brotlienc)
  orvex_static_archive(brotlidec_a brotlidec)
  orvex_static_archive(brotlicommon_a brotlicommon)
  orvex_static_archive(nghttp2_a nghttp2)
  orvex_static_archive(cares_a cares)
  orvex_static_archive(ssl_a ssl)
  orvex_static_archive(crypto_a crypto)

  # Points an imported library at one file for every build type: the find
  # modules may have set per-configuration locations, which would win.
  function(orvex_use_archive target archive)
    get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
    if(configs)
      foreach(config IN LISTS configs)
        set_property(TARGET ${target} PROPERTY IMPORTED_LOCATION_${config})
      endforeach()
    endif()
    set_target_properties(${target} PROPERTIES IMPORTED_CONFIGURATIONS "" IMPORTED_LOCATION "${archive}")
  endfunction()

  orvex_use_archive(CURL::libcurl "${static_curl_prefix}/lib/libcurl.a")
  set_target_properties(CURL::libcurl PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${static_curl_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES
      "${nghttp2_a};${cares_a};${ssl_a};${crypto_a};${brotlidec_a};${brotlicommon_a};${zlib_a};Threads::Threads")
  orvex_use_archive(ZLIB::ZLIB "${zlib_a}")
  set_target_properties(PkgConfig::BROTLI PROPERTIES
    INTERFACE_LINK_LIBRARIES "${brotlidec_a};${brotlienc_a};${brotlicommon_a}")
  target_link_options(orvex PRIVATE -static)
endif()

# --- Man page ----------------------------------------------------------------
# Generated from the command tree at build time, so it never drifts from
# what --help prints.
add_library(orvex_manpage STATIC tools/manpage/man_page.cc)
target_include_directories(orvex_manpage PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(orvex_manpage PUBLIC orvex_core)
add_executable(orvex-man tools/manpage/main.cc)
target_link_libraries(orvex-man PRIVATE orvex_manpage)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/orvex.1
  COMMAND orvex-man ${CMAKE_CURRENT_BINARY_DIR}/orvex.1
  DEPENDS orvex-man
  COMMENT "Generating the orvex(1) man page")
add_custom_target(orvex_man_page ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/orvex.1)
if(TARGET orvex_tests)
  target_link_libraries(orvex_tests PRIVATE orvex_manpage)
endif()

# --- Installation and the Debian package -------------------------------------
install(TARGETS orvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zarbel Edge Functions deployment tool")
set(CPACK_PACKAGE_CONTACT "orvex maintainers <orvex@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
# A dynamic build depends on the shared libraries it links; the static one
# on nothing.
if(NOT ORVEX_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
