# What `cmake --install` puts where, under any prefix (/usr/local by default; --prefix and DESTDIR
# honoured):
#
#   bin/                                 the programs listed in MORVEK_INSTALLED_PROGRAMS
#   lib/vst3/Morvek.vst3/                the VST3 bundle
#   lib/lv2/Morvek.lv2/                  the LV2 bundle
#   share/applications/morvek.desktop    the app's menu entry
#   share/icons/hicolor/scalable/apps/   the app's icon
#   share/man/man1/                      the man pages in MORVEK_INSTALLED_MAN_PAGES
#   share/metainfo/                      the app's AppStream metadata, for software centres
#   share/bash-completion/completions/   tab completion for the command-line tools
#   share/doc/morvek/                    the README and the licence
#   share/morvek/patterns/               the factory patterns as state files (tools/CMakeLists.txt)
#   share/vst3/presets/                  the factory patterns as VST3 presets (tools/CMakeLists.txt)
#
# Nothing the tests or benchmarks build is installed. tests/install/expected-tree.txt lists every
# installed file; a new installed file goes in both places.
#
# To install more: a program goes in MORVEK_INSTALLED_PROGRAMS below. Other files (a data folder,
# presets written into a bundle) get their install() rule where they are made, and the target that
# makes them is added to MorvekInstallables with add_dependencies(), so that scripts/build.sh, the
# user install and the package all build it first.

include(GNUInstallDirs)

# Plug-in folders are not multiarch: hosts and lilv look in <prefix>/lib/{vst3,lv2}, which is
# not always GNUInstallDirs' libdir (on Debian, /usr gives lib/x86_64-linux-gnu).
set(MORVEK_INSTALL_VST3DIR "lib/vst3" CACHE STRING "Where the VST3 bundle goes, relative to the prefix")
set(MORVEK_INSTALL_LV2DIR "lib/lv2" CACHE STRING "Where the LV2 bundle goes, relative to the prefix")

# Installed programs, as <target>=<installed name>. Add a tool here and to the expected tree.
set(MORVEK_INSTALLED_PROGRAMS
    Morvek_Standalone=morvek
    morvek-render=morvek-render
    morvek-pattern=morvek-pattern)

# Man page sources, one for every installed program; @PROJECT_VERSION@ in them becomes the version.
set(MORVEK_INSTALLED_MAN_PAGES
    packaging/morvek.1.in
    packaging/morvek-render.1.in
    packaging/morvek-pattern.1.in)

# Everything the rules below install, built by one target: scripts/build.sh builds it and nothing else.
add_custom_target(MorvekInstallables)
add_dependencies(MorvekInstallables Morvek_VST3 Morvek_LV2)

foreach(program IN LISTS MORVEK_INSTALLED_PROGRAMS)
    string(REPLACE "=" ";" program "${program}")
    list(GET program 0 target)
    list(GET program 1 installed_name)
    add_dependencies(MorvekInstallables ${target})
    install(PROGRAMS "$<TARGET_FILE:${target}>"
        DESTINATION "${CMAKE_INSTALL_BINDIR}"
        RENAME "${installed_name}")
endforeach()

# A plug-in target's artefact is its bundle folder; the property is a generator expression itself.
foreach(format IN ITEMS VST3 LV2)
    install(DIRECTORY "$<TARGET_GENEX_EVAL:Morvek_${format},$<TARGET_PROPERTY:Morvek_${format},JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION "${MORVEK_INSTALL_${format}DIR}"
        USE_SOURCE_PERMISSIONS)
endforeach()

install(FILES packaging/morvek.desktop
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES packaging/morvek.svg
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES packaging/audio.morvek.morvek.metainfo.xml
    DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
# Where bash-completion loads a command's completion from when it is first completed.
install(FILES packaging/completions/morvek-render packaging/completions/morvek-pattern
    DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
foreach(page IN LISTS MORVEK_INSTALLED_MAN_PAGES)
    get_filename_component(name "${page}" NAME_WLE)
    configure_file("${page}" "${CMAKE_CURRENT_BINARY_DIR}/packaging/${name}" @ONLY)
    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/${name}"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()
# GNUInstallDirs' docdir would be named after the project, capitalised.
install(FILES README.md LICENSE
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/morvek")

# `make install` and CPack's install step would otherwise build the default target, tests and
# benchmarks included; build MorvekInstallables first instead, as scripts/build.sh does.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
