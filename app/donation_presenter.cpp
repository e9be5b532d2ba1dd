/*
 * Shows a donation picture in one picture box of a window: created() stores the view and shows the
 * qq picture, then clicked() swaps the picture by button name.
 */
#include "app/donation_presenter.h"

namespace vestrel::app {

namespace {
constexpr std::string_view picture_box = "图片框1";
} // namespace

void DonationPresenter::created(WindowView& view) {
    view_ = &view;
    view.set_picture(picture_box, Picture::qq);
}

void DonationPresenter::clicked(std::string_view control) {
    // Clicks that arrive before created() are ignored, and unknown control names leave the picture
    // unchanged.
    if (view_ == nullptr)
        return;
    if (control == "按钮1")
        view_->set_picture(picture_box, Picture::wechat);
    else if (control == "按钮2")
        view_->set_picture(picture_box, Picture::alipay);
    else if (control == "按钮3")
        view_->set_picture(picture_box, Picture::qq);
}

} // namespace vestrel::app
