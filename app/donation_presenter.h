#pragma once
// The donation window: one picture per payment channel, switched by its three buttons. A fresh presenter
// goes with each opening, so a new window always starts on the QQ picture. Window thread only.

#include "app/window_view.h"

namespace vestrel::app {

class DonationPresenter : public WindowEvents {
public:
    void created(WindowView& view) override;
    void clicked(std::string_view control) override;

private:
    WindowView* view_ = nullptr;
};

} // namespace vestrel::app
