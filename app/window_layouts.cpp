// The three windows' layouts, control for control, as the program has always laid them out. The views build
// every window from these tables, so a control's place, size, first text or picture is changed only here.

#include "app/window_view.h"

#include <array>

namespace vestrel::app {

namespace {

using enum ControlKind;

constexpr std::array login_controls = {
    ControlLayout{.name = "标签1",
                  .kind = label,
                  .left = 116,
                  .top = 6,
                  .width = 246,
                  .height = 24,
                  .text = "在已经进入网盘操作界面之后,点击 开始瘦身"},
    ControlLayout{.name = "标签2",
                  .kind = label,
                  .left = 116,
                  .top = 30,
                  .width = 246,
                  .height = 24,
                  .text = "按ESC退出,网盘界面就是等到右边出现头像→"},
    ControlLayout{.name = "按钮_进入",
                  .kind = button,
                  .left = 8,
                  .top = 13,
                  .width = 98,
                  .height = 32,
                  .text = "开始瘦身",
                  .hidden = true},
    // Laid out but never started: nothing uses it.
    ControlLayout{
        .name = "时钟_获取", .kind = timer, .left = 8, .top = 8, .width = 26, .height = 26, .text = ""},
    // Wider than the window and shifted left, so the window shows the right part of the page (the avatar).
    // The presenter sets its start URL.
    ControlLayout{.name = "超文本浏览框_登陆",
                  .kind = browser,
                  .left = -526,
                  .top = -4,
                  .width = 1484,
                  .height = 563,
                  .text = ""},
};

constexpr std::string_view stage_group = "分组框1";

constexpr std::string_view log_box_text =
    "[运行日志]\r\nPS:如果同一错误多次出现请告知作者,感谢你的支持或反馈!\r\n\r\n";

constexpr std::string_view output_box_text =
    "[Vestrel]\r\n"
    "当前版本:Test1.2\r\n"
    "更新说明:\r\n"
    "1.这只是一个过渡版本,用于收集错误,请大家踊跃测试,好让我做的更好!\\(^o^)/~\r\n"
    "2.优化了布局.\r\n"
    "3.优化了输出方式,麻麻再也不用担心窗口假死了.\r\n"
    "\r\n"
    "特殊说明:\r\n"
    "删重延迟就是删除文件的延迟时间\r\n"
    "由于Nimbara有限制,一下子提交的话它会失败\r\n"
    "所以加了个这个,自己定义\r\n"
    "默认500,根据网速自己定义.单位:毫秒.\r\n"
    "\r\n"
    "输出重复就是查找重复完了之后呢\r\n"
    "用户选择是否输出来自己看\r\n"
    "如果重复文件数目大于1000的不建议勾选,费时间和内存.\r\n"
    "\r\n"
    "跳过错误针对那些报错的用户,我可谓是用心良苦!\r\n"
    "\r\n"
    "Power By Orlund\r\n"
    "------------华华丽的分割线------------\r\n"
    "[文件输出参照窗口]\r\n"
    "\r\n";

constexpr ControlLayout stage_label(std::string_view name, int top, std::string_view text) {
    return {.name = name,
            .kind = label,
            .left = 8,
            .top = top,
            .width = 80,
            .height = 24,
            .text = text,
            .parent = stage_group};
}

constexpr ControlLayout stage_mark(std::string_view name, int top) {
    return {.name = name,
            .kind = picture_box,
            .left = 122,
            .top = top,
            .width = 32,
            .height = 26,
            .text = "",
            .parent = stage_group,
            .hidden = true,
            .picture = Picture::stage_mark};
}

constexpr std::array main_controls = {
    // Its box reaches over the strip 图片框2 (at 400), so it draws up to the strip only; and its mark and
    // caption take 64 to 66 pixels in a 9-point CJK face, more than the 64 left of the strip at 336, so it
    // stands 4 pixels further left, in the room right of the caption of 跳过错误.
    ControlLayout{.name = "输出重复",
                  .kind = check_box,
                  .left = 332,
                  .top = 140,
                  .width = 72,
                  .height = 24,
                  .text = "输出重复",
                  .drawn = {0, 0, 68, 24}},
    // Draws up to 输出重复.
    ControlLayout{.name = "跳过错误",
                  .kind = check_box,
                  .left = 256,
                  .top = 140,
                  .width = 80,
                  .height = 24,
                  .text = "跳过错误",
                  .drawn = {0, 0, 76, 24}},
    ControlLayout{.name = "编辑框_延迟",
                  .kind = edit_integer,
                  .left = 336,
                  .top = 118,
                  .width = 40,
                  .height = 20,
                  .text = "500"},
    // The delay box (at 336) stands over its last column.
    ControlLayout{.name = "标签9",
                  .kind = label,
                  .left = 257,
                  .top = 116,
                  .width = 80,
                  .height = 24,
                  .text = "删重延迟(ms):",
                  .drawn = {0, 0, 79, 24}},
    ControlLayout{
        .name = "按钮1", .kind = button, .left = 239, .top = 353, .width = 56, .height = 41, .text = "退出"},
    ControlLayout{
        .name = "分组框1", .kind = group_box, .left = 16, .top = 8, .width = 192, .height = 208, .text = ""},
    stage_label("标签6", 176, "完成:"),
    stage_label("标签5", 144, "删除重复:"),
    stage_label("标签4", 112, "查找重复:"),
    stage_label("标签3", 80, "读取子目录:"),
    stage_label("标签2", 48, "读取主目录:"),
    stage_label("标签1", 16, "初始化:"),
    // Its box begins over the row captions (which end at 88) and ends past the group box's inside (190):
    // the animation is drawn between them.
    ControlLayout{.name = "图片框_加载",
                  .kind = picture_box,
                  .left = 63,
                  .top = 171,
                  .width = 143,
                  .height = 30,
                  .text = "",
                  .parent = stage_group,
                  .hidden = true,
                  .picture = Picture::loading,
                  .drawn = {25, 0, 102, 30}},
    stage_mark("图片框_完成", 176),
    stage_mark("图片框_去重", 144),
    stage_mark("图片框_查重", 112),
    stage_mark("图片框_子目录", 80),
    stage_mark("图片框_主目录", 48),
    stage_mark("图片框_初始化", 16),
    ControlLayout{.name = "编辑框_日志",
                  .kind = edit_log,
                  .left = 240,
                  .top = 216,
                  .width = 192,
                  .height = 130,
                  .text = log_box_text},
    ControlLayout{.name = "编辑框_输出",
                  .kind = edit_output,
                  .left = 16,
                  .top = 220,
                  .width = 210,
                  .height = 172,
                  .text = output_box_text},
    ControlLayout{.name = "标签8",
                  .kind = label,
                  .left = 347,
                  .top = 176,
                  .width = 38,
                  .height = 32,
                  .text = "戳我打赏我!!"},
    ControlLayout{.name = "图形按钮1",
                  .kind = picture_button,
                  .left = 257,
                  .top = 166,
                  .width = 73,
                  .height = 43,
                  .text = "",
                  .picture = Picture::donate_button},
    ControlLayout{.name = "编辑框_线程数",
                  .kind = edit_integer,
                  .left = 337,
                  .top = 93,
                  .width = 40,
                  .height = 20,
                  .text = "20"},
    ControlLayout{.name = "标签7",
                  .kind = label,
                  .left = 257,
                  .top = 92,
                  .width = 80,
                  .height = 24,
                  .text = "启用线程数:"},
    ControlLayout{.name = "图片框2",
                  .kind = picture_box,
                  .left = 400,
                  .top = 20,
                  .width = 32,
                  .height = 192,
                  .text = "",
                  .picture = Picture::decoration_right},
    ControlLayout{.name = "图片框1",
                  .kind = picture_box,
                  .left = 208,
                  .top = 18,
                  .width = 32,
                  .height = 192,
                  .text = "",
                  .picture = Picture::decoration_left},
    ControlLayout{.name = "标签_重复",
                  .kind = label,
                  .left = 257,
                  .top = 68,
                  .width = 128,
                  .height = 24,
                  .text = "重复数目: 0"},
    // A timer has no window, so no place; it runs from the window's creation.
    ControlLayout{.name = "时钟_数据",
                  .kind = timer,
                  .left = 0,
                  .top = 0,
                  .width = 0,
                  .height = 0,
                  .text = "",
                  .period_ms = 150},
    ControlLayout{.name = "标签_文件",
                  .kind = label,
                  .left = 257,
                  .top = 44,
                  .width = 128,
                  .height = 24,
                  .text = "文件数: "},
    ControlLayout{.name = "标签_目录",
                  .kind = label,
                  .left = 257,
                  .top = 20,
                  .width = 128,
                  .height = 24,
                  .text = "目录数: "},
    ControlLayout{.name = "按钮_执行",
                  .kind = button,
                  .left = 309,
                  .top = 354,
                  .width = 124,
                  .height = 40,
                  .text = "一键瘦身"},
};

constexpr std::array donation_controls = {
    ControlLayout{.name = "图片框1",
                  .kind = picture_box,
                  .left = 29,
                  .top = 8,
                  .width = 304,
                  .height = 248,
                  .text = "",
                  .picture = Picture::qq},
    ControlLayout{.name = "标签1",
                  .kind = label,
                  .left = 8,
                  .top = 261,
                  .width = 88,
                  .height = 24,
                  .text = "选择打赏方式:"},
    ControlLayout{
        .name = "按钮1", .kind = button, .left = 32, .top = 291, .width = 80, .height = 32, .text = "微信"},
    ControlLayout{.name = "按钮2",
                  .kind = button,
                  .left = 141,
                  .top = 291,
                  .width = 80,
                  .height = 32,
                  .text = "支付宝"},
    ControlLayout{
        .name = "按钮3", .kind = button, .left = 248, .top = 291, .width = 80, .height = 32, .text = "QQ"},
    ControlLayout{.name = "标签2",
                  .kind = label,
                  .left = 7,
                  .top = 332,
                  .width = 344,
                  .height = 24,
                  .text = "哒哒哒!你的支持是我最大的动力,我将会做的更好的!"},
};

} // namespace

const WindowLayout& login_window_layout() {
    static const WindowLayout layout{
        .title = "", .left = 50, .top = 50, .width = 650, .height = 496, .controls = login_controls};
    return layout;
}

const WindowLayout& main_window_layout() {
    static const WindowLayout layout{.title = "Vestrel Ver.Test1.2",
                                     .left = 50,
                                     .top = 50,
                                     .width = 443,
                                     .height = 427,
                                     .controls = main_controls};
    return layout;
}

const WindowLayout& donation_window_layout() {
    static const WindowLayout layout{.title = "感谢打赏我哦,么么哒!",
                                     .left = 50,
                                     .top = 50,
                                     .width = 365,
                                     .height = 391,
                                     .controls = donation_controls};
    return layout;
}

} // namespace vestrel::app
