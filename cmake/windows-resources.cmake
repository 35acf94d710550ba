# Windows resources: the programs' file icon, version information and
# manifests, all with the project's version.
configure_file(${PROJECT_SOURCE_DIR}/res/windows/zidovizez_version.h.in
               ${PROJECT_BINARY_DIR}/windows-resources/zidovizez_version.h @ONLY)

# Links res/windows/SCRIPT into TARGET. Source properties belong to a folder,
# hence TARGET_DIRECTORY: the targets are defined in folders of their own.
function(zidovizez_windows_resources target script)
    set(rc ${PROJECT_SOURCE_DIR}/res/windows/${script})
    target_sources(${target} PRIVATE ${rc})
    set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY INCLUDE_DIRECTORIES
        ${PROJECT_SOURCE_DIR}/res/windows ${PROJECT_BINARY_DIR}/windows-resources)
    set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
        ${PROJECT_SOURCE_DIR}/res/windows/version.rc ${PROJECT_SOURCE_DIR}/res/windows/zidovizez.ico
        ${PROJECT_SOURCE_DIR}/res/windows/zidovizez.exe.manifest
        ${PROJECT_SOURCE_DIR}/res/windows/zidovizez-cli.exe.manifest
        ${PROJECT_BINARY_DIR}/windows-resources/zidovizez_version.h)
    if(script STREQUAL "zidovizez.rc")
        if(MSVC)
            target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/res/windows/zidovizez.exe.manifest)
        endif()
        set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS ZIDOVIZEZ_WITH_WX_RC)
    elseif(MSVC)
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/res/windows/zidovizez-cli.exe.manifest)
    endif()
endfunction()
