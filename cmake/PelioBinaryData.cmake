# Embeds files into a static library as named byte arrays, in the manner of
# the framework's BinaryData: a header "BinaryData.h" declaring one array per
# file in namespace BinaryData, and getNamedResource (name, size) to find one
# by name. Works with the installed framework, which has no juceaide.
#
#   pelio_add_binary_data (target NAMES name... FILES file...)
#
# Each NAMES entry is the resource name of the FILES entry at the same place.
# Run as a script (cmake -P) this file writes the sources.

if (CMAKE_SCRIPT_MODE_FILE)
    set (header "#pragma once\n\nnamespace BinaryData\n{\n")
    set (source "#include \"BinaryData.h\"\n\n#include <cstring>\n\nnamespace BinaryData\n{\n")
    set (lookup "")

    string (REPLACE "|" ";" PELIO_NAMES "${PELIO_NAMES}")
    string (REPLACE "|" ";" PELIO_FILES "${PELIO_FILES}")
    list (LENGTH PELIO_NAMES count)
    math (EXPR last "${count} - 1")

    foreach (index RANGE ${last})
        list (GET PELIO_NAMES ${index} name)
        list (GET PELIO_FILES ${index} file)

        file (READ "${file}" bytes HEX)
        string (LENGTH "${bytes}" hexLength)
        math (EXPR size "${hexLength} / 2")
        string (REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
        string (REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")

        string (APPEND header "    extern const char* ${name};\n    const int ${name}Size = ${size};\n\n")
        string (APPEND source "static const unsigned char ${name}Data[] = {\n${bytes}0x00 };\n")
        string (APPEND source "const char* ${name} = reinterpret_cast<const char*> (${name}Data);\n\n")
        string (APPEND lookup "    if (std::strcmp (resourceName, \"${name}\") == 0) { dataSizeInBytes = ${size}; return ${name}; }\n")
    endforeach()

    string (APPEND header "    /** The data of the named resource and its size, or nullptr and 0. */\n")
    string (APPEND header "    const char* getNamedResource (const char* resourceName, int& dataSizeInBytes);\n}\n")
    string (APPEND source "const char* getNamedResource (const char* resourceName, int& dataSizeInBytes)\n{\n")
    string (APPEND source "${lookup}    dataSizeInBytes = 0;\n    return nullptr;\n}\n\n} // namespace BinaryData\n")

    file (WRITE "${PELIO_OUTPUT_DIR}/BinaryData.h.new" "${header}")
    file (WRITE "${PELIO_OUTPUT_DIR}/BinaryData.cpp.new" "${source}")
    file (COPY_FILE "${PELIO_OUTPUT_DIR}/BinaryData.h.new" "${PELIO_OUTPUT_DIR}/BinaryData.h" ONLY_IF_DIFFERENT)
    file (COPY_FILE "${PELIO_OUTPUT_DIR}/BinaryData.cpp.new" "${PELIO_OUTPUT_DIR}/BinaryData.cpp" ONLY_IF_DIFFERENT)
    return()
endif()

set (PELIO_BINARY_DATA_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function (pelio_add_binary_data target)
    cmake_parse_arguments (ARG "" "" "NAMES;FILES" ${ARGN})
    set (outputDir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
    file (MAKE_DIRECTORY "${outputDir}")
    # Lists travel to the script joined by "|", since ";" would split them.
    string (REPLACE ";" "|" names "${ARG_NAMES}")
    string (REPLACE ";" "|" files "${ARG_FILES}")

    add_custom_command (
        OUTPUT "${outputDir}/BinaryData.h" "${outputDir}/BinaryData.cpp"
        COMMAND "${CMAKE_COMMAND}"
                "-DPELIO_NAMES=${names}" "-DPELIO_FILES=${files}" "-DPELIO_OUTPUT_DIR=${outputDir}"
                -P "${PELIO_BINARY_DATA_SCRIPT}"
        DEPENDS ${ARG_FILES} "${PELIO_BINARY_DATA_SCRIPT}"
        COMMENT "Embedding resources into ${target}"
        VERBATIM)

    add_library (${target} STATIC "${outputDir}/BinaryData.cpp" "${outputDir}/BinaryData.h")
    target_include_directories (${target} PUBLIC "${outputDir}")
    set_target_properties (${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
