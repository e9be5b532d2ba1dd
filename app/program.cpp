#include "app/program.h"

#include "app/login_presenter.h"
#include "app/main_presenter.h"
#include "app/skin_attachment.h"
#include "assets/constant_data.h"
#include "engine/service_http.h"
#include "web/cookies.h"

namespace vestrel::app {

Program::Program(Desktop& desktop, const std::string& origin, ProgramSeams seams)
    : desktop_(desktop), origin_(normalise_origin(origin)), service_host_(url_domain(origin_, false, false)),
      seams_(std::move(seams)) {
    if (seams_.http == nullptr)
        own_http_ = std::make_unique<HttpRequestService>();
    http_ = seams_.http != nullptr ? seams_.http : own_http_.get();
    seams_.run_options.origin = origin_;
}

Program::~Program() {
    // The main presenter stops and joins its run before the state goes.
    main_.reset();
    login_.reset();
}

void Program::create_globals() {
    skin_library_ = seams_.loader != nullptr ? std::make_unique<MemoryModule>(*seams_.loader)
                                             : std::make_unique<MemoryModule>();
    scan_state_ = std::make_unique<ScanState>();
}

void Program::load_skin_library() {
    if (!skin_library_)
        return;
    const auto image = seams_.skin_library_image.value_or(assets::skin_library_image());
    // No resolver: the engine's imports come from the system. Unskinned windows are the only consequence of
    // a failure, so it is not reported.
    (void)skin_library_->load(image);
}

void Program::open_login_window() {
    login_ = std::make_unique<LoginPresenter>(*this);
    desktop_.open_window(login_window_layout(), *login_);
}

void Program::open_main_window() {
    main_ = std::make_unique<MainPresenter>(*this);
    desktop_.open_window(main_window_layout(), *main_);
}

void Program::attach(std::span<const std::uint8_t> skin) {
    if (skin_library_)
        attach_skin(*skin_library_, skin, std::string(), 0, 0, 0);
    desktop_.skin_attached(skin);
}

void Program::release_globals() {
    if (released_)
        return;
    released_ = true;
    // The object only: the engine stays mapped (and is never told to detach) until the process is gone.
    skin_library_.reset();
    if (!scan_state_)
        return;
    // A run that did not stop in time may still use the state: it goes with the process instead.
    if (main_ && main_->run_active())
        return;
    ScanState& state = *scan_state_;
    std::string().swap(state.login_cookies);
    state.release_scan_lists();
    std::string().swap(state.page_token);
}

} // namespace vestrel::app
