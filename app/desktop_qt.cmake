# vestrel-gui: the desktop program on Linux over Qt 6 Widgets and Qt WebEngine. Built when Qt is found, and
# never in a sanitizer build: the browser engine is not instrumented and would drown the sanitizers' reports.
find_package(Qt6 COMPONENTS Widgets WebEngineWidgets QUIET)
if(Qt6Widgets_FOUND AND Qt6WebEngineWidgets_FOUND AND NOT VESTREL_SANITIZE)
    set(VESTREL_HAVE_QT_DESKTOP ON CACHE INTERNAL "")

    add_library(vestrel_desktop_qt STATIC desktop_qt.cpp "${CMAKE_SOURCE_DIR}/web/cookie_store_qt.cpp")
    set_target_properties(vestrel_desktop_qt PROPERTIES AUTOMOC ON)
    target_link_libraries(vestrel_desktop_qt PUBLIC vestrel_app vestrel_web Qt6::Widgets Qt6::WebEngineWidgets
        PRIVATE vestrel_skin_format)

    add_executable(vestrel-gui gui_main_qt.cpp)
    set_target_properties(vestrel-gui PROPERTIES AUTOMOC ON)
    target_link_libraries(vestrel-gui PRIVATE vestrel_desktop_qt vestrel_app vestrel_sim)
    install(TARGETS vestrel-gui RUNTIME DESTINATION bin)
    install(FILES resources/vestrel-gui.desktop DESTINATION share/applications)
    foreach(size 48 256)
        install(FILES resources/vestrel-gui-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
            RENAME vestrel-gui.png)
    endforeach()
else()
    set(VESTREL_HAVE_QT_DESKTOP OFF CACHE INTERNAL "")
    # One line, so that a build without the desktop program is never a surprise.
    if(VESTREL_SANITIZE)
        message(STATUS "vestrel-gui is left out: not built with the sanitizers (the browser engine is not instrumented)")
    else()
        message(STATUS "vestrel-gui is left out: Qt 6 with WebEngine is missing; install qt6-base-dev qt6-webengine-dev "
            "qt6-translations-l10n fonts-wqy-microhei (tools/install-deps desktop) and configure again")
    endif()
endif()

# The console client and the simulator go beside it; their folders come later, so the rule waits for the end
# of the configuration.
function(vestrel_install_programs)
    foreach(program vestrel nimbara-sim)
        if(TARGET ${program})
            install(TARGETS ${program} RUNTIME DESTINATION bin)
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL vestrel_install_programs)
