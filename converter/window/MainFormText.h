// MainFormText.h - the window's own texts (captions, hints, messages) and the
// conversion of control texts to and from the locale's codeset, in which
// paths and settings are kept.
#pragma once

#include <QString>
#include <string>

#include "TextEncoding.h"
#include "VideoFiles.h"

namespace text {

inline const QString kGroupTask = QStringLiteral("任务");
inline const QString kLabelSources = QStringLiteral("源视频文件：");
inline const QString kHintButton3 = QStringLiteral("选择源视频文件，可以多选");
inline const QString kLabelDestDir = QStringLiteral("转换后视频的存放目录：");
inline const QString kHintButton4 = QStringLiteral("选择转换后的视频存放的目录");
inline const QString kLabelFormat = QStringLiteral("视频格式：");
inline const QString kFormat3gp = QStringLiteral("通用3GP格式");
inline const QString kFormatMp4 = QStringLiteral("通用MP4格式");
inline const QString kFormatHdMp4 = QStringLiteral("高清MP4格式");
inline const QString kHint3gp =
    QStringLiteral("通用3GP：流畅，兼容性好，适用所有支持3GP格式的手机");
inline const QString kHintMp4 = QStringLiteral("通用MP4：清晰画质，适用大多数手机及数码设备");
inline const QString kHintHdMp4 =
    QStringLiteral("高清MP4：高清晰画质，适用iPhone、iPad、安卓等高端智能手机");
inline const QString kLabelSize = QStringLiteral("分辨率：");
inline const QString kHintVR = QStringLiteral("3GP格式只支持列表中的分辨率");
inline const QString kHintVR2 = QStringLiteral("自定义分辨率请按“176x144”的格式输入");
inline const QString kLabelBitRate = QStringLiteral("比特率：");
inline const QString kLabelTasks = QStringLiteral("任务列表：");
inline const QString kAddTask = QStringLiteral("添加到任务列表");
inline const QString kHintAddTask = QStringLiteral("添加到任务列表，点击“开始”进行转换处理");
inline const QString kHintTaskList = QStringLiteral("Ctrl/Shift/鼠标拖动多选");
inline const QString kStart = QStringLiteral("开始");
inline const QString kPause = QStringLiteral("暂停");
inline const QString kBrowse = QStringLiteral("浏览");
inline const QString kDelete = QStringLiteral("删除");
inline const QString kHintStart =
    QStringLiteral("进行转换处理，等进度条100%时，点浏览即可查看转换后的文件");
inline const QString kHintPause = QStringLiteral("暂停转换处理，点“开始”可恢复处理");
inline const QString kHintBrowse = QStringLiteral("浏览转换后的视频文件");
inline const QString kHintDelete = QStringLiteral("删除选中的任务");
inline const QString kReady = QStringLiteral("准备就绪");
inline const QString kPickFolderTitle = QStringLiteral("请选择目录: ");
inline const QString kVideoPatterns = QString::fromStdString(VideoFilePatterns());
inline const QString kVideoFilter = QStringLiteral("所有视频文件(") + kVideoPatterns + ")";

// Adding tasks.
inline const QString kNoSources = QStringLiteral("源文件为空，请先选择源文件！");
inline const QString kSourceMissing = QStringLiteral("源文件不存在，请重新选择！");
inline const QString kNoneSupported = QStringLiteral("源文件格式不支持，请到官方网站提交该问题！");
inline const QString kNoDestDir = QStringLiteral("转换后的目录不能为空！");
inline const QString kDestDirMissing = QStringLiteral("转换后的目录不存在，请重新选择！");
inline const QString kNoFormat = QStringLiteral("请选择视频格式！");
inline const QString kBadSize = QStringLiteral("分辨率设置不正确！");
inline const QString kBadBitRate = QStringLiteral("比特率设置不正确！");
inline const QString kSomeUnsupported = QStringLiteral("部分源文件格式不支持，不支持的将被忽略！");
inline const QString kPathsTooLong = QStringLiteral("部分文件路径过长，未添加到任务列表！");
inline const QString kAdded = QStringLiteral("添加任务成功！");

// Task commands.
inline const QString kDone = QStringLiteral("操作已完成");
inline const QString kSelectFirst = QStringLiteral("请先选择一个任务！");
inline const QString kRestartCaption = QStringLiteral("确认是否重新开始？");
inline const QString kRestartText = QStringLiteral(
    "该任务已完成，点击“浏览”即可查看转换后的文件。\n需要重新开始转换吗？\n"
    "点击“是”重新开始转换，点击“否”取消...");

// Start-up check.
inline const QString kUpdateCaption = QStringLiteral("更新提示");
inline const QString kUpdateText = QStringLiteral("检测到有新版本更新，是否进行升级处理？");

// Message box buttons, as the Chinese system labels them.
inline const QString kYes = QStringLiteral("是(&Y)");
inline const QString kNo = QStringLiteral("否(&N)");
inline const QString kOk = QStringLiteral("确定");

}  // namespace text

// Control texts are Unicode; paths and settings are bytes in the locale's
// codeset, as the engine and the settings file take them.
inline std::string ToAnsi(const QString& s) { return Utf8ToAnsi(s.toStdString()); }
inline QString FromAnsi(const std::string& s) { return QString::fromStdString(AnsiToUtf8(s)); }
