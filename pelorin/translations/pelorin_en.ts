<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>TFormMain</name>
    <message>
        <location filename="../Main.cpp" line="57"/>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="98"/>
        <source>Quorvid - 自动更新</source>
        <translation>Quorvid - Automatic Update</translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="116"/>
        <source>更新进度：</source>
        <translation>Progress:</translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="134"/>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location filename="../StatusText.cpp" line="23"/>
        <source>Quorvid自动更新</source>
        <translation>Quorvid Automatic Update</translation>
    </message>
</context>
<context>
    <name>UpdateProcess</name>
    <message>
        <location filename="../StatusText.cpp" line="14"/>
        <source>正在取消...</source>
        <translation>Cancelling...</translation>
    </message>
    <message>
        <location filename="../StatusText.cpp" line="15"/>
        <source>正在获取更新信息...</source>
        <translation>Fetching the update information...</translation>
    </message>
    <message>
        <location filename="../StatusText.cpp" line="16"/>
        <source>正在核对更新信息...</source>
        <translation>Checking the update information...</translation>
    </message>
    <message>
        <location filename="../StatusText.cpp" line="17"/>
        <source>正在下载更新文件...</source>
        <translation>Downloading the update files...</translation>
    </message>
    <message>
        <location filename="../StatusText.cpp" line="18"/>
        <source>正在核对更新文件...</source>
        <translation>Checking the update files...</translation>
    </message>
    <message>
        <location filename="../StatusText.cpp" line="19"/>
        <source>正在应用更新文件...</source>
        <translation>Applying the update files...</translation>
    </message>
    <message>
        <location filename="../StatusText.cpp" line="20"/>
        <source>已是最新版本，无需升级！</source>
        <translation>Already up to date, nothing to update!</translation>
    </message>
    <message>
        <location filename="../StatusText.cpp" line="21"/>
        <source>获取更新信息失败！</source>
        <translation>Could not get the update information!</translation>
    </message>
    <message>
        <location filename="../StatusText.cpp" line="36"/>
        <source>正在下载第%1个文件：%2...</source>
        <translation>Downloading file %1: %2...</translation>
    </message>
</context>
</TS>
