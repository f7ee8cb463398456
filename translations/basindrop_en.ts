<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>Form1</name>
    <message>
        <source>%1回目の挑戦</source>
        <translation>Challenge %1</translation>
    </message>
    <message>
        <source>チャレンジ失敗！！</source>
        <translation>Challenge failed!</translation>
    </message>
    <message numerus="yes">
        <source>%n点</source>
        <translation>
            <numerusform>%n point</numerusform>
            <numerusform>%n points</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>最高総得点更新！%n点でした</source>
        <translation>
            <numerusform>New high score! %n point</numerusform>
            <numerusform>New high score! %n points</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>総得点は%n点でした</source>
        <translation>
            <numerusform>Your score: %n point</numerusform>
            <numerusform>Your score: %n points</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>basindrop</name>
    <message>
        <source>たらい落とし</source>
        <translation>Basin Drop</translation>
    </message>
</context>
<context>
    <name>frmMenu</name>
    <message>
        <source>人の色</source>
        <translation>Figure color</translation>
    </message>
    <message>
        <source>黒</source>
        <translation>Black</translation>
    </message>
    <message>
        <source>灰</source>
        <translation>Gray</translation>
    </message>
    <message>
        <source>赤</source>
        <translation>Red</translation>
    </message>
    <message numerus="yes">
        <source>最高得点（%1点）</source>
        <translation>
            <numerusform>High score (%1 point)</numerusform>
            <numerusform>High score (%1 points)</numerusform>
        </translation>
    </message>
    <message>
        <source>バージョン情報</source>
        <translation>About Basin Drop</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>Quit</translation>
    </message>
</context>
<context>
    <name>frm_Version</name>
    <message>
        <source>バージョン情報</source>
        <translation>About Basin Drop</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Version 1.0.0</source>
        <translation>Version 1.0.0</translation>
    </message>
    <message>
        <source>たらいが落ちる前に止めよう</source>
        <translation>Stop the basin before it lands.</translation>
    </message>
</context>
<context>
    <name>mod_RGN_Proc</name>
    <message>
        <source>It failed in reading of region data.</source>
        <translation>It failed in reading of region data.</translation>
    </message>
    <message>
        <source>It failed in plastic surgery of a window.</source>
        <translation>It failed in plastic surgery of a window.</translation>
    </message>
</context>
</TS>
