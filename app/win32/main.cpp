// vestrel-gui.exe: the desktop program on Windows. Its one argument, --service ORIGIN, points it at another
// service origin (the simulator in the tests); everything else on the command line is left alone.
#include "app/program.h"
#include "app/win32/desktop.h"
#include "app/win32/text.h"

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <string>

namespace {

std::string service_origin() {
    std::string origin(vestrel::default_service_origin);
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr)
        return origin;
    for (int i = 1; i + 1 < count; ++i)
        if (lstrcmpW(args[i], L"--service") == 0) {
            origin = vestrel::app::win32::narrow(args[i + 1]);
            break;
        }
    LocalFree(args);
    return origin;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    vestrel::app::Win32Desktop desktop;
    vestrel::app::Program program(desktop, service_origin());
    program.create_globals();
    desktop.set_shutdown_routine([&program] { program.release_globals(); });
    program.load_skin_library();
    program.open_login_window();
    return desktop.run_message_loop();
}
