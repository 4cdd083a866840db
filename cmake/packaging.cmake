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
          ${PROJECT_SOURCE_DIR}/deploy/prometheus/moltrix-alerts.yml
          ${PROJECT_SOURCE_DIR}/deploy/grafana/moltrix-dashboard.json
        DESTINATION ${MOLTRIX_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME moltrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "moltrix maintainers")
set(CPACK_PACKAGE_CONTACT "moltrix maintainers <maintainers@moltrix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prometheus exporter for SAP HANA")
set(CPACK_PACKAGE_DESCRIPTION
    "moltrix serves the state of one SAP HANA database as Prometheus metrics. On every \
scrape it logs in to the database's SQL port, reads the monitoring views (services, \
memory, volumes, tables, replication, licence, log mode) and answers in the \
Prometheus text or protocol-buffer format.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://moltrix.invalid/")
# Library dependencies come from the binary itself; the maintainer scripts need passwd
# (useradd) where systemd-sysusers is missing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "prometheus")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/deploy/debian/postinst
    ${PROJECT_SOURCE_DIR}/deploy/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
