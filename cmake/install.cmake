# The fully static executable, the man page, installation and the Debian
# package. Included at the end of the root CMakeLists.txt, so every target
# exists here.
include(GNUInstallDirs)

# --- Fully static orvex -----------------------------------------------------
# Debian's libcurl.a needs the static forms of every library Debian's curl is
# built with (LDAP, SSH, GSSAPI, IDN, PSL, ...), so scripts/build-static-curl
# builds a lean one from Debian's curl source package (cmake/static_curl.cmake
# finds it). The imported targets found by the root are pointed at static
# archives here; the executables alone are linked with -static.
if(ORVEX_STATIC)
  # static_curl_prefix: set by cmake/static_curl.cmake.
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
if(ORVEX_STATIC)
  # A cross build runs it under the emulator, with no target libraries to load.
  target_link_options(orvex-man PRIVATE -static)
endif()
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/orvex.1
  COMMAND orvex-man ${CMAKE_CURRENT_BINARY_DIR}/orvex.1
  DEPENDS orvex-man
  COMMENT "Generating the orvex(1) man page")
add_custom_target(orvex_man_page ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/orvex.1)
if(TARGET orvex_tests)
  target_link_libraries(orvex_tests PRIVATE orvex_manpage)
endif()

# --- Installation and the packages --------------------------------------------
install(TARGETS orvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# DEB by default; scripts/release also makes the RPM (cpack -G RPM, which
# needs rpmbuild from Debian's rpm package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zarbel Edge Functions deployment tool")
set(CPACK_PACKAGE_DESCRIPTION
    "orvex manages the Edge Functions of a self-hosted Zarbel instance from the command line: \
it deploys, lists, downloads and deletes functions, manages secrets, and copies functions \
between installations.\n\n\
The download, sync and migrate commands need Deno (https://deno.com) on the PATH. The \
distributions do not package Deno, so it is not a dependency: install it on its own.")
set(CPACK_PACKAGE_CONTACT "orvex maintainers <orvex@localhost>")
set(CPACK_PACKAGE_VENDOR "orvex maintainers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# A dynamic build depends on the shared libraries it links; the static one
# on nothing.
if(NOT ORVEX_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
if(ORVEX_STATIC)
  set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
endif()
# The folders belong to the system's and the shells' packages.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1
    /usr/share/bash-completion /usr/share/bash-completion/completions
    /usr/share/zsh /usr/share/zsh/vendor-completions
    /usr/share/fish /usr/share/fish/vendor_completions.d)
# The files are already stripped, and the .rpm holds the same files as the
# .deb: none of rpmbuild's own post-processing (man pages compressed, strip
# with the host's tools, build-id links, a debuginfo package).
set(CPACK_RPM_SPEC_MORE_DEFINE "%define __os_install_post %{nil}
%define _build_id_links none
%define debug_package %{nil}")

# A cross build packages for its target, not for this machine.
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ORVEX_DEBIAN_ARCH})
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
endif()
include(CPack)
