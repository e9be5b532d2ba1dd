#pragma once
// The program's texts are UTF-8 std::strings; Qt's are QStrings. The Qt view converts here, and only here.

#include <QString>

#include <string>
#include <string_view>

namespace vestrel::app::qt {

QString qt_text(std::string_view text);
std::string utf8(const QString& text);

// Multi-line boxes hold lines as Qt does (LF); the program's texts use CR LF, as the Windows boxes do.
QString box_text(std::string_view text);
std::string program_text(const QString& box);

} // namespace vestrel::app::qt
