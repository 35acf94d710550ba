# What `cmake --install` puts on a Linux desktop and the Debian package made
# from it (`cpack -G DEB`). Windows: cmake/windows-*.cmake.
# Included from the top-level CMakeLists.txt after every target is defined.

include(GNUInstallDirs)

set(ZIDOVIZEZ_RES_DIR ${PROJECT_SOURCE_DIR}/res)
set(ZIDOVIZEZ_APP_ID org.zidovizez.zidovizez)

# Ids as udev and AppStream spell them: four upper-case hex digits.
foreach(id VendorId ProductId)
    string(TOUPPER "${${id}_digits}" digits)
    string(LENGTH "${digits}" length)
    while(length LESS 4)
        string(PREPEND digits "0")
        math(EXPR length "${length} + 1")
    endwhile()
    set(${id}_upper4 ${digits})
endforeach()

# Everything below, up to the last endif(), is for Linux desktops.
if(UNIX AND NOT APPLE)

# --- Programs -----------------------------------------------------------------
# zidovizez-cli installs itself with its manual and completion (src/cli). The
# demo (zidovizez-demo) stays in the build tree: it shows a device that is not
# there, under the same title, and has no place on a user's menu.
if(TARGET zidovizez)
    install(TARGETS zidovizez RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# --- udev rule ----------------------------------------------------------------
# udev reads rules only from fixed folders, whatever the install prefix, so the
# rule goes to an absolute path by default: an install to /usr/local must still
# reach a folder udev reads. Empty: no rule (e.g. an install without root).
set(ZIDOVIZEZ_UDEV_RULES_DIR "/usr/lib/udev/rules.d" CACHE STRING
    "Folder for the udev rule that gives the seat user access to the device (empty: do not install it)")
set(udev_rules_folders /etc/udev/rules.d /run/udev/rules.d /usr/local/lib/udev/rules.d /usr/lib/udev/rules.d
    /lib/udev/rules.d)
if(ZIDOVIZEZ_UDEV_RULES_DIR)
    set(rules_dir ${ZIDOVIZEZ_UDEV_RULES_DIR})
    if(NOT IS_ABSOLUTE "${rules_dir}")
        set(rules_dir ${CMAKE_INSTALL_PREFIX}/${rules_dir})
    endif()
    cmake_path(NORMAL_PATH rules_dir)
    string(REGEX REPLACE "/$" "" rules_dir "${rules_dir}")
    if(NOT rules_dir IN_LIST udev_rules_folders)
        string(REPLACE ";" ", " folders "${udev_rules_folders}")
        message(WARNING "The udev rule goes to ${rules_dir}, where udev does not look for rules "
                        "(it reads ${folders}). The utility will find no device unless it "
                        "runs as root. Set ZIDOVIZEZ_UDEV_RULES_DIR to one of those folders.")
    endif()
    set(ZIDOVIZEZ_RULE_VENDOR ${VendorId_upper4})
    set(ZIDOVIZEZ_RULE_PRODUCT ${ProductId_upper4})
    configure_file(${ZIDOVIZEZ_RES_DIR}/linux/70-zidovizez.rules.in ${PROJECT_BINARY_DIR}/res/70-zidovizez.rules @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/res/70-zidovizez.rules DESTINATION ${ZIDOVIZEZ_UDEV_RULES_DIR})
    install(CODE "if(NOT DEFINED ENV{DESTDIR} OR \"\$ENV{DESTDIR}\" STREQUAL \"\")
        message(STATUS \"udev rule installed; for a device already plugged in: udevadm control --reload-rules && udevadm trigger --subsystem-match=hidraw --action=change\")
    endif()")
else()
    message(STATUS "No udev rule will be installed: the device is then reachable only by root")
endif()

# --- The station service --------------------------------------------------------
# Its unit, its configuration (a conffile of the package) and the group its
# own udev rule gives the Model 5318's nodes. systemd reads units and sysusers
# files under the prefix's lib/ (/usr and /usr/local alike); the
# configuration goes to /etc whatever the prefix, as udev's rule does.
if(TARGET zidovizez-cli AND ZIDOVIZEZ_UDEV_RULES_DIR)
    # By name: systemd finds it in /usr/local/bin or /usr/bin, for an install
    # from source and the package alike.
    set(ZIDOVIZEZ_CLI zidovizez-cli)
    set(ZIDOVIZEZ_STATION_CONF /etc/zidovizez/station.conf)
    set(ZIDOVIZEZ_STATION_PGPASS /etc/zidovizez/pgpass)
    configure_file(${ZIDOVIZEZ_RES_DIR}/linux/zidovizez-station.service.in
                   ${PROJECT_BINARY_DIR}/res/zidovizez-station.service @ONLY)
    configure_file(${ZIDOVIZEZ_RES_DIR}/linux/71-zidovizez-station.rules.in
                   ${PROJECT_BINARY_DIR}/res/71-zidovizez-station.rules @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/res/zidovizez-station.service DESTINATION lib/systemd/system)
    install(FILES ${ZIDOVIZEZ_RES_DIR}/linux/zidovizez-sysusers.conf DESTINATION lib/sysusers.d
            RENAME zidovizez.conf)
    install(FILES ${PROJECT_BINARY_DIR}/res/71-zidovizez-station.rules DESTINATION ${ZIDOVIZEZ_UDEV_RULES_DIR})
    install(FILES ${ZIDOVIZEZ_RES_DIR}/linux/station.conf DESTINATION /etc/zidovizez)
    install(FILES ${PROJECT_SOURCE_DIR}/src/station/line_schema.sql DESTINATION ${CMAKE_INSTALL_DATADIR}/zidovizez)
endif()

# --- Desktop entry, icons, AppStream metainfo ----------------------------------
if(TARGET zidovizez)
    # Both with their translations merged in (po/).
    install(FILES ${PROJECT_BINARY_DIR}/res/${ZIDOVIZEZ_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    foreach(size 16 32 48 256)
        install(FILES ${ZIDOVIZEZ_RES_DIR}/icons/zidovizez-${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME zidovizez.png)
    endforeach()
    set(ZIDOVIZEZ_MODALIAS_VENDOR ${VendorId_upper4})
    set(ZIDOVIZEZ_MODALIAS_PRODUCT ${ProductId_upper4})
    configure_file(${ZIDOVIZEZ_RES_DIR}/linux/${ZIDOVIZEZ_APP_ID}.metainfo.xml.in
                   ${ZIDOVIZEZ_METAINFO_TEMPLATE} @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/res/${ZIDOVIZEZ_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    # The window's catalogues, where gettext's programs keep theirs.
    install(DIRECTORY ${ZIDOVIZEZ_LOCALE_DIR}/ DESTINATION ${CMAKE_INSTALL_LOCALEDIR})
endif()

# --- Debian package -----------------------------------------------------------
set(CPACK_PACKAGE_NAME zidovizez)
set(CPACK_PACKAGE_VENDOR "Zidovizez")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "Finds the Model 5318 among the attached USB devices, shows its product
name, manufacturer, serial number and version, and sets its pulse width
and encoder ratio. Installs a udev rule that lets the user at the local
seat reach the device without root.")
if(NOT CPACK_PACKAGE_CONTACT)
    # Maintainer field of the package; set the real one when configuring a release.
    set(CPACK_PACKAGE_CONTACT "Zidovizez maintainers <maintainers@zidovizez.invalid>")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped by res/linux/deb/strip.cmake.in, as Debian strips.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${ZIDOVIZEZ_RES_DIR}/linux/deb/postinst ${ZIDOVIZEZ_RES_DIR}/linux/deb/postrm
    ${ZIDOVIZEZ_RES_DIR}/linux/deb/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# --- Licence, manual, changelog -------------------------------------------------
# The copyright file in Debian's machine-readable form, its MIT text and
# holder taken from LICENSE so the two cannot drift apart.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
set(ZIDOVIZEZ_MIT_TEXT "")
set(in_text FALSE)
foreach(line IN LISTS licence_lines)
    if(line MATCHES "^Copyright \\(c\\) (.+)$")
        set(ZIDOVIZEZ_COPYRIGHT "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^Permission is hereby granted")
        set(in_text TRUE)
    endif()
    if(in_text)
        if(line STREQUAL "")
            string(APPEND ZIDOVIZEZ_MIT_TEXT " .\n")
        else()
            string(APPEND ZIDOVIZEZ_MIT_TEXT " ${line}\n")
        endif()
    endif()
endforeach()
if(NOT ZIDOVIZEZ_COPYRIGHT OR NOT ZIDOVIZEZ_MIT_TEXT)
    message(FATAL_ERROR "LICENSE: no copyright line or licence text found")
endif()
string(STRIP "${ZIDOVIZEZ_MIT_TEXT}" ZIDOVIZEZ_MIT_TEXT)
string(PREPEND ZIDOVIZEZ_MIT_TEXT " ")
# Header-only libraries leave their code in the binary, so their terms travel
# with it.
set(ZIDOVIZEZ_COMPILED_IN "")
set(ZIDOVIZEZ_COMPILED_IN_LICENSES "")
set(cli_libraries "")
if(TARGET zidovizez_cli)
    get_target_property(cli_libraries zidovizez_cli LINK_LIBRARIES)
endif()
set(with_cli11 FALSE)
set(with_json FALSE)
if(cli_libraries MATCHES "CLI11::CLI11")
    set(with_cli11 TRUE)
endif()
if(cli_libraries MATCHES "nlohmann_json::nlohmann_json")
    set(with_json TRUE)
endif()
if(with_cli11 OR with_json)
    string(APPEND ZIDOVIZEZ_COMPILED_IN " .\n zidovizez-cli also holds code compiled in from header-only libraries of\n"
                                        " Debian, whose terms apply to that binary too:\n .\n")
endif()
if(with_cli11)
    string(APPEND ZIDOVIZEZ_COMPILED_IN "  CLI11 (libcli11-dev): Copyright 2017-2020 University of Cincinnati,\n"
                                        "   developed by Henry Schreiner under NSF AWARD 1414736; BSD-3-clause,\n"
                                        "   text below\n")
    file(READ ${ZIDOVIZEZ_RES_DIR}/linux/bsd-3-clause-cli11.txt ZIDOVIZEZ_COMPILED_IN_LICENSES)
    string(PREPEND ZIDOVIZEZ_COMPILED_IN_LICENSES "\n")
endif()
if(with_json)
    string(APPEND ZIDOVIZEZ_COMPILED_IN "  JSON for Modern C++ (nlohmann-json3-dev): Copyright 2013-2022 Niels\n"
                                        "   Lohmann; Expat, the text below\n")
endif()
configure_file(${ZIDOVIZEZ_RES_DIR}/linux/copyright.in ${PROJECT_BINARY_DIR}/res/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/res/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET zidovizez)
    set(ZIDOVIZEZ_MAN_RULES_DIR /usr/lib/udev/rules.d)
    if(ZIDOVIZEZ_UDEV_RULES_DIR)
        set(ZIDOVIZEZ_MAN_RULES_DIR ${rules_dir})
    endif()
    configure_file(${ZIDOVIZEZ_RES_DIR}/linux/zidovizez.1.in ${PROJECT_BINARY_DIR}/res/zidovizez.1 @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/res/zidovizez.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The package compresses its manual pages and carries the changelog (a
# package without a Debian revision is native: changelog.gz).
set(ZIDOVIZEZ_CHANGELOG ${ZIDOVIZEZ_RES_DIR}/linux/deb/changelog)
configure_file(${ZIDOVIZEZ_RES_DIR}/linux/deb/compress-docs.cmake.in ${PROJECT_BINARY_DIR}/res/compress-docs.cmake @ONLY)
configure_file(${ZIDOVIZEZ_RES_DIR}/linux/deb/strip.cmake.in ${PROJECT_BINARY_DIR}/res/strip.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/res/strip.cmake ${PROJECT_BINARY_DIR}/res/compress-docs.cmake)
include(CPack)

endif() # UNIX AND NOT APPLE
