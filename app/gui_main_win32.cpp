// vestrel-gui.exe: the desktop program on Windows. Its one argument, --service ORIGIN, points it at another
// service origin (the simulator in the tests); everything else on the command line is left alone.
#include "app/desktop_win32.h"
#include "app/program.h"

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

std::string service_origin() {
    std::string origin(vestrel::default_service_origin);
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr)
        return origin;
    for (int i = 1; i + 1 < count; ++i)
        if (lstrcmpW(args[i], L"--service") == 0) {
            origin = utf8(args[i + 1]);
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
