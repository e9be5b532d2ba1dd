# vestrel-gui.exe: the desktop program on Windows (a GUI-subsystem program, linked -static like every
# executable of the build), with its icon, manifest and version resource.
enable_language(RC)
add_library(vestrel_desktop_win32 STATIC desktop_win32.cpp browser_emulation_win32.cpp)
target_link_libraries(vestrel_desktop_win32 PUBLIC vestrel_app vestrel_web
    PRIVATE gdiplus shlwapi ole32 user32 gdi32)

add_executable(vestrel-gui WIN32 gui_main_win32.cpp resources/vestrel-gui.rc)
target_link_libraries(vestrel-gui PRIVATE vestrel_desktop_win32 vestrel_app shell32 vestrel_version)
# Large-address-aware: 4 GB of address space instead of 2 on 64-bit Windows, for big accounts.
target_link_options(vestrel-gui PRIVATE -municode -Wl,--large-address-aware)
# The manifest names the version: configured beside the generated version header, where windres finds it.
configure_file(resources/vestrel-gui.manifest.in "${CMAKE_BINARY_DIR}/generated/vestrel-gui.manifest" @ONLY)
# The resource compiler reports no header dependencies: the files it reads are named here.
set_source_files_properties(resources/vestrel-gui.rc PROPERTIES OBJECT_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/resources/vestrel.ico;${CMAKE_BINARY_DIR}/generated/vestrel-gui.manifest;${CMAKE_BINARY_DIR}/generated/vestrel_version.h")
