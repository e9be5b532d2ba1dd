#pragma once
// The desktop program's process-wide objects and its start-up and shutdown, over the platform's Desktop.
//
// Program owns the scan state, the skin engine library's loader object and the presenters of the login and
// main windows. Everything here runs on the window thread; the only other threads are those of a slimming
// run, which the main presenter starts and stops (main_presenter.h). A platform's entry routine does, in
// order:
//
//     Program program(desktop, origin);
//     program.create_globals();
//     <register [&] { program.release_globals(); } as the routine Desktop::end_program runs>
//     program.load_skin_library();
//     program.open_login_window();
//     <run the message loop; release_globals; return 0>

#include "app/window_view.h"
#include "engine/scan_state.h"
#include "engine/service.h"
#include "engine/slimming.h"
#include "loader/memory_module.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vestrel::app {

class LoginPresenter;
class MainPresenter;

// What a test (or a front end with needs of its own) puts in place of the program's own parts.
struct ProgramSeams {
    ServiceHttp* http = nullptr;         // null: the program's HTTP request routine
    const LoaderSeams* loader = nullptr; // null: the platform's loader seams
    std::optional<std::span<const std::uint8_t>> skin_library_image; // unset: assets::skin_library_image()
    SlimmingOptions run_options; // its origin is replaced by the program's
    // How long closing the main window waits for a stopped run to return: past the request time-out.
    int stop_wait_ms = 40000;
};

class Program {
public:
    explicit Program(Desktop& desktop, const std::string& origin = std::string(default_service_origin),
                     ProgramSeams seams = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Makes the skin library's loader object (holding no module) and an empty scan state.
    void create_globals();
    // Maps the skin engine library; a failure leaves the windows unskinned and is not reported.
    void load_skin_library();
    // Opens the login window: not modal, no owner.
    void open_login_window();
    // The shutdown routine: runs once, later calls do nothing. The lists are freed only when no run can
    // still reach them; a run that did not stop in time keeps them until the process is gone.
    void release_globals();
    bool globals_released() const { return released_; }

    // For the presenters.
    Desktop& desktop() { return desktop_; }
    ScanState& scan_state() { return *scan_state_; }
    bool has_globals() const { return scan_state_ != nullptr; }
    ServiceHttp& http() { return *http_; }
    const std::string& origin() const { return origin_; }
    const std::string& service_host() const { return service_host_; }
    const ProgramSeams& seams() const { return seams_; }
    // Hands a skin to the skin engine (when mapped), then tells the platform (Desktop::skin_attached).
    void attach(std::span<const std::uint8_t> skin);
    // Opens the main window (the login window's success), not modal.
    void open_main_window();

    LoginPresenter* login_presenter() { return login_.get(); }
    MainPresenter* main_presenter() { return main_.get(); }

private:
    Desktop& desktop_;
    std::string origin_;
    std::string service_host_;
    ProgramSeams seams_;
    std::unique_ptr<ServiceHttp> own_http_;
    ServiceHttp* http_;

    std::unique_ptr<ScanState> scan_state_;
    std::unique_ptr<MemoryModule> skin_library_;
    bool released_ = false;

    // Declared last so that they go first: a run's thread is stopped before the state it uses.
    std::unique_ptr<LoginPresenter> login_;
    std::unique_ptr<MainPresenter> main_;
};

} // namespace vestrel::app
