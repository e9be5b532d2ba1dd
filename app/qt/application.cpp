#include "app/qt/application.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

namespace vestrel::app {

QFont program_font() {
    // The layouts' sizes were made for a 9-point CJK interface face (12 pixels at 96 DPI): a face that holds
    // the windows' Chinese and Latin letters alike, 12 pixels high. WenQuanYi Micro Hei (fonts-wqy-microhei)
    // fits every caption; the others are the usual CJK faces of a Linux desktop. Without any, fontconfig
    // finds the characters in what the machine has.
    const QStringList faces = {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                               QStringLiteral("Source Han Sans SC"), QStringLiteral("WenQuanYi Zen Hei"),
                               QStringLiteral("Droid Sans Fallback")};
    QFont font = QApplication::font();
    const QStringList installed = QFontDatabase::families();
    for (const QString& face : faces)
        if (installed.contains(face)) {
            font.setFamilies({face});
            break;
        }
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    return font;
}

bool install_translations() {
    // Qt's own texts (the message boxes' buttons) in the user's language, from Qt's translations
    // (qt6-translations-l10n); English where there are none.
    auto* translator = new QTranslator(qApp);
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}

} // namespace vestrel::app
