# Installs the system files of packaging/ and makes `cpack -G DEB` (or the
# package target) build the Debian packages from the install tree, one for
# each component, split as Debian splits a daemon with a library and a
# desktop program:
#   lumaport        the daemon, the console, the unit, the rules and the
#                   manuals and completion that go with them; no Qt
#   lumaport-gui    the window with its menu entry, icon and manual
#   libtandrel5     the controller library
#   libtandrel-dev  its headers, the link to build against and tandrel.pc
add_subdirectory(${CMAKE_CURRENT_LIST_DIR} packaging)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumaport)
set(CPACK_PACKAGE_VENDOR lumaport)
set(CPACK_PACKAGE_CONTACT "lumaport developers <root@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The first revision of the split: the packages it moved files out of are
# the single lumaport packages before it.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(single_package "lumaport (<< ${PROJECT_VERSION}-1)")
# The package installs where Debian's own packages do; the build tree must be
# configured with the same prefix so that the unit and tandrel.pc agree.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_checks.cmake)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
# A cross build packs programs of its target: dpkg would name the build
# machine's architecture.
if(CMAKE_CROSSCOMPILING)
  execute_process(
    COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -q DEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lumaport library dev)
if(LUMAPORT_GUI)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
# A component's dependencies on its siblings name their exact version; the
# rest come from the shared libraries its binaries link. libtandrel5 gets its
# shlibs entry, so that other packages can depend on it, and maintainer
# scripts that run ldconfig.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
get_target_property(tandrel_build_dir tandrel BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${tandrel_build_dir})

set(CPACK_DEBIAN_LUMAPORT_PACKAGE_NAME lumaport)
set(CPACK_DEBIAN_LUMAPORT_PACKAGE_SECTION net)
set(CPACK_COMPONENT_LUMAPORT_DEPENDS library)
# Finding servers on the network goes through avahi-daemon; without it the
# daemon runs all the same.
set(CPACK_DEBIAN_LUMAPORT_PACKAGE_RECOMMENDS avahi-daemon)
# dpkg's list of conffiles, the rules files in /etc, which
# packaging/CMakeLists.txt writes, and the maintainer scripts: an upgrade
# restarts a running daemon, a removal stops it, nothing enables or starts it.
set(debian_scripts ${CMAKE_CURRENT_LIST_DIR}/debian)
set(CPACK_DEBIAN_LUMAPORT_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/packaging/conffiles
  ${debian_scripts}/postinst ${debian_scripts}/prerm ${debian_scripts}/postrm)
set(CPACK_DEBIAN_LUMAPORT_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_LUMAPORT_DESCRIPTION "share USB devices over the network
The daemon lumaportd shares this machine's USB ports on TCP ports and
connects to USB ports that other machines share. The console lumaportc
drives it. The window is in lumaport-gui.")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME lumaport-gui)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION net)
set(CPACK_COMPONENT_GUI_DEPENDS lumaport library)
set(CPACK_DEBIAN_GUI_DESCRIPTION "window for sharing USB devices over the network
lumaport-gui shows the USB ports of this machine and of the servers on the
network, and shares and connects them through the daemon of lumaport.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libtandrel5)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "controller library of lumaport
libtandrel drives the daemon lumaportd over its control socket: it lists,
shares and connects USB ports and reports what the daemon does.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtandrel-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS library)
set(CPACK_DEBIAN_DEV_DESCRIPTION "controller library of lumaport, development files
The headers of libtandrel, the link to build against and its pkg-config
file tandrel.pc.")

# These took files over from the single package.
foreach(component GUI LIBRARY DEV)
  set(CPACK_DEBIAN_${component}_PACKAGE_REPLACES ${single_package})
  set(CPACK_DEBIAN_${component}_PACKAGE_BREAKS ${single_package})
endforeach()

# Directories that the install creates get 0755 whatever the umask; the state
# directory keeps its own 0700.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

option(LUMAPORT_PACKAGE_TESTS "Build the Debian packages and test them" OFF)
if(LUMAPORT_PACKAGE_TESTS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/package tests/package)
endif()
