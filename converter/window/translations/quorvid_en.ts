<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>BatchNotice</name>
    <message>
        <location filename="../BatchNotice.cpp" line="88"/>
        <source>转换完成</source>
        <translation>Conversion done</translation>
    </message>
    <message>
        <location filename="../BatchNotice.cpp" line="89"/>
        <source>已转换 %1 个文件，失败 %2 个。</source>
        <translation>%1 files converted, %2 failed.</translation>
    </message>
</context>
<context>
    <name>TaskToolTip</name>
    <message>
        <source>预计大小：%1</source>
        <translation>Expected size: %1</translation>
    </message>
    <message>
        <source>大小限制过小：至少需要 %1</source>
        <translation>The size limit is too small: it needs at least %1</translation>
    </message>
    <message>
        <location filename="../TaskToolTip.cpp" line="27"/>
        <source>转换失败</source>
        <translation>Conversion failed</translation>
    </message>
    <message>
        <location filename="../TaskToolTip.cpp" line="28"/>
        <source>转换失败：%1</source>
        <translation>Conversion failed: %1</translation>
    </message>
    <message>
        <location filename="../TaskToolTip.cpp" line="31"/>
        <source>等待中</source>
        <translation>Waiting</translation>
    </message>
    <message>
        <source>字幕：%1</source>
        <translation>Subtitles: %1</translation>
    </message>
    <message>
        <source>字幕为图像（%1），不能烧录进画面</source>
        <translation>The subtitles are pictures (%1): they cannot be burned into the picture</translation>
    </message>
    <message>
        <location filename="../TaskToolTip.cpp" line="34"/>
        <source>速度：%1× 实时</source>
        <translation>Speed: %1× real time</translation>
    </message>
    <message>
        <location filename="../TaskToolTip.cpp" line="37"/>
        <source>剩余时间：%1</source>
        <translation>Time left: %1</translation>
    </message>
    <message>
        <location filename="../TaskToolTip.cpp" line="44"/>
        <source>%1
文件已不存在</source>
        <translation>%1
The file no longer exists</translation>
    </message>
    <message>
        <location filename="../TaskToolTip.cpp" line="45"/>
        <source>%1
大小：%2</source>
        <translation>%1
Size: %2</translation>
    </message>
    <message>
        <location filename="../TaskToolTip.cpp" line="62"/>
        <source>片尾</source>
        <translation>the end</translation>
    </message>
    <message>
        <location filename="../TaskToolTip.cpp" line="63"/>
        <source>转换片段：%1 – %2</source>
        <translation>Part converted: %1 – %2</translation>
    </message>
</context>
<context>
    <name>SourcePictures</name>
    <message>
        <location filename="../SourcePictures.cpp" line="117"/>
        <source>无法显示画面：%1</source>
        <translation>No picture: %1</translation>
    </message>
</context>
<context>
    <name>TrimDialog</name>
    <message>
        <location filename="../TrimDialog.cpp" line="54"/>
        <source>裁剪</source>
        <translation>Trim</translation>
    </message>
    <message>
        <location filename="../TrimDialog.cpp" line="57"/>
        <source>片头</source>
        <translation>start of the clip</translation>
    </message>
    <message>
        <location filename="../TrimDialog.cpp" line="60"/>
        <source>片尾</source>
        <translation>end of the clip</translation>
    </message>
    <message>
        <location filename="../TrimDialog.cpp" line="70"/>
        <source>起点（秒或 时:分:秒.毫秒）：</source>
        <translation>Start (seconds or h:mm:ss.ms):</translation>
    </message>
    <message>
        <location filename="../TrimDialog.cpp" line="71"/>
        <source>终点（空着为片尾）：</source>
        <translation>End (empty: the end of the clip):</translation>
    </message>
    <message>
        <location filename="../TrimDialog.cpp" line="79"/>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../TrimDialog.cpp" line="80"/>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location filename="../TrimDialog.cpp" line="81"/>
        <source>整段</source>
        <translation>Whole clip</translation>
    </message>
    <message>
        <location filename="../TrimDialog.cpp" line="107"/>
        <source>起点应为秒数（75.5）或 时:分:秒.毫秒（0:01:15.5）</source>
        <translation>The start must be seconds (75.5) or h:mm:ss.ms (0:01:15.5)</translation>
    </message>
    <message>
        <location filename="../TrimDialog.cpp" line="111"/>
        <source>终点应为秒数（75.5）或 时:分:秒.毫秒（0:01:15.5）</source>
        <translation>The end must be seconds (75.5) or h:mm:ss.ms (0:01:15.5)</translation>
    </message>
    <message>
        <location filename="../TrimDialog.cpp" line="115"/>
        <source>终点应在起点之后</source>
        <translation>The end must come after the start</translation>
    </message>
    <message>
        <location filename="../TrimDialog.cpp" line="119"/>
        <source>起点在片尾（%1）之后</source>
        <translation>The start lies past the end of the clip (%1)</translation>
    </message>
    <message>
        <location filename="../TrimDialog.cpp" line="128"/>
        <source>片长：%1</source>
        <translation>Length of the clip: %1</translation>
    </message>
</context>
<context>
    <name>WebPanel</name>
    <message>
        <location filename="../WebPanel.cpp" line="52"/>
        <source>把视频文件转换成手机能播放的3GP和MP4文件。</source>
        <translation>Converts video files into 3GP and MP4 files that phones play.</translation>
    </message>
    <message>
        <location filename="../WebPanel.cpp" line="53"/>
        <source>三种格式</source>
        <translation>Three formats</translation>
    </message>
    <message>
        <location filename="../WebPanel.cpp" line="57"/>
        <source>如何转换</source>
        <translation>How to convert</translation>
    </message>
    <message>
        <location filename="../WebPanel.cpp" line="58"/>
        <source>点击“源视频文件”旁的“...”，选择一个或多个视频文件。</source>
        <translation>Click &quot;...&quot; beside the source box and pick one or more video files.</translation>
    </message>
    <message>
        <location filename="../WebPanel.cpp" line="59"/>
        <source>选择存放目录、视频格式、分辨率和比特率。</source>
        <translation>Choose the destination folder, the format, the picture size and the bitrate.</translation>
    </message>
    <message>
        <location filename="../WebPanel.cpp" line="60"/>
        <source>点击“添加到任务列表”。</source>
        <translation>Click &quot;Add to task list&quot;.</translation>
    </message>
    <message>
        <location filename="../WebPanel.cpp" line="61"/>
        <source>选中任务，点击“开始”。进度条到100%后，点击“浏览”查看转换后的文件。</source>
        <translation>Select the tasks and click &quot;Start&quot;. When a bar reaches 100%, click &quot;Browse&quot; to see the converted file.</translation>
    </message>
    <message>
        <location filename="../WebPanel.cpp" line="62"/>
        <source>暂时无法打开在线页面，显示的是程序自带的说明。</source>
        <translation>The online page cannot be opened right now; this is the program&apos;s own guide.</translation>
    </message>
</context>
<context>
    <name>text</name>
    <message>
        <source>不超过 %1</source>
        <translation>At most %1</translation>
    </message>
    <message>
        <source>不超过 %1（%2）</source>
        <translation>At most %1 (%2)</translation>
    </message>
    <message>
        <location filename="../MainForm.cpp" line="80"/>
        <source>Quorvid V1.0(%1 商务合作：business@%2)</source>
        <translation>Quorvid V1.0(%1 Business: business@%2)</translation>
    </message>
    <message>
        <location filename="../MainForm.cpp" line="313"/>
        <source>%1 版权所有</source>
        <translation>© %1</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="33"/>
        <source>任务</source>
        <translation>Tasks</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="34"/>
        <source>源视频文件：</source>
        <translation>Video files:</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="35"/>
        <source>选择源视频文件，可以多选</source>
        <translation>Pick source videos; several at once are fine</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="36"/>
        <source>转换后视频的存放目录：</source>
        <translation>Save the converted videos in:</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="37"/>
        <source>选择转换后的视频存放的目录</source>
        <translation>Pick the folder for the converted videos</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="38"/>
        <source>视频格式：</source>
        <translation>Format:</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="39"/>
        <source>通用3GP格式</source>
        <translation>General 3GP</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="40"/>
        <source>通用MP4格式</source>
        <translation>General MP4</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="41"/>
        <source>高清MP4格式</source>
        <translation>HD MP4</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="43"/>
        <source>通用3GP：流畅，兼容性好，适用所有支持3GP格式的手机</source>
        <translation>General 3GP: smooth and widely compatible, for every phone that plays 3GP</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="45"/>
        <source>通用MP4：清晰画质，适用大多数手机及数码设备</source>
        <translation>General MP4: clear picture, for most phones and digital devices</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="47"/>
        <source>高清MP4：高清晰画质，适用iPhone、iPad、安卓等高端智能手机</source>
        <translation>HD MP4: high-definition picture, for iPhone, iPad, Android and other smartphones</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="48"/>
        <source>分辨率：</source>
        <translation>Size:</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="49"/>
        <source>3GP格式只支持列表中的分辨率</source>
        <translation>3GP takes only the sizes in this list</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="50"/>
        <source>自定义分辨率请按“176x144”的格式输入</source>
        <translation>Type your own size as &quot;176x144&quot;</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="51"/>
        <source>比特率：</source>
        <translation>Bitrate:</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="52"/>
        <source>任务列表：</source>
        <translation>Tasks:</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="53"/>
        <source>添加到任务列表</source>
        <translation>Add to task list</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="55"/>
        <source>添加到任务列表，点击“开始”进行转换处理</source>
        <translation>Add to the task list, then click &quot;Start&quot; to convert</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="56"/>
        <source>Ctrl/Shift/鼠标拖动多选</source>
        <translation>Ctrl/Shift/drag to select several</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="57"/>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="58"/>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="59"/>
        <source>浏览</source>
        <translation>Browse</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="60"/>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="62"/>
        <source>进行转换处理，等进度条100%时，点浏览即可查看转换后的文件</source>
        <translation>Convert; when the bar reaches 100%, click Browse to see the converted file</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="63"/>
        <source>暂停转换处理，点“开始”可恢复处理</source>
        <translation>Pause converting; click &quot;Start&quot; to go on</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="64"/>
        <source>浏览转换后的视频文件</source>
        <translation>Show the converted video file</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="65"/>
        <source>删除选中的任务</source>
        <translation>Remove the selected tasks</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="66"/>
        <source>准备就绪</source>
        <translation>Ready</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="67"/>
        <source>请选择目录: </source>
        <translation>Choose a folder: </translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="77"/>
        <source>源文件为空，请先选择源文件！</source>
        <translation>No source files; pick source files first!</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="78"/>
        <source>源文件不存在，请重新选择！</source>
        <translation>A source file does not exist; pick again!</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="80"/>
        <source>源文件格式不支持，请到官方网站提交该问题！</source>
        <translation>The source format is not supported; please report it on the web site!</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="81"/>
        <source>转换后的目录不能为空！</source>
        <translation>The destination folder cannot be empty!</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="83"/>
        <source>转换后的目录不存在，请重新选择！</source>
        <translation>The destination folder does not exist; pick again!</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="84"/>
        <source>请选择视频格式！</source>
        <translation>Please choose a format!</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="85"/>
        <source>分辨率设置不正确！</source>
        <translation>The size is not valid!</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="86"/>
        <source>比特率设置不正确！</source>
        <translation>The bitrate is not valid!</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="88"/>
        <source>部分源文件格式不支持，不支持的将被忽略！</source>
        <translation>Some source formats are not supported; those files are skipped!</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="90"/>
        <source>部分文件路径过长，未添加到任务列表！</source>
        <translation>Some file paths are too long and were not added!</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="91"/>
        <source>添加任务成功！</source>
        <translation>Tasks added!</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="92"/>
        <source>正在添加任务（%1/%2）…</source>
        <translation>Adding tasks (%1/%2)…</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="94"/>
        <source>操作已完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="95"/>
        <source>请先选择一个任务！</source>
        <translation>Please select a task first!</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="96"/>
        <source>确认是否重新开始？</source>
        <translation>Start again?</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="98"/>
        <source>该任务已完成，点击“浏览”即可查看转换后的文件。
需要重新开始转换吗？
点击“是”重新开始转换，点击“否”取消...</source>
        <translation>This task is finished; click &quot;Browse&quot; to see the converted file.
Do you want to convert it again?
Click &quot;Yes&quot; to convert again, &quot;No&quot; to cancel...</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="103"/>
        <source>恢复任务</source>
        <translation>Restore tasks</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="105"/>
        <source>上次有 %1 个任务未完成，是否恢复到任务列表？</source>
        <translation>%1 tasks were not finished last time. Restore them to the task list?</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="106"/>
        <source>已恢复 %1 个任务</source>
        <translation>%1 tasks restored</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="108"/>
        <source>已恢复 %1 个任务，%2 个源文件已不存在，未恢复</source>
        <translation>%1 tasks restored; %2 left out because their source file no longer exists</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="110"/>
        <source>任务队列文件已损坏，已移到 queue.json.bad</source>
        <translation>The task queue file was damaged and has been moved to queue.json.bad</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="113"/>
        <source>任务队列文件已损坏，已移到 %1</source>
        <translation>The task queue file was damaged and has been moved to %1</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="115"/>
        <source>任务过多，任务队列只保存了前 %1 个任务</source>
        <translation>Too many tasks: the task queue keeps only the first %1</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="112"/>
        <source>另一个窗口正在保存任务队列，本窗口的任务不会保存</source>
        <translation>Another window keeps the task queue; the tasks of this window will not be kept</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="115"/>
        <source>更新提示</source>
        <translation>Update</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="117"/>
        <source>检测到有新版本更新，是否进行升级处理？</source>
        <translation>A new version is available. Update now?</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="120"/>
        <source>是(&amp;Y)</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="121"/>
        <source>否(&amp;N)</source>
        <translation>&amp;No</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="122"/>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="62"/>
        <source>裁剪…</source>
        <translation>Trim…</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="63"/>
        <source>已设定转换片段：%1</source>
        <translation>Part to convert set: %1</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="64"/>
        <source>片尾</source>
        <translation>the end</translation>
    </message>
    <message>
        <location filename="../MainFormText.h" line="65"/>
        <source>已改为转换整段</source>
        <translation>The whole clip will be converted</translation>
    </message>
    <message>
        <source>保持画面比例（不足处填黑边）(&amp;K)</source>
        <translation>&amp;Keep the picture's shape (black bars fill the rest)</translation>
    </message>
    <message>
        <source>竖拍的画面用竖向尺寸（如 640x360 改为 360x640）(&amp;T)</source>
        <translation>&amp;Turn the size for portrait pictures (640x360 becomes 360x640)</translation>
    </message>
    <message>
        <source>同时转换的任务数(&amp;M)：</source>
        <translation>&amp;Maximum conversions at once:</translation>
    </message>
    <message>
        <source>不限</source>
        <translation>No limit</translation>
    </message>
    <message>
        <source>把字幕烧录进画面（源文件旁的字幕文件或其中的文字字幕）(&amp;S)</source>
        <translation>Burn &amp;subtitles into the picture (a subtitle file beside the source, or its own text subtitles)</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>设置(&amp;O)…</source>
        <translation>Setting&amp;s…</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>转换结束：已转换 %1 个文件，失败 %2 个</source>
        <translation>Done: %1 files converted, %2 failed</translation>
    </message>
    <message>
        <source>总进度 %1%</source>
        <translation>Overall %1%</translation>
    </message>
    <message>
        <source>总进度 %1%，剩余 %2</source>
        <translation>Overall %1%, %2 left</translation>
    </message>
    <message>
        <source>确认关闭</source>
        <translation>Close the window?</translation>
    </message>
    <message>
        <source>还有 %1 个任务正在转换，关闭窗口将停止转换。
确定要关闭吗？</source>
        <translation>%1 tasks are converting; closing the window stops them.
Close anyway?</translation>
    </message>
    <message>
        <source>还有 %1 个任务正在转换，关闭窗口将停止转换；未完成的任务会保留，下次启动时可以恢复。
确定要关闭吗？</source>
        <translation>%1 tasks are converting; closing the window stops them. Unfinished tasks are kept and can be restored at the next start.
Close anyway?</translation>
    </message>
    <message>
        <source>确认删除</source>
        <translation>Delete the tasks?</translation>
    </message>
    <message>
        <source>选中的任务中有 %1 个正在转换，删除将停止转换，已转换的部分不会保留。
确定要删除吗？</source>
        <translation>%1 of the selected tasks are converting; deleting stops them, and what was converted is not kept.
Delete anyway?</translation>
    </message>
    <message>
        <source>（%1）</source>
        <translation> (%1)</translation>
    </message>
    <message>
        <source>（%1 等 %2 个）</source>
        <translation> (%1 and others, %2 in all)</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>第 %1 行为空</source>
        <translation>line %1 is empty</translation>
    </message>
    <message>
        <source>转换后的目录无法写入，请重新选择！</source>
        <translation>The output folder cannot be written to; choose another!</translation>
    </message>
    <message>
        <source>（3GP 只支持 %1）</source>
        <translation> (3GP takes %1 only)</translation>
    </message>
    <message>
        <source>（请按“宽x高”输入，宽、高至少为 2，最大 %1，横竖均可）</source>
        <translation> (type WIDTHxHEIGHT, each at least 2, at most %1 either way up)</translation>
    </message>
    <message>
        <source>（允许 1–%1 Kbps）</source>
        <translation> (1–%1 Kbps allowed)</translation>
    </message>
    <message>
        <source>%1 个源文件已在任务列表中（设置相同），未重复添加</source>
        <translation> %1 sources already wait in the task list with the same settings and were not added again</translation>
    </message>
    <message>
        <source>所选的 %1 个源文件已在任务列表中（设置相同），未重复添加</source>
        <translation>The %1 sources chosen already wait in the task list with the same settings; nothing was added again</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>找不到文件管理器，无法显示转换后的文件：%1</source>
        <translation>No file manager found to show the converted file: %1</translation>
    </message>
    <message>
        <source>找不到网页浏览器，无法打开：%1</source>
        <translation>No web browser found to open %1</translation>
    </message>
    <message>
        <source>所有视频文件</source>
        <translation>All video files</translation>
    </message>
    <message>
        <source>所有文件</source>
        <translation>All files</translation>
    </message>
</context>
<context>
    <name>Reason</name>
    <message>
        <source>大小限制 %1 太小：仅声音就要 %2；%4 下至少需要 %3；请选择更短的片段</source>
        <translation>The limit of %1 is too small: the sound alone takes %2; needs at least %3 at %4; choose a shorter clip</translation>
    </message>
    <message>
        <source>大小限制 %1 对 %2 秒的视频太小；%4 下至少需要 %3；请选择更小的画面或更短的片段</source>
        <translation>The limit of %1 is too small for %2 s of video; needs at least %3 at %4; choose a smaller picture or a shorter clip</translation>
    </message>
    <message>
        <source>即使以 %2 b/s 转换，文件也会超过 %1 字节的限制；请选择更小的画面或更大的限制</source>
        <translation>The file would be larger than the limit of %1 bytes even at %2 b/s; choose a smaller picture or a larger limit</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>内存不足</source>
        <translation>Out of memory</translation>
    </message>
    <message>
        <source>打开 %1 编码器时内存不足</source>
        <translation>Out of memory while opening the %1 encoder</translation>
    </message>
    <message>
        <source>编码 %1 时内存不足</source>
        <translation>Out of memory while encoding %1</translation>
    </message>
    <message>
        <source>内存不足：%1</source>
        <translation>Out of memory while %1</translation>
    </message>
    <message>
        <source>已停止：内存不足或内部错误</source>
        <translation>Stopped: out of memory or an internal error</translation>
    </message>
    <message>
        <source>未指定任务</source>
        <translation>No task was given</translation>
    </message>
    <message>
        <source>未指定文件</source>
        <translation>No file was given</translation>
    </message>
    <message>
        <source>本转换引擎不认识这一版本的转换选项</source>
        <translation>The conversion options are of a version this engine does not know</translation>
    </message>
    <message>
        <source>转换选项要求了本引擎做不到的功能</source>
        <translation>The conversion options ask for something this engine cannot do</translation>
    </message>
    <message>
        <source>无法启动解码线程：系统没有可用的线程</source>
        <translation>Cannot start the decode thread: the system has no thread to give</translation>
    </message>
    <message>
        <source>转换出错</source>
        <translation>The conversion failed</translation>
    </message>
    <message>
        <source>无法启动音频线程：系统没有可用的线程</source>
        <translation>Cannot start the audio thread: the system has no thread to give</translation>
    </message>
    <message>
        <source>音频转换提前停止</source>
        <translation>The audio conversion stopped early</translation>
    </message>
    <message>
        <source>源文件 %1 不是普通文件，而是%2</source>
        <translation>Source %1 is not a regular file but %2</translation>
    </message>
    <message>
        <source>无法打开源文件 %1：%2</source>
        <translation>Cannot open source %1: %2</translation>
    </message>
    <message>
        <source>源文件 %1 在第一个画面或声音之前有超过 %2 MB 的数据（附件？），已拒绝</source>
        <translation>Source %1 holds more than %2 MB before its first picture or sound (attachments?): refused</translation>
    </message>
    <message>
        <source>源文件 %1 有 %2 个流，超过了 %3 个</source>
        <translation>Source %1 has %2 streams: more than %3</translation>
    </message>
    <message>
        <source>源文件 %1 的画面尺寸无法解码（大于 %2x%3，或已损坏）</source>
        <translation>Source %1 has pictures of no size the decoders take (larger than %2x%3, or damaged)</translation>
    </message>
    <message>
        <source>源文件 %1 的画面为 %2x%3，大于 %4x%5</source>
        <translation>Source %1 has pictures of %2x%3: larger than %4x%5</translation>
    </message>
    <message>
        <source>源文件 %1 的画面为 %2x%3（%4），每幅 %5 MB，超过 %6 MB</source>
        <translation>Source %1 has pictures of %2x%3 (%4) of %5 MB each: more than %6 MB</translation>
    </message>
    <message>
        <source>源文件 %1 是 %2 文件，会读取其他文件或网址，已拒绝</source>
        <translation>Source %1 is a %2 file, which reads other files or addresses: refused</translation>
    </message>
    <message>
        <source>无法读取源文件 %1 的流：%2</source>
        <translation>Cannot read the streams of source %1: %2</translation>
    </message>
    <message>
        <source>源文件 %1 没有任何流</source>
        <translation>Source %1 has no streams</translation>
    </message>
    <message>
        <source>源文件 %1 既没有视频也没有音频</source>
        <translation>Source %1 has no video and no audio</translation>
    </message>
    <message>
        <source>读取源文件在 %1 秒处失败（全长 %2 秒）：%3</source>
        <translation>Reading the source failed at %1 s of its %2 s: %3</translation>
    </message>
    <message>
        <source>读取源文件在 %1 秒处失败：%2</source>
        <translation>Reading the source failed at %1 s: %2</translation>
    </message>
    <message>
        <source>源文件在 %1 秒处就结束了（应有 %2 秒）</source>
        <translation>The source ends at %1 s of its %2 s</translation>
    </message>
    <message>
        <source>流 #%1（%2）没有可用的解码器</source>
        <translation>No decoder for stream #%1 (%2)</translation>
    </message>
    <message>
        <source>无法打开 %1 解码器：%2</source>
        <translation>Cannot open the %1 decoder: %2</translation>
    </message>
    <message>
        <source>解码源文件失败：%1</source>
        <translation>Decoding the source failed: %1</translation>
    </message>
    <message>
        <source>源文件中读不出任何画面或声音</source>
        <translation>No picture and no sound could be read from the source</translation>
    </message>
    <message>
        <source>无法创建 %1：这是一个文件夹，不是文件</source>
        <translation>Cannot create %1: it names a folder, not a file</translation>
    </message>
    <message>
        <source>无法创建 %1：%2</source>
        <translation>Cannot create %1: %2</translation>
    </message>
    <message>
        <source>无法写入 %1：它是一个链接，转换只写入自己创建的文件</source>
        <translation>Cannot write %1: it is a link, and a conversion writes only a file of its own</translation>
    </message>
    <message>
        <source>无法写入 %1：它是%2，不是普通文件</source>
        <translation>Cannot write %1: it is %2, not a regular file</translation>
    </message>
    <message>
        <source>无法写入 %1：其中已有数据</source>
        <translation>Cannot write %1: it already holds data</translation>
    </message>
    <message>
        <source>无法写入 %1：它还有另一个名字（硬链接）</source>
        <translation>Cannot write %1: it has another name (a hard link)</translation>
    </message>
    <message>
        <source>完成 %1 失败：%2</source>
        <translation>Finishing %1 failed: %2</translation>
    </message>
    <message>
        <source>无法完成 %1：其间另一个文件占用了这个名字</source>
        <translation>Cannot finish %1: another file took its name meanwhile</translation>
    </message>
    <message>
        <source>无法完成 %1：%2</source>
        <translation>Cannot finish %1: %2</translation>
    </message>
    <message>
        <source>写入 %1 失败：%2</source>
        <translation>Writing to %1 failed: %2</translation>
    </message>
    <message>
        <source>无法写入 %1 的文件头：%2</source>
        <translation>Cannot write the header of %1: %2</translation>
    </message>
    <message>
        <source>没有与名称 %1 对应的容器格式</source>
        <translation>No container format for the name %1</translation>
    </message>
    <message>
        <source>%2 的 %1 格式不能同时容纳视频和音频</source>
        <translation>The %1 format of %2 does not take both video and audio</translation>
    </message>
    <message>
        <source>%2 的 %1 格式会在它之外写入其他文件，已拒绝</source>
        <translation>The %1 format of %2 writes other files besides it: refused</translation>
    </message>
    <message>
        <source>无法转换 %1 Hz 的音频：高于 %2 Hz</source>
        <translation>Cannot convert audio of %1 Hz: more than %2 Hz</translation>
    </message>
    <message>
        <source>无法转换 %1 Hz 的音频：低于 %2 Hz</source>
        <translation>Cannot convert audio of %1 Hz: less than %2 Hz</translation>
    </message>
    <message>
        <source>无法转换 %1 Hz、%2 声道的音频：%3</source>
        <translation>Cannot convert audio of %1 Hz, %2 channels: %3</translation>
    </message>
    <message>
        <source>无法缩放 %1x%2（%3）的画面</source>
        <translation>Cannot scale pictures of %1x%2 (%3)</translation>
    </message>
    <message>
        <source>此媒体库中没有 %1 编码器</source>
        <translation>No %1 encoder in this media library</translation>
    </message>
    <message>
        <source>无法打开 %1 编码器：%2</source>
        <translation>Cannot open the %1 encoder: %2</translation>
    </message>
    <message>
        <source>无法描述 %1 流：%2</source>
        <translation>Cannot describe the %1 stream: %2</translation>
    </message>
    <message>
        <source>%1 编码器出错：%2</source>
        <translation>The %1 encoder failed: %2</translation>
    </message>
    <message>
        <source>%1 秒处的画面将连续重复 %2 秒，超过了 %3 秒</source>
        <translation>The picture at %1 s would be repeated for %2 s: more than %3 s in a row</translation>
    </message>
    <message>
        <source>输出将长于 %1 秒（源文件 %2 秒的两倍再加一分钟）：其时间戳前后不一致</source>
        <translation>The output would run longer than %1 s, twice the source's %2 s and a minute: its timestamps do not hold together</translation>
    </message>
</context>
</TS>
