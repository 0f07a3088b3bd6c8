// SPDX-License-Identifier: GPL-3.0-or-later
// SettingsDialog.cpp - the settings rows, their values in config.ini and the
// dialog built from the rows.
#include "SettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "IniFile.h"

namespace settingsrows {

namespace ws = windowsettings;

namespace {

// Turns one table of rows into both the stored settings and the dialog's controls. Load fills
// values_ from the ini file, the dialog's constructor reads them through Get, and Shown gathers
// what the controls hold into a map by key name; the dialog itself changes neither the
// DialogSettings nor the file. A new value reaches the file through Set, which marks a real
// change, and then Save. Load has to come before Set, because it empties the map and the marks
// with it.
inline constexpr text::UiText kKeepAspectCaption{
    QT_TRANSLATE_NOOP("text", "保持画面比例（不足处填黑边）(&K)")};
inline constexpr text::UiText kTurnSizeCaption{
    QT_TRANSLATE_NOOP("text", "竖拍的画面用竖向尺寸（如 640x360 改为 360x640）(&T)")};
inline constexpr text::UiText kBurnSubtitlesCaption{
    QT_TRANSLATE_NOOP("text", "把字幕烧录进画面（源文件旁的字幕文件或其中的文字字幕）(&S)")};
inline constexpr text::UiText kMaxRunningCaption{
    QT_TRANSLATE_NOOP("text", "同时转换的任务数(&M)：")};

}  // namespace

// The table is built on the first call and lives until the program ends, so the dialog can keep
// pointers to its rows in controls_.
const std::vector<Row>& Rows() {
  // One row a setting, in the order the dialog shows them.
  static const std::vector<Row> rows{
      {&ws::kKeepAspect, kKeepAspectCaption, Kind::kCheck, {}, true},
      {&ws::kTurnSize, kTurnSizeCaption, Kind::kCheck},
      {&ws::kMaxRunning, kMaxRunningCaption, Kind::kNumber, {QT_TRANSLATE_NOOP("text", "不限")}},
      {&ws::kBurnSubtitles, kBurnSubtitlesCaption, Kind::kCheck},
  };
  return rows;
}

// The fallback kMaxRunningCores is a marker, not a value to use. hardware_concurrency may return 0
// when the count is unknown, and the result is then 1.
int32_t RunningDefault(const ws::IntegerKey& key) {
  if (key.fallback == ws::kMaxRunningCores)
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  return key.fallback;
}

}  // namespace settingsrows

namespace {

bool InRange(const windowsettings::IntegerKey& key, int32_t value) {
  return value >= key.lowest && value <= key.highest;
}

}  // namespace

void DialogSettings::Load(const IniFile& ini) {
  values_.clear();
  // A key that is absent, or whose value is out of range, takes the default;
  // the file's line stays as the user wrote it until the dialog changes it.
  for (const settingsrows::Row& row : settingsrows::Rows())
    values_[row.key->name] = {
        windowsettings::Read(ini, *row.key, settingsrows::RunningDefault(*row.key)), false};
}

void DialogSettings::Save(IniFile& ini) const {
  for (const settingsrows::Row& row : settingsrows::Rows()) {
    const auto it = values_.find(row.key->name);
    // A key without an entry is skipped even if its row is alwaysWritten, so saving before any
    // Load or Set writes nothing.
    if (it == values_.end()) continue;
    if (row.alwaysWritten || it->second.changed)
      windowsettings::Write(ini, *row.key, it->second.value);
  }
}

int32_t DialogSettings::Get(const windowsettings::IntegerKey& key) const {
  const auto it = values_.find(key.name);
  return it == values_.end() ? settingsrows::RunningDefault(key) : it->second.value;
}

void DialogSettings::Set(const windowsettings::IntegerKey& key, int32_t value) {
  if (!InRange(key, value)) return;
  // A key not loaded yet starts from its default, so the comparison below has a value to compare
  // with. If that default is 4, setting 4 leaves it unmarked and setting 2 stores {2, true}; going
  // back to 4 keeps the mark, and Save still writes it.
  Value& held = values_.try_emplace(key.name, Value{settingsrows::RunningDefault(key), false})
                    .first->second;
  if (held.value != value) held = {value, true};
}

SettingsDialog::SettingsDialog(const DialogSettings& current, QWidget* parent) : QDialog(parent) {
  setObjectName("SettingsDialog");
  setWindowTitle(QCoreApplication::translate("text", "设置"));
  auto* form = new QFormLayout;
  for (const settingsrows::Row& row : settingsrows::Rows()) {
    const windowsettings::IntegerKey& key = *row.key;
    const int32_t value = current.Get(key);
    const QString caption = row.caption;
    QWidget* control = nullptr;
    switch (row.kind) {
      case settingsrows::Kind::kCheck: {
        auto* box = new QCheckBox(caption, this);
        box->setChecked(value != 0);
        form->addRow(box);
        control = box;
        break;
      }
      case settingsrows::Kind::kNumber: {
        auto* spin = new QSpinBox(this);
        // The range comes before the value: a new spin box holds 0 to 99 and would cut a larger
        // value down to 99.
        spin->setRange(key.lowest, key.highest);
        if (row.choices[0])
          spin->setSpecialValueText(QCoreApplication::translate("text", row.choices[0]));
        spin->setValue(value);
        form->addRow(caption, spin);
        control = spin;
        break;
      }
      case settingsrows::Kind::kChoice: {
        auto* list = new QComboBox(this);
        // Null slots add no item, so the texts must stand without gaps: a null between two of them
        // would shift the later choices against their values.
        for (const char* choice : row.choices)
          if (choice) list->addItem(QCoreApplication::translate("text", choice));
        // The index is the distance from the lowest value: with lowest 1, value 3 selects index 2.
        // The inner max keeps the upper bound at 0 for an empty list, as std::clamp needs bounds
        // in order.
        list->setCurrentIndex(std::clamp(value - key.lowest, 0, std::max(0, list->count() - 1)));
        form->addRow(caption, list);
        control = list;
        break;
      }
    }
    // Each kind has to set control above, since it is dereferenced here without a check.
    control->setObjectName(key.name);
    control->setAccessibleName(text::Spoken(caption));
    controls_.emplace_back(&row, control);
  }
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons_->button(QDialogButtonBox::Ok)->setText(text::kOk);
  buttons_->button(QDialogButtonBox::Cancel)->setText(QCoreApplication::translate("text", "取消"));
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons_);
}

// The casts rely on the constructor having made the control class that belongs to each row's kind;
// a new kind needs a case in both places.
std::map<std::string, int32_t> SettingsDialog::Shown() const {
  std::map<std::string, int32_t> shown;
  for (const auto& [row, control] : controls_) {
    int32_t value = 0;
    switch (row->kind) {
      case settingsrows::Kind::kCheck:
        value = static_cast<QCheckBox*>(control)->isChecked() ? 1 : 0;
        break;
      case settingsrows::Kind::kNumber:
        value = static_cast<QSpinBox*>(control)->value();
        break;
      case settingsrows::Kind::kChoice:
        // Reverses the constructor's index: with lowest 1, index 2 gives 3 again.
        value = row->key->lowest + static_cast<QComboBox*>(control)->currentIndex();
        break;
    }
    shown[row->key->name] = value;
  }
  return shown;
}
