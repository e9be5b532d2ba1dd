#include "app/desktop_settings_qt.h"

#include "app/qt/text.h"

#include <QByteArray>
#include <QDir>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <charconv>
#include <cstdint>
#include <system_error>

namespace vestrel::app {

using qt::qt_text;
using qt::utf8;

namespace {

// A list's size beyond this is damage: the items are not looked for.
constexpr std::int64_t max_list_items = 65536;

StoredValue unreadable() {
    return StoredValue::of(std::string(unreadable_setting));
}

std::optional<std::int64_t> whole_number(const std::string& text) {
    std::int64_t number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return number;
}

// A text as the file holds it: itself, or bytes where the text would not come back as itself.
QVariant stored_text(const std::string& text, bool alone) {
    const QString string = qt_text(text);
    if (utf8(string) != text || string.contains(QChar::ReplacementCharacter) ||
        (alone && whole_number(text).has_value()))
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    return string;
}

// A text of the file: a string with nothing Qt could not read in it, or bytes.
std::optional<std::string> text_of(const QVariant& value) {
    if (value.metaType().id() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    if (value.metaType().id() == QMetaType::QString) {
        const QString string = value.toString();
        if (string.contains(QChar::ReplacementCharacter))
            return std::nullopt;
        return utf8(string);
    }
    return std::nullopt;
}

// A number of the file: digits, or a number as written (QSettings shares a file's values between its
// objects in a process, so they come back as they went in until the file is read anew).
std::optional<std::int64_t> number_of(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::QString:
        if (const std::optional<std::string> text = text_of(value))
            return whole_number(*text);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

QString item_key(const QString& key, std::int64_t index) {
    return key + QLatin1Char('/') + QString::number(index + 1) + QStringLiteral("/value");
}

} // namespace

QtSettingsStore::QtSettingsStore() : QtSettingsStore(user_file()) {}

QtSettingsStore::QtSettingsStore(const std::string& file)
    : settings_(std::make_unique<QSettings>(qt_text(file), QSettings::IniFormat)) {}

QtSettingsStore::~QtSettingsStore() = default;

std::string QtSettingsStore::user_file() {
    // As QSettings names the user's file of the organisation and application "vestrel", but from the
    // environment as it is now: QSettings fixes its own at its first use in a process. A relative
    // XDG_CONFIG_HOME is no folder the base directory rules accept.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return utf8(config + QStringLiteral("/vestrel/vestrel.ini"));
}

std::string QtSettingsStore::file() const {
    return utf8(settings_->fileName());
}

std::optional<StoredValue> QtSettingsStore::read(const std::string& key_text) {
    const QString key = qt_text(key_text);
    if (settings_->contains(key)) {
        const QVariant value = settings_->value(key);
        switch (value.metaType().id()) {
        case QMetaType::UnknownType: // "@Invalid()": QSettings' empty list
            return StoredValue::of(std::vector<std::string>{});
        case QMetaType::Int:
        case QMetaType::LongLong:
            return StoredValue::of(*number_of(value));
        case QMetaType::QString: {
            if (const std::optional<std::int64_t> number = number_of(value))
                return StoredValue::of(*number);
            const std::optional<std::string> text = text_of(value);
            return text ? StoredValue::of(*text) : unreadable();
        }
        case QMetaType::QByteArray:
            return StoredValue::of(*text_of(value));
        case QMetaType::QStringList: {
            std::vector<std::string> texts;
            for (const QString& item : value.toStringList()) {
                const std::optional<std::string> text = text_of(item);
                if (!text)
                    return unreadable();
                texts.push_back(*text);
            }
            return StoredValue::of(std::move(texts));
        }
        default:
            return unreadable();
        }
    }

    // A list, or nothing.
    settings_->beginGroup(key);
    const bool group = !settings_->allKeys().isEmpty();
    settings_->endGroup();
    if (!group)
        return std::nullopt;
    const std::optional<std::int64_t> size = number_of(settings_->value(key + QStringLiteral("/size")));
    if (!size || *size < 0 || *size > max_list_items)
        return unreadable();
    std::vector<std::string> texts;
    for (std::int64_t i = 0; i < *size; ++i) {
        const std::optional<std::string> text = text_of(settings_->value(item_key(key, i)));
        if (!text)
            return unreadable();
        texts.push_back(*text);
    }
    return StoredValue::of(std::move(texts));
}

bool QtSettingsStore::write(const std::string& key_text, const StoredValue& value) {
    if (value.type == StoredValue::Type::other)
        return false; // nothing a store can write
    const QString key = qt_text(key_text);
    settings_->remove(key); // the value, or the list with its items
    switch (value.type) {
    case StoredValue::Type::other:
        break;
    case StoredValue::Type::number:
        settings_->setValue(key, static_cast<qlonglong>(value.number));
        break;
    case StoredValue::Type::text:
        settings_->setValue(key, stored_text(value.text, true));
        break;
    case StoredValue::Type::texts:
        for (std::size_t i = 0; i < value.texts.size(); ++i)
            settings_->setValue(item_key(key, static_cast<std::int64_t>(i)),
                                stored_text(value.texts[i], false));
        settings_->setValue(key + QStringLiteral("/size"), static_cast<qlonglong>(value.texts.size()));
        break;
    }
    settings_->sync();
    // A file that could not be parsed when read is written anew; only a file that cannot be written fails.
    return settings_->status() != QSettings::AccessError;
}

} // namespace vestrel::app
