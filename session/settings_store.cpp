#include "session/settings_store.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>
#include <utility>
#include <vector>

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

// A UTF-8 byte-order mark, which some editors put at the start of every file they save.
const QByteArray kByteOrderMark("\xEF\xBB\xBF");

bool StartsWithByteOrderMark(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) && file.read(kByteOrderMark.size()) == kByteOrderMark;
}

LoadedSettings Parse(const QString& name, const std::string& path) {
  LoadedSettings loaded;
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

// Qt takes the mark for part of a section's name and calls the file damaged; the same file
// without it is read instead. Settings files are a few hundred bytes.
LoadedSettings ParseWithoutByteOrderMark(const QString& name, const std::string& path) {
  QFile original(name);
  QTemporaryFile copy;
  if (!original.open(QIODevice::ReadOnly) || !copy.open()) {
    return {{}, path + ": cannot be read; the kept settings are ignored"};
  }
  copy.write(original.readAll().mid(kByteOrderMark.size()));
  copy.close();
  return Parse(copy.fileName(), path);
}

}  // namespace

std::string UserSettingsPath() {
  // Where QSettings keeps a user's INI file, which follows $XDG_CONFIG_HOME.
  const QSettings user(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("kelvane"),
                       QStringLiteral("kelvane"));
  return user.fileName().toStdString();
}

LoadedSettings LoadSettings(const std::string& path) {
  const QString name = QString::fromStdString(path);
  if (!QFileInfo::exists(name)) return {};
  if (StartsWithByteOrderMark(name)) return ParseWithoutByteOrderMark(name, path);
  return Parse(name, path);
}

std::optional<std::string> SaveSettings(const std::string& path, const KeptSettings& kept) {
  const QString name = QString::fromStdString(path);
  // Qt keeps the status of a file it could not parse through a write, good or failed; a file
  // that is replaced whole need not be parsed, so it is emptied first.
  if (QFileInfo::exists(name) && (StartsWithByteOrderMark(name) || LoadSettings(path).problem)) {
    QFile damaged(name);
    if (!damaged.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      return path + ": the settings could not be saved";
    }
  }
  QSettings file(name, QSettings::IniFormat);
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

std::optional<std::string> SaveChangedSettings(const std::string& path, const KeptSettings& before,
                                               const KeptSettings& now) {
  const QString name = QString::fromStdString(path);
  const LoadedSettings disk = LoadSettings(path);
  KeptSettings merged = disk.kept;
  std::vector<std::pair<QString, QString>> changed;
  for (Setting setting : kAllSettings) {
    const std::string text = SettingText(setting, now.settings);
    if (text == SettingText(setting, before.settings)) continue;
    ReadSetting(setting, text, &merged.settings);
    changed.emplace_back(SettingKey(setting), QString::fromStdString(text));
  }
  if (now.graph != before.graph) {
    merged.graph = now.graph;
    changed.emplace_back(kGraphKey, now.graph ? QStringLiteral("true") : QStringLiteral("false"));
  }
  if (now.audioInput != before.audioInput) {
    merged.audioInput = now.audioInput;
    changed.emplace_back(kAudioInputKey, QString::fromStdString(now.audioInput));
  }
  if (now.midiOutput != before.midiOutput) {
    merged.midiOutput = now.midiOutput;
    changed.emplace_back(kMidiOutputKey, QString::fromStdString(now.midiOutput));
  }
  // A damaged file is replaced, even by an Ok that changed nothing; another window's analysis
  // with this one's polyphony may be no set the program reads.
  if (disk.problem || (!changed.empty() && CheckSettings(merged.settings))) {
    return SaveSettings(path, now);
  }
  if (changed.empty()) return std::nullopt;
  if (!QFileInfo::exists(name) || StartsWithByteOrderMark(name)) {
    return SaveSettings(path, merged);
  }
  QSettings file(name, QSettings::IniFormat);
  for (const auto& [key, value] : changed) file.setValue(key, value);
  file.sync();
  if (file.status() != QSettings::NoError) {
    return path + ": the settings could not be saved";
  }
  return std::nullopt;
}

}  // namespace kelvane
