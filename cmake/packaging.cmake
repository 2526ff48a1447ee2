# Installation and the Debian package (scripts/package): jobfact in /usr/bin, the packer as
# /usr/lib/jobfact/JOBTAR.EXE, the manual page jobfact(1), the copyright file and the changelog, the
# service and its daily timer (installed disabled) and their settings /etc/default/jobfact, a
# conffile. Depends are worked out from the binaries by dpkg-shlibdeps.
set(JOBFACT_MAINTAINER "jobfact maintainers <jobfact@example.org>"
    CACHE STRING "The package's maintainer: a name and a mail address, \"Name <user@host.domain>\"")
if(NOT JOBFACT_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+>$")
  message(FATAL_ERROR "JOBFACT_MAINTAINER must read \"Name <user@host.domain>\", not "
                      "\"${JOBFACT_MAINTAINER}\"")
endif()

# Debian's documents go compressed to the highest level, without a name or time in the header.
find_program(JOBFACT_GZIP gzip REQUIRED)
set(packaging_out ${CMAKE_CURRENT_BINARY_DIR}/packaging)
configure_file(packaging/changelog.in ${packaging_out}/changelog @ONLY)
configure_file(packaging/jobfact.1 ${packaging_out}/jobfact.1 @ONLY)
set(compressed)
foreach(document changelog jobfact.1)
  add_custom_command(OUTPUT ${packaging_out}/${document}.gz
                     COMMAND ${JOBFACT_GZIP} -9nf -k ${packaging_out}/${document}
                     DEPENDS ${packaging_out}/${document} VERBATIM)
  list(APPEND compressed ${packaging_out}/${document}.gz)
endforeach()
add_custom_target(package_documents ALL DEPENDS ${compressed})

install(TARGETS jobfact RUNTIME DESTINATION bin)
install(FILES packaging/README packaging/copyright DESTINATION share/doc/jobfact)
# The package is native (built from this tree, its version project()'s), so its Debian changelog
# is changelog.gz.
install(FILES ${packaging_out}/changelog.gz DESTINATION share/doc/jobfact)
install(FILES ${packaging_out}/jobfact.1.gz DESTINATION share/man/man1)
install(FILES packaging/jobfact.service packaging/jobfact.timer DESTINATION lib/systemd/system)
install(FILES packaging/jobfact.default DESTINATION /etc/default RENAME jobfact)
# Archives of the scheduled run older than 7 days leave its temporary folder (systemd-tmpfiles).
install(FILES packaging/jobfact.tmpfiles DESTINATION lib/tmpfiles.d RENAME jobfact.conf)
install(FILES packaging/jobfact.logrotate DESTINATION /etc/logrotate.d RENAME jobfact)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME jobfact)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_WARN_ON_ABSOLUTE_INSTALL_DESTINATION OFF)  # /etc/default/jobfact
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "invoice dispatch job and its packer")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[jobfact selects the electronic invoices (XML documents) issued since the
first day of the month six months back below a data root, writes the job
files of a pack-and-upload job and starts the packer, which packs them into
a tar archive and uploads it, with the owner's tax identifier, as one
multipart/form-data POST, over HTTP or, when asked, over HTTPS with the
server's certificate verified.

A systemd service and a daily timer run the job unattended once the
administrator has set /etc/default/jobfact and enabled the timer.]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${JOBFACT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
