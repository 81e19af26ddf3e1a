# What `cmake --install` (make install) puts where, and the Debian package (make package):
#   bin/                  vardeko (the desktop workbench), vardeko-cli, vardeko-sim
#   lib/                  the four shared libraries (the programs find them through RPATH $ORIGIN/../lib)
#   share/vardeko/        the default catalogue (dataset.xml, datalist.xml), the data-item tree
#                         (menu.xml, datagroup.xml), the example task file (task.xml, nothing runs as
#                         shipped) and the commented settings example (Setting.ini.example); an
#                         installed program fills the user's home folder ($XDG_DATA_HOME/vardeko)
#                         from here on first use, never overwriting the user's files
#   share/man/man1/       vardeko.1, vardeko-cli.1, vardeko-sim.1
#   share/doc/vardeko/    README.md, settings.md, catalogue.md, wireshark.md, copyright (Debian's machine-readable form)
#   share/applications/   org.vardeko.Vardeko.desktop (the desktop entry)
#   share/metainfo/       org.vardeko.Vardeko.metainfo.xml (AppStream)
#   share/icons/hicolor/scalable/apps/  org.vardeko.Vardeko.svg (the program's icon)
include(GNUInstallDirs)

# Private libraries of our programs: lib/ of the prefix, whatever the platform's multiarch folder.
set(VARDEKO_INSTALL_LIBDIR lib)

foreach(program vardeko vardeko-cli vardeko-sim)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()
install(TARGETS ValueCodecLib ItemCatalogLib LinkServerLib ZelRuleLib LIBRARY DESTINATION ${VARDEKO_INSTALL_LIBDIR})

set(VARDEKO_SHARED_FILES
    ${PROJECT_SOURCE_DIR}/catalog/default/dataset.xml
    ${PROJECT_SOURCE_DIR}/catalog/default/datalist.xml
    ${PROJECT_SOURCE_DIR}/docs/Setting.ini.example)
if(TARGET vardeko)
    list(APPEND VARDEKO_SHARED_FILES
        ${PROJECT_SOURCE_DIR}/app/default/menu.xml
        ${PROJECT_SOURCE_DIR}/app/default/datagroup.xml)
endif()
list(APPEND VARDEKO_SHARED_FILES ${PROJECT_SOURCE_DIR}/app/default/task.xml)
install(FILES ${VARDEKO_SHARED_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/vardeko)
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/vardeko-cli.1 ${PROJECT_SOURCE_DIR}/docs/man/vardeko-sim.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/settings.md
              ${PROJECT_SOURCE_DIR}/docs/catalogue.md ${PROJECT_SOURCE_DIR}/docs/wireshark.md
              ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vardeko)
# The desktop program as the desktop knows it: its entry in the menus, its icon in the icon theme
# every desktop falls back to, its AppStream description for software centres, its man page.
if(TARGET vardeko)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/man/vardeko.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_SOURCE_DIR}/app/desktop/org.vardeko.Vardeko.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/app/desktop/org.vardeko.Vardeko.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${PROJECT_SOURCE_DIR}/app/icons/vardeko.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            RENAME org.vardeko.Vardeko.svg)
endif()

# The Debian package: the programs, the libraries they bring, their shared files. The Debian
# dependencies are worked out from the programs' libraries (dpkg-shlibdeps: Qt 6, tinyxml2, the C++
# runtime); what the desktop program loads at run time without linking it is named here: the Qt
# platform plugins, the SVG support of its icons, and a CJK font for the Chinese texts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vardeko)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vardeko developers <vardeko@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Master-station workbench for the Zel terminal upstream protocol")
# One string: set() with several strings would make a list, joined by semicolons in the control file.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Runs in place of a master station to bring up, test and debug field terminals: listens for terminals, "
    "connects out over TCP, UDP or a serial line, answers logins and heartbeats, reads and writes terminal "
    "data through a catalogue, runs scheduled commands and shows every frame with its description. "
    "vardeko is the desktop workbench, vardeko-cli its command-line tools (frame descriptions, a headless "
    "master station, one-shot requests), vardeko-sim a terminal simulator.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package carries no debugging symbols (a build tree keeps them).
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are in the package: dpkg-shlibdeps finds them there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
if(TARGET vardeko)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
