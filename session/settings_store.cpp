#include "session/settings_store.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace kelvane {

namespace {

const char* const kGraphKey = "window/graphics";
const char* const kAudioInputKey = "devices/audio-input";
const char* const kMidiOutputKey = "devices/midi-output";

QString SettingKey(Setting setting) {
  return QStringLiteral("settings/") + QString::fromLatin1(SettingName(setting));
}

// QSettings splits an unquoted value at its commas; the text is what the file says.
std::string ValueText(const QVariant& value) {
  if (value.typeId() == QMetaType::QStringList) {
    return value.toStringList().join(QStringLiteral(", ")).toStdString();
  }
  return value.toString().toStdString();
}

std::optional<std::string> ReadKept(QSettings& file, KeptSettings* kept) {
  for (Setting setting : kAllSettings) {
    const QString key = SettingKey(setting);
    if (!file.contains(key)) continue;
    if (auto refusal = ReadSetting(setting, ValueText(file.value(key)), &kept->settings)) {
      return key.toStdString() + ": " + *refusal;
    }
  }
  if (auto refusal = CheckSettings(kept->settings)) return refusal;
  if (file.contains(kGraphKey)) {
    const std::string text = ValueText(file.value(kGraphKey));
    if (text != "true" && text != "false") {
      return std::string(kGraphKey) + ": must be true or false, not '" + text + "'";
    }
    kept->graph = text == "true";
  }
  kept->audioInput = ValueText(file.value(kAudioInputKey));
  kept->midiOutput = ValueText(file.value(kMidiOutputKey));
  return std::nullopt;
}

}  // namespace

std::string UserSettingsPath() {
  // Where QSettings keeps a user's INI file, which follows $XDG_CONFIG_HOME.
  const QSettings user(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("kelvane"),
                       QStringLiteral("kelvane"));
  return user.fileName().toStdString();
}

LoadedSettings LoadSettings(const std::string& path) {
  LoadedSettings loaded;
  const QString name = QString::fromStdString(path);
  if (!QFileInfo::exists(name)) return loaded;
  QSettings file(name, QSettings::IniFormat);
  // The file is parsed at the first look inside; its status is known only after.
  const QStringList keys = file.allKeys();
  std::optional<std::string> problem;
  if (file.status() == QSettings::AccessError) {
    problem = "cannot be read";
  } else if (file.status() == QSettings::FormatError) {
    problem = "is not a settings file";
  } else {
    KeptSettings kept;
    problem = ReadKept(file, &kept);
    if (!problem) loaded.kept = kept;
  }
  if (problem) loaded.problem = path + ": " + *problem + "; the kept settings are ignored";
  return loaded;
}

std::optional<std::string> SaveSettings(const std::string& path, const KeptSettings& kept) {
  QSettings file(QString::fromStdString(path), QSettings::IniFormat);
  file.clear();
  for (Setting setting : kAllSettings) {
    file.setValue(SettingKey(setting), QString::fromStdString(SettingText(setting, kept.settings)));
  }
  file.setValue(kGraphKey, kept.graph ? QStringLiteral("true") : QStringLiteral("false"));
  file.setValue(kAudioInputKey, QString::fromStdString(kept.audioInput));
  file.setValue(kMidiOutputKey, QString::fromStdString(kept.midiOutput));
  file.sync();
  if (file.status() != QSettings::NoError) {
    return path + ": the settings could not be saved";
  }
  return std::nullopt;
}

}  // namespace kelvane
