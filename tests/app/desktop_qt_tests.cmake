# The Linux desktop program for real: the Qt view, the browser engine and the presenters in one process on a
# virtual display (run-qt), nimbara-sim beside it. Only where the program itself is built.
if(NOT VESTREL_HAVE_QT_DESKTOP OR NOT TARGET nimbara-sim)
    return()
endif()
find_package(Qt6 COMPONENTS Test QUIET)
if(NOT Qt6Test_FOUND)
    return()
endif()

add_executable(desktop_qt_test desktop_qt_test.cpp)
set_target_properties(desktop_qt_test PROPERTIES AUTOMOC ON)
target_include_directories(desktop_qt_test PRIVATE "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(desktop_qt_test PRIVATE vestrel_desktop_qt vestrel_app vestrel_assets Qt6::Test
    CURL::libcurl vestrel_json vestrel_gtest)
target_compile_definitions(desktop_qt_test PRIVATE VESTREL_NIMBARA_SIM="$<TARGET_FILE:nimbara-sim>")
add_dependencies(desktop_qt_test nimbara-sim)

# One ctest test per group: each starts the browser engine once. They take turns: xvfb-run picks a free
# display number racily when several start at once.
set(_run_qt "${CMAKE_CURRENT_SOURCE_DIR}/run-qt")
foreach(group cookie_store view texts_144dpi language flow ending)
    set(environment "")
    if(group STREQUAL cookie_store)
        set(filter "QtProfile/CookieStoreTest.*:QtCookieStore.*")
    elseif(group STREQUAL view)
        set(filter "QtSkins.*:QtWindowView.*:QtMessageBoxes.*:QtDesktopServices.*:QtTexts.*")
    elseif(group STREQUAL texts_144dpi)
        # The windows at a scale of 1.5: the 144 DPI of a high-density screen.
        set(filter "QtTexts.*")
        set(environment "QT_SCALE_FACTOR=1.5")
    elseif(group STREQUAL language)
        set(filter "QtMessageBoxesInTheUsersLanguage.*")
        set(environment "LANG=zh_CN.UTF-8;LC_ALL=zh_CN.UTF-8;LANGUAGE=")
    elseif(group STREQUAL flow)
        set(filter "DesktopQtFlow.LogsIn*")
    else()
        set(filter "DesktopQtFlow.*Ends*")
    endif()
    add_test(NAME desktop_qt.${group} COMMAND "${_run_qt}" $<TARGET_FILE:desktop_qt_test> --gtest_filter=${filter})
    set_tests_properties(desktop_qt.${group} PROPERTIES
        LABELS "${VESTREL_PLATFORM};app;qt" SKIP_RETURN_CODE 77 TIMEOUT 240 RESOURCE_LOCK vestrel_display
        ENVIRONMENT "${environment}")
endforeach()

add_test(NAME desktop_qt.install COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/check-install" "${CMAKE_BINARY_DIR}")
set_tests_properties(desktop_qt.install PROPERTIES LABELS "${VESTREL_PLATFORM};app;qt")
