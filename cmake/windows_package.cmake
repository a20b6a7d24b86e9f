# The Windows package: karvex.exe with what it loads, laid out as Qt's deployment tool lays it out, so that the
# folder runs on a 64-bit Windows with nothing else installed. `cmake --install` lays it out; `cpack` (ZIP)
# makes ${KARVEX_WINDOWS_PACKAGE}.zip of it. Every Qt file comes from Qt's imported targets.
install(TARGETS karvex RUNTIME DESTINATION .)

foreach(module Core Gui Widgets)
    install(FILES $<TARGET_FILE:Qt5::${module}> DESTINATION .)
endforeach()

# Qt finds its plugins in the folders named after their types beside the program.
function(install_qt_plugins)
    foreach(plugin IN LISTS ARGN)
        get_target_property(type ${plugin} QT_PLUGIN_TYPE)
        if(NOT type)
            message(FATAL_ERROR "${plugin} says no plugin type")
        endif()
        install(FILES $<TARGET_FILE:${plugin}> DESTINATION ${type})
    endforeach()
endfunction()
install_qt_plugins(Qt5::QWindowsIntegrationPlugin Qt5::QWindowsVistaStylePlugin)
# Every image format plugin Qt Gui has, as the deployment tool does for a program of Qt Gui.
set(IMAGE_FORMAT_PLUGINS)
foreach(plugin IN LISTS Qt5Gui_PLUGINS)
    get_target_property(type ${plugin} QT_PLUGIN_TYPE)
    if(type STREQUAL "imageformats")
        list(APPEND IMAGE_FORMAT_PLUGINS ${plugin})
    endif()
endforeach()
install_qt_plugins(${IMAGE_FORMAT_PLUGINS})

if(MINGW)
    # The C++ runtime and winpthreads of the compiler's posix thread model, stripped (libstdc++ alone is
    # some 24 MB with its symbols).
    find_program(KARVEX_MINGW_STRIP NAMES ${CMAKE_STRIP} x86_64-w64-mingw32-strip REQUIRED)
    set(RUNTIME_DIR ${CMAKE_BINARY_DIR}/mingw-runtime)
    set(RUNTIME_DLLS)
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE found
                        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
            message(FATAL_ERROR "${CMAKE_CXX_COMPILER} knows no ${dll}")
        endif()
        add_custom_command(OUTPUT ${RUNTIME_DIR}/${dll}
                           COMMAND ${CMAKE_COMMAND} -E make_directory ${RUNTIME_DIR}
                           COMMAND ${KARVEX_MINGW_STRIP} --strip-unneeded -o ${RUNTIME_DIR}/${dll} ${found}
                           DEPENDS ${found} VERBATIM)
        list(APPEND RUNTIME_DLLS ${RUNTIME_DIR}/${dll})
    endforeach()
    add_custom_target(mingw_runtime ALL DEPENDS ${RUNTIME_DLLS})
    install(FILES ${RUNTIME_DLLS} DESTINATION .)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME karvex)
set(CPACK_PACKAGE_FILE_NAME ${KARVEX_WINDOWS_PACKAGE})
set(CPACK_STRIP_FILES ON)
include(CPack)
