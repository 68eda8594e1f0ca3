# JUCE modules compiled once into two static libraries, so that our own
# libraries, the tests and the tools all share one copy of the framework.
#
# JUCE's module targets are INTERFACE libraries that compile the module
# sources into every target linking them; two of our libraries linking them
# would define every framework symbol twice. Here each module's unity source
# is compiled exactly once, with the settings every translation unit shares.

set (PELIO_JUCE_DEFINITIONS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_APPLICATION_NAME_STRING="Orvo Pelio"
    JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}"
    $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
    $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)

function (pelio_add_juce_library target)
    cmake_parse_arguments (ARG "" "" "MODULES;LINK" ${ARGN})
    add_library (${target} STATIC)

    foreach (module IN LISTS ARG_MODULES)
        set (source "${JUCE_MODULES_DIR}/${module}/${module}.cpp")
        target_sources (${target} PRIVATE "${source}")
        # Framework code is not ours to keep warning-free.
        set_source_files_properties ("${source}" PROPERTIES COMPILE_OPTIONS "-w")
        target_compile_definitions (${target} PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
    endforeach()

    target_compile_definitions (${target} PUBLIC ${PELIO_JUCE_DEFINITIONS})
    target_include_directories (${target} SYSTEM PUBLIC "${JUCE_MODULES_DIR}")
    target_compile_features (${target} PUBLIC cxx_std_17)
    target_link_libraries (${target} PUBLIC ${ARG_LINK})
endfunction()
