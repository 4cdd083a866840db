# Installation layout and the Debian package.
#
#   cmake --install build --prefix /usr     binary, systemd unit, docs and examples
#   (cd build && cpack -G DEB)              moltrix_<version>_<arch>.deb
#
# The binary's own install rule sits beside its target (src/CMakeLists.txt).
#
# Installing and packaging take what is built and never start a build themselves (build
# first: cmake --build build). That keeps cpack from rebuilding the whole tree, tests
# included, when it runs inside the test suite.
include(GNUInstallDirs)
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(MOLTRIX_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/moltrix)

install(FILES ${PROJECT_SOURCE_DIR}/deploy/moltrix.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/debian/moltrix.sysusers
        DESTINATION lib/sysusers.d RENAME moltrix.conf)
install(FILES
          ${PROJECT_SOURCE_DIR}/README.md
          ${PROJECT_SOURCE_DIR}/docs/metrics.md
          ${PROJECT_SOURCE_DIR}/deploy/moltrix.env.example
          ${PROJECT_SOURCE_DIR}/deploy/moltrix-password-file.conf
          ${PROJECT_SOURCE_DIR}/deploy/web-config.yml.example
          ${PROJECT_SOURCE_DIR}/deploy/prometheus/moltrix-alerts.yml
          ${PROJECT_SOURCE_DIR}/deploy/grafana/moltrix-dashboard.json
        DESTINATION ${MOLTRIX_DOC_DIR})

# Debian's documentation files: the machine-readable copyright as it stands, and the
# package changelog compressed the way Debian ships it (gzip -9, no name or time stamp
# in the header, so the package is reproducible). The version of its first entry is the
# package version; the package test checks that they agree.
install(FILES ${PROJECT_SOURCE_DIR}/deploy/debian/copyright DESTINATION ${MOLTRIX_DOC_DIR})
configure_file(${PROJECT_SOURCE_DIR}/deploy/debian/changelog
               ${CMAKE_BINARY_DIR}/debian/changelog COPYONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/debian/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
                RESULT_VARIABLE _changelog_gzip)
if(NOT _changelog_gzip EQUAL 0)
  message(FATAL_ERROR "gzip of deploy/debian/changelog failed")
endif()
install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz DESTINATION ${MOLTRIX_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME moltrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Debian revision: moltrix is packaged apart from its sources (not a native package).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_VENDOR "moltrix maintainers")
set(CPACK_PACKAGE_CONTACT "moltrix maintainers <maintainers@moltrix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prometheus exporter for SAP HANA")
set(CPACK_PACKAGE_DESCRIPTION
    "moltrix serves the state of one SAP HANA database as Prometheus metrics.
On every scrape it logs in to the database's SQL port, reads the monitoring
views (services, memory, volumes, tables, replication, licence, log mode) and
answers in the Prometheus text or protocol-buffer format.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# No Homepage field: the project has no public home page to name.
# Library dependencies come from the binary itself; the maintainer scripts need passwd
# (useradd) where systemd-sysusers is missing; TLS to the database checks the server
# against the system's certificate authorities (ca-certificates).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "prometheus")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/deploy/debian/postinst
    ${PROJECT_SOURCE_DIR}/deploy/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
