/*
 * Converts between the program's UTF-8 strings and QString, and between the CR LF line ends of
 * program texts and the LF that multi-line boxes hold.
 */
#include "app/qt/text.h"

#include <QByteArray>

namespace vestrel::app::qt {

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString box_text(std::string_view text) {
    QString t = qt_text(text);
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // After the CR LF pass only lone CRs are left, and each becomes LF.
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

std::string program_text(const QString& box) {
    QString t = box;
    t.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return utf8(t);
}

} // namespace vestrel::app::qt
