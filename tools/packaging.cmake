# Installation and the Debian packages.
#
# The programs of the installed system go where the appliance runs them from, whatever
# the prefix: vexa-update and vexa-sched in /usr/bin (component "appliance", with their man
# pages), the appliance's own small tools at their fixed paths (component "appliance-tools").
# The tools are left out of a plain `cmake --install`: on a development machine they would
# replace the host's own cksum and ps; they are installed only when their component is
# named (`cmake --install build --component appliance-tools`, with DESTDIR pointing into an
# appliance root) and in their package. The updater, which a patch carries rather than the
# system, goes below the prefix (component "devkit", GNUInstallDirs).
#
# `cpack --config build/release/CPackConfig.cmake` makes one .deb per component.
include(GNUInstallDirs)

# A plain install (and cpack) installs what is built and builds nothing: the packaging test
# packs the programs it depends on without building every test program first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS vexa-update vexa-sched RUNTIME DESTINATION /usr/bin COMPONENT appliance)

# Man pages made from the programs' own --help texts.
set(_man_dir ${CMAKE_BINARY_DIR}/man)
set(_pages)
foreach(_entry "vexa-update|the updates of the appliance: status, history, verification"
               "vexa-sched|the scheduled tasks of the appliance: list, show, time and run")
  string(REPLACE "|" ";" _entry "${_entry}")
  list(GET _entry 0 _prog)
  list(GET _entry 1 _summary)
  add_custom_command(
    OUTPUT ${_man_dir}/${_prog}.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_man_dir}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${_prog}> -DNAME=${_prog} "-DSUMMARY=${_summary}"
            -DOUT=${_man_dir}/${_prog}.1 -P ${CMAKE_CURRENT_LIST_DIR}/help_to_man.cmake
    DEPENDS ${_prog} ${CMAKE_CURRENT_LIST_DIR}/help_to_man.cmake
    COMMENT "man page of ${_prog}"
    VERBATIM)
  list(APPEND _pages ${_man_dir}/${_prog}.1)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${_pages})
install(FILES ${_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT appliance)

foreach(_pair "vexa_cksum=/usr/bin/cksum" "vexa_get_key_value=/bin/get_key_value" "vexa_ps=/bin/ps"
              "vexa_sfdisk=/sbin/sfdisk")
  string(REPLACE "=" ";" _kv ${_pair})
  list(GET _kv 0 _tgt)
  list(GET _kv 1 _dest)
  get_filename_component(_dir ${_dest} DIRECTORY)
  get_filename_component(_name ${_dest} NAME)
  install(PROGRAMS $<TARGET_FILE:${_tgt}> DESTINATION ${_dir} RENAME ${_name} COMPONENT appliance-tools
          EXCLUDE_FROM_ALL)
endforeach()

install(TARGETS updater RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vos COMPONENT devkit)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vos-updater)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VOS appliance updater and its operator tools")
set(CPACK_PACKAGE_CONTACT "VOS updater maintainers <root@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL appliance appliance-tools devkit)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_APPLIANCE_PACKAGE_NAME vos-appliance)
set(CPACK_DEBIAN_APPLIANCE-TOOLS_PACKAGE_NAME vos-appliance-tools)
set(CPACK_DEBIAN_DEVKIT_PACKAGE_NAME vos-updater-devkit)
set(CPACK_COMPONENT_APPLIANCE_DESCRIPTION "vexa-update and vexa-sched, the operator commands of a VOS appliance")
set(CPACK_COMPONENT_APPLIANCE-TOOLS_DESCRIPTION "the small tools a VOS appliance provides at fixed paths")
set(CPACK_COMPONENT_DEVKIT_DESCRIPTION "the updater program that update patches carry")
include(CPack)
