/*
 * Thin helpers shared by the windows: conversion between QString and the wide tstring, settings
 * kept through the profile functions in section kSettingsSection of GetSettingsPath(), text files
 * written into the Logs folder of the home folder, parsing of typed hex, and message boxes.
 * Message boxes go through a hook held in a function-local static. When the hook is set it answers
 * instead of a real box. Both log writers make the folder first and report a short write as
 * failure.
 */
#include "app/AppUtil.h"

#include <QDir>
#include <QFile>
#include <QWidget>

#include "codec/CBaseDataType.h"
#include "platform/Home.h"
#include "platform/Profile.h"
#include "platform/Text.h"

namespace App {

namespace {

MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

}  // namespace

bool ReadTypedHex(QString& text, bstring& out) {
    // CR LF is replaced before a lone LF, so a Windows line end becomes one space rather than two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text = text.trimmed();
    // For example "6823E2" becomes "68 23 E2". An odd length leaves a one-character last group:
    // "123" becomes "12 3".
    if (!text.contains(QLatin1Char(' '))) {
        QString spaced;
        // One space per two characters, plus one for the trailing space that trimmed() removes.
        spaced.reserve(text.size() + text.size() / 2 + 1);
        for (int i = 0; i < text.size(); i += 2) spaced += text.mid(i, 2) + QLatin1Char(' ');
        text = spaced.trimmed();
    }
    // Bytes in the order typed.
    CCommDataType codec;
    codec.SetEndian(0);
    codec.SetString(ToTString(text));
    // An invalid parse yields no bytes even if the codec holds some, so both invalid and empty
    // input return false.
    out = codec.IsValid() ? codec.GetData() : bstring();
    return !out.empty();
}

QString FromTString(const tstring& text) {
    // tstring is a wide string here, so conversion goes through std::wstring both ways.
    return QString::fromStdWString(text);
}

tstring ToTString(const QString& text) {
    return text.toStdWString();
}

QString GetAppDirectory() {
    return FromTString(GetHomeFolder());
}

int ReadSettingInt(const QString& key, int def) {
    return ProfileGetInt(kSettingsSection, ToTString(key), def, GetSettingsPath());
}

QString ReadSettingString(const QString& key, const QString& def) {
    QString text = FromTString(ProfileGetString(kSettingsSection, ToTString(key), ToTString(def), GetSettingsPath()));
    // The settings reader of the original program took at most 4096 characters.
    if (text.size() > 4096) text.truncate(4096);
    return text;
}

bool WriteSettingInt(const QString& key, int value) {
    return ProfileWriteInt(kSettingsSection, ToTString(key), value, GetSettingsPath());
}

bool WriteSettingString(const QString& key, const QString& text) {
    return ProfileWriteString(kSettingsSection, ToTString(key), ToTString(text), GetSettingsPath());
}

bool WriteLogText(const QString& text, const QString& fileName, bool append) {
    // GetHomeFolder ends in '/', so appending the folder name needs no separator.
    const QString folder = GetAppDirectory() + QStringLiteral("Logs");
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) return false;
    QFile file(folder + QLatin1Char('/') + fileName);
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate);
    if (!file.open(mode)) return false;
    const QByteArray bytes = text.toUtf8() + QByteArrayLiteral("\r\n");
    // A short write answers false but leaves the bytes that were written in the file.
    return file.write(bytes) == bytes.size();
}

QString WriteParserPage(const QString& fragment) {
    const QString folder = GetAppDirectory() + QStringLiteral("Logs");
    if (!QDir().mkpath(folder)) return QString();
    const QString path = folder + QStringLiteral("/ParserTemp.html");
    // A failed remove is not checked. The Truncate open below still empties the file.
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
    // The page of the original program carried no character set; this one is UTF-8 and says so.
    const QString page = QStringLiteral(
                             "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                             "<title></title></head><body style='border-style:none' overflow='auto' scroll='yes' "
                             "topmargin='0' leftmargin='0'>%1</body></html>")
                             .arg(fragment);
    const QByteArray bytes = page.toUtf8() + QByteArrayLiteral("\r\n");
    // On a short write no path is returned, although a partial page may remain on disk.
    if (file.write(bytes) != bytes.size()) return QString();
    return path;
}

QMessageBox::StandardButton MessageBox(QWidget* parent, const QString& text, const QString& title,
                                       QMessageBox::StandardButtons buttons, QMessageBox::Icon icon) {
    const SMessageBoxCall call{text, title, buttons, icon};
    // With a hook set, no box is built and the hook's button is returned as is.
    if (Hook()) return Hook()(call);
    // An empty title falls back to "Vardeko".
    QMessageBox box(icon, title.isEmpty() ? QStringLiteral("Vardeko") : title, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void SetMessageBoxHook(MessageBoxHook hook) {
    Hook() = std::move(hook);
}

}  // namespace App
