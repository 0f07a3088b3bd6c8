// SPDX-License-Identifier: GPL-3.0-or-later
// SettingsDialog.h - the window's settings that have no control of their own
// in the main window, and the dialog that shows them.
//
// The dialog is built from one list of rows (kRows in SettingsDialog.cpp): a
// key of the settings table, its caption and the kind of control. A new
// setting is one more row there, and the window reads its value with
// TFormMain::Setting(key).
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "MainFormText.h"
#include "WindowSettings.h"

class IniFile;
class QDialogButtonBox;

namespace settingsrows {

enum class Kind {
  kCheck,   // a check box: 0 or 1
  kNumber,  // a spin box over the key's range
  kChoice,  // a list: the key's lowest value is the first choice
};

struct Row {
  const windowsettings::IntegerKey* key;
  text::UiText caption;
  Kind kind;
  // kChoice: the choices' texts, in the "text" translation context, in the
  // order of their values; kNumber: choices[0], when set, is shown for the
  // lowest value (such as "no limit" for 0).
  std::array<const char*, 6> choices{};
  // Written on every save, as the window has always written it; any other
  // key is written only once the dialog changes it, so that where the file
  // says nothing the default holds, and a line the user wrote stays.
  bool alwaysWritten = false;
};

const std::vector<Row>& Rows();

// A key's default as the window runs: the table's, or for MaxRunning the
// number of cores.
int32_t RunningDefault(const windowsettings::IntegerKey& key);

}  // namespace settingsrows

// The values of the dialog's rows, read from and written to config.ini.
class DialogSettings {
 public:
  void Load(const IniFile& ini);
  void Save(IniFile& ini) const;
  int32_t Get(const windowsettings::IntegerKey& key) const;
  // Changes a value; a value that is not the current one is then written
  // to config.ini. A value out of the key's range is ignored.
  void Set(const windowsettings::IntegerKey& key, int32_t value);

 private:
  struct Value {
    int32_t value;
    bool changed;  // set in the dialog to another value: written
  };
  std::map<std::string, Value> values_;
};

// The dialog itself: one control a row, named after its key; OK hands back
// the values shown.
class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  SettingsDialog(const DialogSettings& current, QWidget* parent);
  // The values the controls show now.
  std::map<std::string, int32_t> Shown() const;
  QDialogButtonBox* Buttons() const { return buttons_; }

 private:
  std::vector<std::pair<const settingsrows::Row*, QWidget*>> controls_;
  QDialogButtonBox* buttons_ = nullptr;
};
