<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context><name>TabGui</name>
<message><source>Info</source><translation>情報</translation></message>
<message><source>Reading data from ROM to file:</source><translation>ROMをファイルへ読み込み中:</translation></message>
</context>
<context><name>mdThreadInfo</name>
<message><source>--Device information--</source><translation>デバイス情報</translation></message>
</context>
<context><name>mdThreadDump</name>
<message><source>Save file success.</source><translation>保存しました。</translation></message>
</context>
</TS>
