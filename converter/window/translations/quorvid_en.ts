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
        <location filename="../MainFormText.h" line="68"/>
        <source>所有视频文件(*.MP4;*.3GP;*.AVI;*.ASF;*.MOV;*.MPG;*.VOB;*.RM;*.RMVB;*.WMV;*.MKV;*.MTS;*.FLV;*.SWF;*.M4V)</source>
        <translation>All video files(*.MP4;*.3GP;*.AVI;*.ASF;*.MOV;*.MPG;*.VOB;*.RM;*.RMVB;*.WMV;*.MKV;*.MTS;*.FLV;*.SWF;*.M4V)</translation>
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
</context>
</TS>
