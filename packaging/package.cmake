# Installs the system files of packaging/ and makes `cpack -G DEB` (or the
# package target) build one Debian package, lumaport, from the install tree.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR} packaging)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumaport)
set(CPACK_PACKAGE_VENDOR lumaport)
set(CPACK_PACKAGE_CONTACT "lumaport developers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "share USB devices over the network")
set(CPACK_PACKAGE_DESCRIPTION "The daemon lumaportd shares this machine's USB ports on TCP ports and
connects to USB ports that other machines share. The console lumaportc and
the window lumaport-gui drive it through the controller library
libtandrel.so.5, whose headers and pkg-config file are included.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Finding servers on the network goes through avahi-daemon; without it the
# daemon runs all the same.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS avahi-daemon)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package installs where Debian's own packages do; the build tree must be
# configured with the same prefix so that the unit and tandrel.pc agree.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_checks.cmake)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
# Dependencies come from the shared libraries the binaries link. libtandrel
# ships here: CPack writes its shlibs entry, so that other packages can depend
# on it, and the only maintainer scripts, which run ldconfig.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
get_target_property(tandrel_build_dir tandrel BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${tandrel_build_dir})
# dpkg's list of conffiles, the rules files in /etc, which
# packaging/CMakeLists.txt writes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/packaging/conffiles)
# Directories that the install creates get 0755 whatever the umask; the state
# directory keeps its own 0700.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

option(LUMAPORT_PACKAGE_TESTS "Build the Debian package and test it" OFF)
if(LUMAPORT_PACKAGE_TESTS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/package tests/package)
endif()
