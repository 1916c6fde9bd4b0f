# The Debian package, made by CPack from the install rules (cmake/Install.cmake):
#   cpack --config build/CPackConfig.cmake -B build/package   ->   morvek_<version>_amd64.deb
# scripts/package.sh builds what it needs first.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvek)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Morvek Audio")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Morvek Audio <hello@morvek.audio>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://morvek.audio")

# The first line is the summary; the rest is the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "monophonic acid-bass synthesizer (standalone, VST3 and LV2)
Morvek is a monophonic acid-bass synthesizer: a saw or square oscillator with
glide, a four-stage diode-ladder low-pass filter with its envelope, an accent
that charges over consecutive accented notes and a biased overdrive, rendered
by a 4x oversampled engine. A built-in 16-step pattern sequencer plays it,
following the host's transport, or MIDI notes do.
.
This package contains the standalone application (JACK or ALSA), the VST3 and
LV2 plug-ins for digital audio workstations, and morvek-render, which renders
the pattern or a MIDI file through the synthesizer to a WAV file.")

# The libraries the binaries link, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens the X11 libraries at run time (dlopen) rather than linking them, so dpkg-shlibdeps
# cannot see them; the panel needs them in every format.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
# The panel's text font; JACK, also opened at run time, only when it is the chosen device type.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2 | pipewire-jack")

include(CPack)
