// SPDX-License-Identifier: GPL-3.0-or-later
// MainFormText.h - the window's own texts (captions, hints, messages) and the
// conversion of control texts to and from the locale's codeset, in which
// paths and settings are kept.
#pragma once

#include <QCoreApplication>
#include <QRegularExpression>
#include <QString>
#include <string>
#include <utility>

#include "TextEncoding.h"
#include "VideoFiles.h"

namespace text {

// One of the window's texts: written in Chinese, which is also the interface's
// default, and shown in the interface's language (a translation installed on
// the application) wherever it becomes a QString.
class UiText {
 public:
  constexpr explicit UiText(const char* source) : source_(source) {}
  operator QString() const { return QCoreApplication::translate("text", source_); }
  template <typename... Args>
  QString arg(Args&&... args) const {
    return QString(*this).arg(std::forward<Args>(args)...);
  }
  const char* Source() const { return source_; }

 private:
  const char* source_;
};

// A caption as a screen reader should say it: without its mnemonic, "(&S)"
// or "&", and without the colon that leads to its control.
inline QString Spoken(QString caption) {
  static const QRegularExpression mnemonic(QStringLiteral("\\(&.\\)"));
  caption.remove(mnemonic).remove('&');
  while (caption.endsWith(QChar(0xFF1A)) || caption.endsWith(':') || caption.endsWith(' '))
    caption.chop(1);
  return caption;
}

inline constexpr UiText kGroupTask{QT_TRANSLATE_NOOP("text", "任务")};
inline constexpr UiText kLabelSources{QT_TRANSLATE_NOOP("text", "源视频文件：")};
inline constexpr UiText kHintButton3{QT_TRANSLATE_NOOP("text", "选择源视频文件，可以多选")};
inline constexpr UiText kLabelDestDir{QT_TRANSLATE_NOOP("text", "转换后视频的存放目录：")};
inline constexpr UiText kHintButton4{QT_TRANSLATE_NOOP("text", "选择转换后的视频存放的目录")};
inline constexpr UiText kLabelFormat{QT_TRANSLATE_NOOP("text", "视频格式：")};
inline constexpr UiText kFormat3gp{QT_TRANSLATE_NOOP("text", "通用3GP格式")};
inline constexpr UiText kFormatMp4{QT_TRANSLATE_NOOP("text", "通用MP4格式")};
inline constexpr UiText kFormatHdMp4{QT_TRANSLATE_NOOP("text", "高清MP4格式")};
inline constexpr UiText kHint3gp{
    QT_TRANSLATE_NOOP("text", "通用3GP：流畅，兼容性好，适用所有支持3GP格式的手机")};
inline constexpr UiText kHintMp4{
    QT_TRANSLATE_NOOP("text", "通用MP4：清晰画质，适用大多数手机及数码设备")};
inline constexpr UiText kHintHdMp4{
    QT_TRANSLATE_NOOP("text", "高清MP4：高清晰画质，适用iPhone、iPad、安卓等高端智能手机")};
inline constexpr UiText kLabelSize{QT_TRANSLATE_NOOP("text", "分辨率：")};
inline constexpr UiText kHintVR{QT_TRANSLATE_NOOP("text", "3GP格式只支持列表中的分辨率")};
inline constexpr UiText kHintVR2{QT_TRANSLATE_NOOP("text", "自定义分辨率请按“176x144”的格式输入")};
inline constexpr UiText kLabelBitRate{QT_TRANSLATE_NOOP("text", "比特率：")};
inline constexpr UiText kLabelTasks{QT_TRANSLATE_NOOP("text", "任务列表：")};
inline constexpr UiText kAddTask{QT_TRANSLATE_NOOP("text", "添加到任务列表")};
inline constexpr UiText kHintAddTask{
    QT_TRANSLATE_NOOP("text", "添加到任务列表，点击“开始”进行转换处理")};
inline constexpr UiText kHintTaskList{QT_TRANSLATE_NOOP("text", "Ctrl/Shift/鼠标拖动多选")};
inline constexpr UiText kStart{QT_TRANSLATE_NOOP("text", "开始")};
inline constexpr UiText kPause{QT_TRANSLATE_NOOP("text", "暂停")};
inline constexpr UiText kBrowse{QT_TRANSLATE_NOOP("text", "浏览")};
inline constexpr UiText kDelete{QT_TRANSLATE_NOOP("text", "删除")};
inline constexpr UiText kTrim{QT_TRANSLATE_NOOP("text", "裁剪…")};
inline constexpr UiText kTrimmed{QT_TRANSLATE_NOOP("text", "已设定转换片段：%1")};
inline constexpr UiText kTrimToTheEnd{QT_TRANSLATE_NOOP("text", "片尾")};
inline constexpr UiText kTrimCleared{QT_TRANSLATE_NOOP("text", "已改为转换整段")};
inline constexpr UiText kHintStart{
    QT_TRANSLATE_NOOP("text", "进行转换处理，等进度条100%时，点浏览即可查看转换后的文件")};
inline constexpr UiText kHintPause{QT_TRANSLATE_NOOP("text", "暂停转换处理，点“开始”可恢复处理")};
inline constexpr UiText kHintBrowse{QT_TRANSLATE_NOOP("text", "浏览转换后的视频文件")};
inline constexpr UiText kHintDelete{QT_TRANSLATE_NOOP("text", "删除选中的任务")};
// A button's hint and its shortcut.
inline constexpr UiText kHintWithKey{QT_TRANSLATE_NOOP("text", "%1（%2）")};
inline constexpr UiText kReady{QT_TRANSLATE_NOOP("text", "准备就绪")};
inline constexpr UiText kPickFolderTitle{QT_TRANSLATE_NOOP("text", "请选择目录: ")};
inline constexpr UiText kVideoFilterName{QT_TRANSLATE_NOOP("text", "所有视频文件")};
inline constexpr UiText kAllFiles{QT_TRANSLATE_NOOP("text", "所有文件")};
// The filter's patterns come from the program's one list of video extensions.
inline const QString kVideoPatterns = QString::fromStdString(VideoFilePatterns());

// Adding tasks.
inline constexpr UiText kNoSources{QT_TRANSLATE_NOOP("text", "源文件为空，请先选择源文件！")};
inline constexpr UiText kSourceMissing{QT_TRANSLATE_NOOP("text", "源文件不存在，请重新选择！")};
inline constexpr UiText kNoneSupported{
    QT_TRANSLATE_NOOP("text", "源文件格式不支持，请到官方网站提交该问题！")};
inline constexpr UiText kNoDestDir{QT_TRANSLATE_NOOP("text", "转换后的目录不能为空！")};
inline constexpr UiText kDestDirMissing{
    QT_TRANSLATE_NOOP("text", "转换后的目录不存在，请重新选择！")};
inline constexpr UiText kNoFormat{QT_TRANSLATE_NOOP("text", "请选择视频格式！")};
inline constexpr UiText kBadSize{QT_TRANSLATE_NOOP("text", "分辨率设置不正确！")};
inline constexpr UiText kBadBitRate{QT_TRANSLATE_NOOP("text", "比特率设置不正确！")};
inline constexpr UiText kSomeUnsupported{
    QT_TRANSLATE_NOOP("text", "部分源文件格式不支持，不支持的将被忽略！")};
inline constexpr UiText kPathsTooLong{
    QT_TRANSLATE_NOOP("text", "部分文件路径过长，未添加到任务列表！")};
inline constexpr UiText kAdded{QT_TRANSLATE_NOOP("text", "添加任务成功！")};
// What follows a check's message: the files it is about, or what is allowed.
inline constexpr UiText kNames{QT_TRANSLATE_NOOP("text", "（%1）")};
inline constexpr UiText kNamesAndMore{QT_TRANSLATE_NOOP("text", "（%1 等 %2 个）")};
inline constexpr UiText kNameSeparator{QT_TRANSLATE_NOOP("text", "、")};
inline constexpr UiText kEmptyLine{QT_TRANSLATE_NOOP("text", "第 %1 行为空")};
inline constexpr UiText kDestDirNotWritable{
    QT_TRANSLATE_NOOP("text", "转换后的目录无法写入，请重新选择！")};
inline constexpr UiText kSizes3gp{QT_TRANSLATE_NOOP("text", "（3GP 只支持 %1）")};
inline constexpr UiText kSizesMp4{
    QT_TRANSLATE_NOOP("text", "（请按“宽x高”输入，宽、高至少为 2，最大 %1，横竖均可）")};
inline constexpr UiText kBitRatesAllowed{QT_TRANSLATE_NOOP("text", "（允许 1–%1 Kbps）")};
inline constexpr UiText kSomeAlreadyListed{
    QT_TRANSLATE_NOOP("text", "%1 个源文件已在任务列表中（设置相同），未重复添加")};
inline constexpr UiText kAllAlreadyListed{
    QT_TRANSLATE_NOOP("text", "所选的 %1 个源文件已在任务列表中（设置相同），未重复添加")};
inline constexpr UiText kAdding{QT_TRANSLATE_NOOP("text", "正在添加任务（%1/%2）…")};

// Task commands.
inline constexpr UiText kDone{QT_TRANSLATE_NOOP("text", "操作已完成")};
// The end of a batch, and its course in the status bar's right end.
inline constexpr UiText kBatchEnded{
    QT_TRANSLATE_NOOP("text", "转换结束：已转换 %1 个文件，失败 %2 个")};
inline constexpr UiText kBatchProgress{QT_TRANSLATE_NOOP("text", "总进度 %1%")};
inline constexpr UiText kBatchProgressLeft{QT_TRANSLATE_NOOP("text", "总进度 %1%，剩余 %2")};
inline constexpr UiText kSelectFirst{QT_TRANSLATE_NOOP("text", "请先选择一个任务！")};
inline constexpr UiText kRestartCaption{QT_TRANSLATE_NOOP("text", "确认是否重新开始？")};
inline constexpr UiText kRestartText{
    QT_TRANSLATE_NOOP("text",
                      "该任务已完成，点击“浏览”即可查看转换后的文件。\n需要重新开始转换吗？\n"
                      "点击“是”重新开始转换，点击“否”取消...")};

// Work that would be thrown away.
inline constexpr UiText kCloseCaption{QT_TRANSLATE_NOOP("text", "确认关闭")};
inline constexpr UiText kCloseRunning{QT_TRANSLATE_NOOP(
    "text", "还有 %1 个任务正在转换，关闭窗口将停止转换。\n确定要关闭吗？")};
inline constexpr UiText kCloseRunningKept{
    QT_TRANSLATE_NOOP("text",
                      "还有 %1 个任务正在转换，关闭窗口将停止转换；未完成的任务会保留，"
                      "下次启动时可以恢复。\n确定要关闭吗？")};
inline constexpr UiText kDeleteCaption{QT_TRANSLATE_NOOP("text", "确认删除")};
inline constexpr UiText kDeleteRunning{QT_TRANSLATE_NOOP(
    "text", "选中的任务中有 %1 个正在转换，删除将停止转换，已转换的部分不会保留。\n确定要删除吗？")};

// The desktop.
inline constexpr UiText kNoFileManager{
    QT_TRANSLATE_NOOP("text", "找不到文件管理器，无法显示转换后的文件：%1")};
inline constexpr UiText kNoBrowser{QT_TRANSLATE_NOOP("text", "找不到网页浏览器，无法打开：%1")};

// The queue of unfinished tasks.
inline constexpr UiText kRestoreCaption{QT_TRANSLATE_NOOP("text", "恢复任务")};
inline constexpr UiText kRestoreText{
    QT_TRANSLATE_NOOP("text", "上次有 %1 个任务未完成，是否恢复到任务列表？")};
inline constexpr UiText kRestored{QT_TRANSLATE_NOOP("text", "已恢复 %1 个任务")};
inline constexpr UiText kRestoredSomeMissing{
    QT_TRANSLATE_NOOP("text", "已恢复 %1 个任务，%2 个源文件已不存在，未恢复")};
inline constexpr UiText kQueueSetAside{
    QT_TRANSLATE_NOOP("text", "任务队列文件已损坏，已移到 queue.json.bad")};
inline constexpr UiText kQueueSetAsideAs{
    QT_TRANSLATE_NOOP("text", "任务队列文件已损坏，已移到 %1")};
inline constexpr UiText kQueueCapped{
    QT_TRANSLATE_NOOP("text", "任务过多，任务队列只保存了前 %1 个任务")};
inline constexpr UiText kQueueElsewhere{
    QT_TRANSLATE_NOOP("text", "另一个窗口正在保存任务队列，本窗口的任务不会保存")};

// Start-up check.
inline constexpr UiText kUpdateCaption{QT_TRANSLATE_NOOP("text", "更新提示")};
inline constexpr UiText kUpdateText{
    QT_TRANSLATE_NOOP("text", "检测到有新版本更新，是否进行升级处理？")};

// Message box buttons, as the Chinese system labels them.
inline constexpr UiText kYes{QT_TRANSLATE_NOOP("text", "是(&Y)")};
inline constexpr UiText kNo{QT_TRANSLATE_NOOP("text", "否(&N)")};
inline constexpr UiText kOk{QT_TRANSLATE_NOOP("text", "确定")};

}  // namespace text

// Control texts are Unicode; paths and settings are bytes in the locale's
// codeset, as the engine and the settings file take them.
inline std::string ToAnsi(const QString& s) { return Utf8ToAnsi(s.toStdString()); }
inline QString FromAnsi(const std::string& s) { return QString::fromStdString(AnsiToUtf8(s)); }
