# The licence notices of the open-source components that the application
# ships: one level-1 heading per component with the licence text of its Debian
# package's copyright file, written at configure time into
# ${PELIO_LICENCE_NOTICES}. A missing copyright file stops the configure:
# scripts/setup installs the packages.
#
# Each entry is "heading|Debian package".
set (PELIO_LICENCE_COMPONENTS
    "nlohmann / json|nlohmann-json3-dev"
    "libpng|libpng16-16"
    "jpglib|libjpeg62-turbo"
    "zlib|zlib1g"
    "libcurl|libcurl4"
    "nghttp2|libnghttp2-14"
    "JUCE|juce-modules-source"
    "libwebp|libwebp7"
    "Inter typeface|fonts-inter"
    "FreeType|libfreetype6"
    "Fontconfig|libfontconfig1"
    "libnotify|libnotify4"
    "libblkid|libblkid1"
    "OpenSSL|libssl3")

set (PELIO_COPYRIGHT_DIR "/usr/share/doc" CACHE PATH "Where the Debian packages' copyright files are")
set (PELIO_LICENCE_NOTICES "${CMAKE_BINARY_DIR}/licences/NOTICES.md")

set (notices "# Licensing Information\n\nOrvo Pelio is built on these open-source components. Each is listed with the copyright and licence text of the Debian package it comes from.\n")

foreach (component IN LISTS PELIO_LICENCE_COMPONENTS)
    string (REPLACE "|" ";" component "${component}")
    list (GET component 0 heading)
    list (GET component 1 package)
    set (copyrightFile "${PELIO_COPYRIGHT_DIR}/${package}/copyright")

    if (NOT EXISTS "${copyrightFile}")
        message (FATAL_ERROR "The licence of ${heading} is read from ${copyrightFile}, which is missing. "
                             "Install the Debian package ${package} (scripts/setup does).")
    endif()

    file (READ "${copyrightFile}" text)
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${copyrightFile}")

    # Debian's " ." marks an empty line inside a licence paragraph.
    string (REGEX REPLACE "\n \\.\n" "\n\n" text "${text}")
    string (REGEX REPLACE "\n \\.\n" "\n\n" text "${text}")
    string (APPEND notices "\n# ${heading}\n\nFrom the Debian package ${package}.\n\n${text}\n")
endforeach()

file (WRITE "${PELIO_LICENCE_NOTICES}.new" "${notices}")
file (COPY_FILE "${PELIO_LICENCE_NOTICES}.new" "${PELIO_LICENCE_NOTICES}" ONLY_IF_DIFFERENT)
file (REMOVE "${PELIO_LICENCE_NOTICES}.new")
