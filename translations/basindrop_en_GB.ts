<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB" sourcelanguage="ja">
<context>
    <name>frmMenu</name>
    <message>
        <source>人の色</source>
        <translation>Figure colour</translation>
    </message>
    <message>
        <source>灰</source>
        <translation>Grey</translation>
    </message>
</context>
</TS>
