// SPDX-License-Identifier: GPL-3.0-or-later
// ReasonText.cpp - the window's words for each engine reason code.
#include "ReasonText.h"

#include <QCoreApplication>
#include <vector>

#include "TolvixReasons.h"

namespace {

struct ReasonWords {
  int32_t code;
  const char* words;  // %1, %2, ... are the details, in the engine line's order
};

// One entry a code of TolvixReasons.h; a code without one is shown in the
// engine's own words.
const ReasonWords kReasonWords[] = {
    {1, QT_TRANSLATE_NOOP("Reason", "已取消")},
    {2, QT_TRANSLATE_NOOP("Reason", "内存不足")},
    {3, QT_TRANSLATE_NOOP("Reason", "打开 %1 编码器时内存不足")},
    {4, QT_TRANSLATE_NOOP("Reason", "编码 %1 时内存不足")},
    {5, QT_TRANSLATE_NOOP("Reason", "内存不足：%1")},
    {6, QT_TRANSLATE_NOOP("Reason", "已停止：内存不足或内部错误")},
    {7, QT_TRANSLATE_NOOP("Reason", "未指定任务")},
    {8, QT_TRANSLATE_NOOP("Reason", "未指定文件")},
    {9, QT_TRANSLATE_NOOP("Reason", "本转换引擎不认识这一版本的转换选项")},
    {10, QT_TRANSLATE_NOOP("Reason", "转换选项要求了本引擎做不到的功能")},
    {11, QT_TRANSLATE_NOOP("Reason", "无法启动解码线程：系统没有可用的线程")},
    {12, QT_TRANSLATE_NOOP("Reason", "转换出错")},
    {13, QT_TRANSLATE_NOOP("Reason", "无法启动音频线程：系统没有可用的线程")},
    {14, QT_TRANSLATE_NOOP("Reason", "音频转换提前停止")},
    {20, QT_TRANSLATE_NOOP("Reason", "源文件 %1 不是普通文件，而是%2")},
    {21, QT_TRANSLATE_NOOP("Reason", "无法打开源文件 %1：%2")},
    {22, QT_TRANSLATE_NOOP("Reason", "源文件 %1 在第一个画面或声音之前有超过 %2 MB 的数据（附件？），已拒绝")},
    {23, QT_TRANSLATE_NOOP("Reason", "源文件 %1 有 %2 个流，超过了 %3 个")},
    {24, QT_TRANSLATE_NOOP("Reason", "源文件 %1 的画面尺寸无法解码（大于 %2x%3，或已损坏）")},
    {25, QT_TRANSLATE_NOOP("Reason", "源文件 %1 的画面为 %2x%3，大于 %4x%5")},
    {26, QT_TRANSLATE_NOOP("Reason", "源文件 %1 的画面为 %2x%3（%4），每幅 %5 MB，超过 %6 MB")},
    {27, QT_TRANSLATE_NOOP("Reason", "源文件 %1 是 %2 文件，会读取其他文件或网址，已拒绝")},
    {28, QT_TRANSLATE_NOOP("Reason", "无法读取源文件 %1 的流：%2")},
    {29, QT_TRANSLATE_NOOP("Reason", "源文件 %1 没有任何流")},
    {30, QT_TRANSLATE_NOOP("Reason", "源文件 %1 既没有视频也没有音频")},
    {31, QT_TRANSLATE_NOOP("Reason", "读取源文件在 %1 秒处失败（全长 %2 秒）：%3")},
    {32, QT_TRANSLATE_NOOP("Reason", "读取源文件在 %1 秒处失败：%2")},
    {33, QT_TRANSLATE_NOOP("Reason", "源文件在 %1 秒处就结束了（应有 %2 秒）")},
    {34, QT_TRANSLATE_NOOP("Reason", "流 #%1（%2）没有可用的解码器")},
    {35, QT_TRANSLATE_NOOP("Reason", "无法打开 %1 解码器：%2")},
    {36, QT_TRANSLATE_NOOP("Reason", "解码源文件失败：%1")},
    {37, QT_TRANSLATE_NOOP("Reason", "源文件中读不出任何画面或声音")},
    {50, QT_TRANSLATE_NOOP("Reason", "无法创建 %1：这是一个文件夹，不是文件")},
    {51, QT_TRANSLATE_NOOP("Reason", "无法创建 %1：%2")},
    {52, QT_TRANSLATE_NOOP("Reason", "无法写入 %1：它是一个链接，转换只写入自己创建的文件")},
    {53, QT_TRANSLATE_NOOP("Reason", "无法写入 %1：它是%2，不是普通文件")},
    {54, QT_TRANSLATE_NOOP("Reason", "无法写入 %1：其中已有数据")},
    {55, QT_TRANSLATE_NOOP("Reason", "无法写入 %1：它还有另一个名字（硬链接）")},
    {56, QT_TRANSLATE_NOOP("Reason", "完成 %1 失败：%2")},
    {57, QT_TRANSLATE_NOOP("Reason", "无法完成 %1：其间另一个文件占用了这个名字")},
    {58, QT_TRANSLATE_NOOP("Reason", "无法完成 %1：%2")},
    {59, QT_TRANSLATE_NOOP("Reason", "写入 %1 失败：%2")},
    {60, QT_TRANSLATE_NOOP("Reason", "无法写入 %1 的文件头：%2")},
    {70, QT_TRANSLATE_NOOP("Reason", "没有与名称 %1 对应的容器格式")},
    {71, QT_TRANSLATE_NOOP("Reason", "%2 的 %1 格式不能同时容纳视频和音频")},
    {72, QT_TRANSLATE_NOOP("Reason", "%2 的 %1 格式会在它之外写入其他文件，已拒绝")},
    {73, QT_TRANSLATE_NOOP("Reason", "无法转换 %1 Hz 的音频：高于 %2 Hz")},
    {74, QT_TRANSLATE_NOOP("Reason", "无法转换 %1 Hz 的音频：低于 %2 Hz")},
    {75, QT_TRANSLATE_NOOP("Reason", "无法转换 %1 Hz、%2 声道的音频：%3")},
    {76, QT_TRANSLATE_NOOP("Reason", "无法缩放 %1x%2（%3）的画面")},
    {77, QT_TRANSLATE_NOOP("Reason", "此媒体库中没有 %1 编码器")},
    {78, QT_TRANSLATE_NOOP("Reason", "无法打开 %1 编码器：%2")},
    {79, QT_TRANSLATE_NOOP("Reason", "无法描述 %1 流：%2")},
    {80, QT_TRANSLATE_NOOP("Reason", "%1 编码器出错：%2")},
    {81, QT_TRANSLATE_NOOP("Reason", "%1 秒处的画面将连续重复 %2 秒，超过了 %3 秒")},
    {82, QT_TRANSLATE_NOOP("Reason", "输出将长于 %1 秒（源文件 %2 秒的两倍再加一分钟）：其时间戳前后不一致")},
    {120, QT_TRANSLATE_NOOP("Reason", "大小限制 %1 太小：仅声音就要 %2；%4 下至少需要 %3；请选择更短的片段")},
    {121, QT_TRANSLATE_NOOP("Reason", "大小限制 %1 对 %2 秒的视频太小；%4 下至少需要 %3；请选择更小的画面或更短的片段")},
    {122, QT_TRANSLATE_NOOP("Reason", "即使以 %2 b/s 转换，文件也会超过 %1 字节的限制；请选择更小的画面或更大的限制")},
};

// %1..%9 of `words` replaced by the fields in one pass, so that a detail that
// holds "%2" itself (a file name) stays as it is.
QString Fill(const QString& words, const std::vector<std::string>& fields) {
  QString out;
  out.reserve(words.size() + 64);
  for (qsizetype i = 0; i < words.size(); ++i) {
    const QChar c = words[i];
    if (c == '%' && i + 1 < words.size() && words[i + 1] >= '1' && words[i + 1] <= '9') {
      const size_t n = static_cast<size_t>(words[i + 1].unicode() - '1');
      if (n < fields.size()) {
        out += QString::fromUtf8(fields[n].c_str());
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace

QString ReasonInWindowLanguage(const std::string& reasonUtf8) {
  std::vector<std::string> fields;
  const int32_t code = tolvix::ReasonCode(reasonUtf8, &fields);
  if (code != 0)
    for (const ReasonWords& w : kReasonWords)
      if (w.code == code) return Fill(QCoreApplication::translate("Reason", w.words), fields);
  return QString::fromUtf8(reasonUtf8.c_str());
}
