// The three windows' layouts, control for control, as the program has always laid them out. The views build
// every window from these tables, so a control's place, size, first text or picture is changed only here.

#include "app/window_view.h"

#include <array>

namespace vestrel::app {

namespace {

using enum ControlKind;

// The login window's controls. Two instruction lines run from x 116 to 362 at y 6 and 30; each is
// 24 tall, so the second starts where the first ends, and the first names the start button's
// caption 开始瘦身. The start button sits to their left at 8,13 and is created hidden. Below them is
// the browser. Its order sets the ids: label, label, button, timer, browser take 1000 to 1004.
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

// The name of the group box that holds the six stage rows. stage_label and stage_mark give it as
// the parent, so it must equal the name of the group box in main_controls. Otherwise parent_window
// finds no such control and those rows are made on the window itself, at the same numbers.
constexpr std::string_view stage_group = "分组框1";

// The log box's first text: a heading, a line asking for reports, then an empty line. Breaks are
// \r\n, as a multi-line edit control needs them.
constexpr std::string_view log_box_text =
    "[运行日志]\r\nPS:如果同一错误多次出现请告知作者,感谢你的支持或反馈!\r\n\r\n";

// The output box's first text: a heading, notes on the delay box (default 500 ms, matching the 500
// of 编辑框_延迟), on the 输出重复 option (not advised above 1000 duplicates) and on 跳过错误, then a separator
// and a heading for the file output that follows. Like the log text it ends with an empty line,
// and it uses \r\n breaks.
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

// One stage row's caption, inside the group box at x 8, 80 wide and 24 tall, so it ends at x 88.
// The loading animation's box is laid against that edge. The rows are 32 apart: 16, 48, 80, 112,
// 144 and 176, from 初始化 down to 完成.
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

// One stage row's mark, on the same row as its caption at x 122, 32 by 26. That leaves 34 pixels
// after the caption's end at 88. It starts hidden, and every mark shows the same
// Picture::stage_mark.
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

// The main window's controls. Their order sets the child ids (first_control_id + index) and the
// timer ids, so inserting an entry moves those of every later one. The group box comes at index 5,
// before the twelve stage controls that name it as parent, with the rows listed bottom first. The
// right column starts at x 257 with rows 24 apart: 目录数 at 20, 文件数 44, 重复数目 68, 标签7 92, 标签9 116,
// the check boxes 140. Each drawn width ends at its neighbour: 256 + 76 = 332 and 332 + 68 = 400.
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
    // Added below every control of the window's own (which grew by this row): when ticked, a run stops
    // before its first delete and shows what would go.
    ControlLayout{.name = "删除前预览",
                  .kind = check_box,
                  .left = 16,
                  .top = 398,
                  .width = 104,
                  .height = 22,
                  .text = "删除前预览"},
};

// The review list's four columns with their widths in pixels: 410 + 96 + 130 + 84 = 720. That
// leaves 28 of the list's 748.
constexpr std::array review_columns = {
    ListColumn{"路径", 410},
    ListColumn{"大小", 96},
    ListColumn{"修改时间", 130},
    ListColumn{"去留", 84},
};

// The review window's controls, top to bottom. A summary runs 6 to 42. The filter and rule row
// sits at 45 to 49. The list runs 76 to 376. The directory row is at 382 to 384 with three buttons
// 94 apart (476, 570, 664). The two directory lists run 416 to 516. The bottom row is at 526.
// Right edges line up at 756: 8 + 748, 664 + 92, 700 + 56, 656 + 100. The re-check box starts
// ticked and the batch box holds 1. The closing timer has no period_ms here, unlike 时钟_数据 in the
// main window.
constexpr std::array review_controls = {
    ControlLayout{
        .name = "标签_摘要", .kind = label, .left = 8, .top = 6, .width = 748, .height = 36, .text = ""},
    ControlLayout{.name = "标签_筛选",
                  .kind = label,
                  .left = 8,
                  .top = 49,
                  .width = 64,
                  .height = 22,
                  .text = "筛选路径:"},
    ControlLayout{.name = "编辑框_筛选",
                  .kind = edit_text,
                  .left = 72,
                  .top = 46,
                  .width = 262,
                  .height = 22,
                  .text = ""},
    ControlLayout{.name = "标签_规则",
                  .kind = label,
                  .left = 352,
                  .top = 49,
                  .width = 64,
                  .height = 22,
                  .text = "保留规则:"},
    ControlLayout{.name = "组合框_规则",
                  .kind = combo_box,
                  .left = 416,
                  .top = 45,
                  .width = 240,
                  .height = 24,
                  .text = ""},
    ControlLayout{.name = "列表_分组",
                  .kind = list_view,
                  .left = 8,
                  .top = 76,
                  .width = 748,
                  .height = 300,
                  .text = "",
                  .columns = review_columns},
    ControlLayout{.name = "标签_目录",
                  .kind = label,
                  .left = 8,
                  .top = 387,
                  .width = 40,
                  .height = 22,
                  .text = "目录:"},
    ControlLayout{.name = "组合框_目录",
                  .kind = combo_box,
                  .left = 48,
                  .top = 384,
                  .width = 420,
                  .height = 24,
                  .text = ""},
    ControlLayout{.name = "按钮_优先",
                  .kind = button,
                  .left = 476,
                  .top = 382,
                  .width = 88,
                  .height = 28,
                  .text = "优先保留"},
    ControlLayout{.name = "按钮_保护",
                  .kind = button,
                  .left = 570,
                  .top = 382,
                  .width = 88,
                  .height = 28,
                  .text = "保护目录"},
    ControlLayout{.name = "按钮_整组",
                  .kind = button,
                  .left = 664,
                  .top = 382,
                  .width = 92,
                  .height = 28,
                  .text = "此组不删"},
    ControlLayout{.name = "标签_优先",
                  .kind = label,
                  .left = 8,
                  .top = 416,
                  .width = 200,
                  .height = 20,
                  .text = "优先保留的目录:"},
    ControlLayout{
        .name = "列表_优先", .kind = list_box, .left = 8, .top = 436, .width = 300, .height = 80, .text = ""},
    ControlLayout{.name = "按钮_移除优先",
                  .kind = button,
                  .left = 314,
                  .top = 436,
                  .width = 56,
                  .height = 28,
                  .text = "移除"},
    ControlLayout{.name = "标签_保护",
                  .kind = label,
                  .left = 394,
                  .top = 416,
                  .width = 200,
                  .height = 20,
                  .text = "保护的目录:"},
    ControlLayout{.name = "列表_保护",
                  .kind = list_box,
                  .left = 394,
                  .top = 436,
                  .width = 300,
                  .height = 80,
                  .text = ""},
    ControlLayout{.name = "按钮_移除保护",
                  .kind = button,
                  .left = 700,
                  .top = 436,
                  .width = 56,
                  .height = 28,
                  .text = "移除"},
    ControlLayout{.name = "删除前再核对",
                  .kind = check_box,
                  .left = 8,
                  .top = 530,
                  .width = 116,
                  .height = 24,
                  .text = "删除前再核对",
                  .checked = true},
    ControlLayout{.name = "标签_批量",
                  .kind = label,
                  .left = 136,
                  .top = 533,
                  .width = 64,
                  .height = 22,
                  .text = "每批删除:"},
    ControlLayout{.name = "编辑框_批量",
                  .kind = edit_integer,
                  .left = 200,
                  .top = 530,
                  .width = 48,
                  .height = 22,
                  .text = "1"},
    ControlLayout{.name = "按钮_保存",
                  .kind = button,
                  .left = 440,
                  .top = 526,
                  .width = 100,
                  .height = 30,
                  .text = "保存计划…"},
    ControlLayout{.name = "按钮_开始",
                  .kind = button,
                  .left = 548,
                  .top = 526,
                  .width = 100,
                  .height = 30,
                  .text = "开始删除"},
    ControlLayout{.name = "按钮_取消",
                  .kind = button,
                  .left = 656,
                  .top = 526,
                  .width = 100,
                  .height = 30,
                  .text = "取消"},
    // Runs while a filter is worked out in slices, so the window answers between them.
    ControlLayout{
        .name = "时钟_筛选", .kind = timer, .left = 0, .top = 0, .width = 0, .height = 0, .text = ""},
};

// The donation window's controls. A picture runs x 29 to 333 and y 8 to 256, with a caption under
// it at 261. Three 80-wide buttons sit at y 291 to 323, one for each way of giving, at x 32, 141
// and 248. A closing line runs from 7 to 351 across, at y 332 to 356.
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
    // A function-local static, built on the first call and kept for the whole process. Window
    // keeps a reference to its layout, so the layout must outlive every window made from it. Left
    // and top count only for a window made without an owner; with an owner, Window::create centres
    // the window over it instead. This window's title is empty.
    static const WindowLayout layout{
        .title = "", .left = 50, .top = 50, .width = 650, .height = 496, .controls = login_controls};
    return layout;
}

const WindowLayout& main_window_layout() {
    // 443 by 451 at 50,50, leaving room below the last row: 删除前预览 ends at 398 + 22 = 420.
    static const WindowLayout layout{.title = "Vestrel Ver.Test1.2",
                                     .left = 50,
                                     .top = 50,
                                     .width = 443,
                                     .height = 451,
                                     .controls = main_controls};
    return layout;
}

const WindowLayout& donation_window_layout() {
    // 365 by 391, enough for controls that reach 351 across and 356 down.
    static const WindowLayout layout{.title = "感谢打赏我哦,么么哒!",
                                     .left = 50,
                                     .top = 50,
                                     .width = 365,
                                     .height = 391,
                                     .controls = donation_controls};
    return layout;
}

const WindowLayout& review_window_layout() {
    // 780 by 600 at 80,60. The controls reach 756 across and 556 down (the bottom buttons: 526 +
    // 30).
    static const WindowLayout layout{
        .title = "删除预览", .left = 80, .top = 60, .width = 780, .height = 600, .controls = review_controls};
    return layout;
}

} // namespace vestrel::app
