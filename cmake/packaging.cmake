# Installation in Debian's layout and the Debian package built from it by CPack.
# The package is configured with CMAKE_INSTALL_PREFIX=/usr (scripts/package), so that the
# program lands in /usr/bin, the unit in /usr/lib/systemd/system and, through GNUInstallDirs'
# rule for that prefix, the environment file in /etc.
include(GNUInstallDirs)

set(VESK_PACKAGE_NAME vesk-backend)
set(VESK_UNIT_DIR "lib/systemd/system" CACHE STRING "Where the systemd unit is installed")
set(VESK_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${VESK_PACKAGE_NAME}")
set(VESK_CONF_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/${VESK_PACKAGE_NAME}")
set(VESK_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(VESK_PACKAGING_OUT "${PROJECT_BINARY_DIR}/packaging")

# The unit names the program where this installation puts it.
set(VESK_EXEC_PATH "${CMAKE_INSTALL_FULL_BINDIR}/vesk_backend")
configure_file(${VESK_PACKAGING_DIR}/vesk-backend.service.in
               ${VESK_PACKAGING_OUT}/vesk-backend.service @ONLY)
install(FILES ${VESK_PACKAGING_OUT}/vesk-backend.service DESTINATION ${VESK_UNIT_DIR})

install(FILES ${VESK_PACKAGING_DIR}/environment DESTINATION ${VESK_DOC_DIR}
        RENAME environment.example)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${VESK_PACKAGING_DIR}/copyright
        DESTINATION ${VESK_DOC_DIR})

# The operator's copy: a conffile (below), readable by the service's group only once the
# password is in it. The maintainer script gives it that group, which exists only then.
install(FILES ${VESK_PACKAGING_DIR}/environment DESTINATION ${VESK_CONF_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)

# The rotation of the logs in /var/log/vesk-backend, a conffile like the environment file.
install(FILES ${VESK_PACKAGING_DIR}/logrotate DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d
        RENAME ${VESK_PACKAGE_NAME})

# Debian wants the changelog compressed, and without a time stamp in the gzip header (-n), so
# that the same sources give the same package.
configure_file(${VESK_PACKAGING_DIR}/changelog.in ${VESK_PACKAGING_OUT}/changelog @ONLY)
# The manual page likewise.
foreach(pair "${VESK_PACKAGING_OUT}/changelog;changelog"
             "${VESK_PACKAGING_DIR}/vesk_backend.1;vesk_backend.1")
    list(GET pair 0 source)
    list(GET pair 1 name)
    add_custom_command(
        OUTPUT ${VESK_PACKAGING_OUT}/${name}.gz
        COMMAND gzip -9n -c ${source} > ${VESK_PACKAGING_OUT}/${name}.gz
        DEPENDS ${source}
        VERBATIM)
    list(APPEND VESK_GZIPPED ${VESK_PACKAGING_OUT}/${name}.gz)
endforeach()
add_custom_target(vesk_packaging_docs ALL DEPENDS ${VESK_GZIPPED})
install(FILES ${VESK_PACKAGING_OUT}/changelog.gz DESTINATION ${VESK_DOC_DIR})
install(FILES ${VESK_PACKAGING_OUT}/vesk_backend.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

configure_file(${VESK_PACKAGING_DIR}/conffiles.in ${VESK_PACKAGING_OUT}/conffiles @ONLY)
foreach(script postinst prerm postrm)
    file(COPY ${VESK_PACKAGING_DIR}/${script} DESTINATION ${VESK_PACKAGING_OUT}
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VESK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vesk_backend developers <vesk-backend@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personal daily journal - HTTP JSON API server")
# Debian keeps each line of the description under 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "vesk_backend is the back end of a personal daily journal: one long-running\n"
    "server that offers a small HTTP JSON API on port 8080\n"
    "(/api/v1/journal/entry/{date}) and keeps its data in PostgreSQL on the local\n"
    "machine (port 15432).\n"
    "\n"
    "The package runs it as a hardened systemd service under its own system\n"
    "user; the database password goes into /etc/vesk-backend/environment.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer script creates the system user with adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${VESK_PACKAGING_OUT}/conffiles ${VESK_PACKAGING_OUT}/postinst
    ${VESK_PACKAGING_OUT}/prerm ${VESK_PACKAGING_OUT}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
