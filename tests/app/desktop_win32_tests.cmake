# vestrel-gui.exe for real: a driver of ours reads and drives its windows through window messages, under
# Wine on a virtual X display (tests/skin/run-on-display), against a nimbara-sim of the host Linux build.
add_library(vestrel_gui_driver STATIC gui_driver_win32.cpp)
target_include_directories(vestrel_gui_driver PUBLIC "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(vestrel_gui_driver PUBLIC vestrel_web vestrel_win32_text user32)

# The console driver, for scripts (docs/ screenshots, bench/app).
add_executable(vestrel-gui-driver gui_driver_main_win32.cpp)
target_link_libraries(vestrel-gui-driver PRIVATE vestrel_gui_driver)
target_link_options(vestrel-gui-driver PRIVATE -municode)

set(_sim "${VESTREL_HOST_BUILD}/sim/nimbara-sim")
vestrel_server_fixture(nimbara_sim_gui COMMAND "${_sim}" --port 0 --delete-interval-ms 100)

add_executable(desktop_win32_test desktop_win32_test.cpp)
target_link_libraries(desktop_win32_test PRIVATE vestrel_gui_driver vestrel_app vestrel_json vestrel_gtest_main)
target_compile_definitions(desktop_win32_test PRIVATE VESTREL_GUI_EXE="$<TARGET_FILE:vestrel-gui>"
    VESTREL_FIXTURES_DIR="${CMAKE_BINARY_DIR}/fixtures")
add_dependencies(desktop_win32_test vestrel-gui)
add_test(NAME desktop_win32_test.on_display
    COMMAND "${CMAKE_SOURCE_DIR}/tests/skin/run-on-display" "$<TARGET_FILE:desktop_win32_test>")
set_tests_properties(desktop_win32_test.on_display PROPERTIES LABELS "win32;display;app"
    SKIP_RETURN_CODE 77 RUN_SERIAL TRUE TIMEOUT 400 FIXTURES_REQUIRED nimbara_sim_gui)

add_test(NAME vestrel_gui_exe_large_address_aware
    COMMAND "${CMAKE_COMMAND}" -DEXE=$<TARGET_FILE:vestrel-gui> -P "${CMAKE_SOURCE_DIR}/cmake/check-large-address-aware.cmake")
set_tests_properties(vestrel_gui_exe_large_address_aware PROPERTIES LABELS "win32;app")

# Every caption and message box text against its control, measured in-process with the fonts in use, at 96
# and 144 DPI (a child process per DPI; the DPI is a registry setting of the shared prefix, hence serial).
add_executable(desktop_win32_text_test desktop_win32_text_test.cpp desktop_win32_text_test.rc)
# The program's manifest as app/win32 configures it, with the version.
target_include_directories(desktop_win32_text_test PRIVATE "${CMAKE_BINARY_DIR}/generated")
set_source_files_properties(desktop_win32_text_test.rc PROPERTIES OBJECT_DEPENDS
    "${CMAKE_BINARY_DIR}/generated/vestrel-gui.manifest")
target_link_libraries(desktop_win32_text_test PRIVATE vestrel_desktop_win32 vestrel_gui_driver vestrel_app
    vestrel_gtest user32 gdi32 comctl32)
add_test(NAME desktop_win32_text_test.on_display
    COMMAND "${CMAKE_SOURCE_DIR}/tests/skin/run-on-display" "$<TARGET_FILE:desktop_win32_text_test>")
set_tests_properties(desktop_win32_text_test.on_display PROPERTIES LABELS "win32;display;app"
    SKIP_RETURN_CODE 77 RUN_SERIAL TRUE TIMEOUT 400)

# The browser control's document mode in the registry (under Wine, in the build tree's prefix). Alone: it
# compares the whole of HKEY_CURRENT_USER before and after.
add_executable(browser_emulation_win32_test browser_emulation_win32_test.cpp)
target_link_libraries(browser_emulation_win32_test PRIVATE vestrel_desktop_win32 vestrel_gtest_main)
gtest_discover_tests(browser_emulation_win32_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    TEST_PREFIX "browser_emulation_win32_test." PROPERTIES LABELS "win32;app" RUN_SERIAL TRUE)
