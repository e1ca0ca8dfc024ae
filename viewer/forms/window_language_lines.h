// The windows' lines of the language files, in the form of the core's table (language_lines.h):
// the generator writes both tables into the nine files. In ascending line order; English is ASCII
// (it is read in the system code page), the other languages without a wording of their own here
// carry the English one.
#pragma once

#include "viewer/core/language_lines.h"

namespace viewer {

// Builds one entry from a line number, a note on where the line is used, and two wordings spread
// over nine language positions. The Japanese wording goes to the fourth position and the English
// one fills the other eight, so DTV_WINDOW_LINE(2, ...) puts "Monday" in positions 1 to 3 and 5 to
// 9 and the Japanese word in position 4. The order of the nine is fixed by position alone, so a
// wording moved by one place would land in another language. A line that needs its own wording in
// a third language can't use this macro as it stands. It is undefined again after the table, so
// including files don't see it.
#define DTV_WINDOW_LINE(n, meaning, english, japanese) \
  LanguageLine { n, meaning, { english, english, english, japanese, english, english, english, english, english } }

// Windows ask for a line by its number, so a number must stay with its meaning when a wording
// changes, and gaps between numbers are normal. A new entry goes at its place in the order: 340
// would stand between 337 and 342. A line can serve more than one window: 957 is the antenna power
// label of the tools page and also the first fault line of the error window, so rewording it
// changes both. The weekday lines are the weekday plus one, from 1 for Sunday (weekday 0) to 7 for
// Saturday (weekday 6), so those seven have to stay consecutive and in this order.
inline constexpr LanguageLine kWindowLanguageLines[] = {
    DTV_WINDOW_LINE(1, "weekday 0", "Sunday", "日曜日"),
    DTV_WINDOW_LINE(2, "weekday 1", "Monday", "月曜日"),
    DTV_WINDOW_LINE(3, "weekday 2", "Tuesday", "火曜日"),
    DTV_WINDOW_LINE(4, "weekday 3", "Wednesday", "水曜日"),
    DTV_WINDOW_LINE(5, "weekday 4", "Thursday", "木曜日"),
    DTV_WINDOW_LINE(6, "weekday 5", "Friday", "金曜日"),
    DTV_WINDOW_LINE(7, "weekday 6", "Saturday", "土曜日"),
    DTV_WINDOW_LINE(16, "button: open a media file", "Open file", "ファイルを開く"),
    DTV_WINDOW_LINE(21, "hint: channel down", "Channel down", "チャンネル ダウン"),
    DTV_WINDOW_LINE(22, "hint: channel up", "Channel up", "チャンネル アップ"),
    DTV_WINDOW_LINE(23, "hint: volume", "Volume (click to mute)", "音量 (クリックで消音)"),
    DTV_WINDOW_LINE(33, "hint: minimise", "Minimize", "最小化"),
    DTV_WINDOW_LINE(36, "tools: brightness", "Brightness", "明るさ"),
    DTV_WINDOW_LINE(37, "tools: contrast", "Contrast", "コントラスト"),
    DTV_WINDOW_LINE(39, "tools: balance", "Balance", "バランス"),
    DTV_WINDOW_LINE(41, "tools: record folder", "Folder", "保存先"),
    DTV_WINDOW_LINE(100, "button: select (store the tools page)", "Select", "決定"),
    DTV_WINDOW_LINE(108, "hint: play", "Play", "再生"),
    DTV_WINDOW_LINE(110, "hint: stop", "Stop", "停止"),
    DTV_WINDOW_LINE(113, "hint: record", "Record", "録画"),
    DTV_WINDOW_LINE(114, "hint: still picture", "Save a still picture", "静止画を保存"),
    DTV_WINDOW_LINE(115, "hint: forward", "Faster", "早送り"),
    DTV_WINDOW_LINE(116, "hint: backward", "Slower", "巻き戻し"),
    DTV_WINDOW_LINE(118, "hint: audio stream", "Next audio stream", "音声切替"),
    DTV_WINDOW_LINE(119, "tools: folder dialog caption and hint", "Choose the folder for recordings", "録画の保存先を選択"),
    DTV_WINDOW_LINE(127, "schedule editor: add title, bottom-bar add button", "Add", "追加"),
    DTV_WINDOW_LINE(128, "schedule editor: edit title, bottom-bar edit button", "Edit", "編集"),
    DTV_WINDOW_LINE(135, "schedule: start", "Start", "開始"),
    DTV_WINDOW_LINE(136, "schedule: end", "End", "終了"),
    DTV_WINDOW_LINE(175, "hint: close", "Close", "閉じる"),
    DTV_WINDOW_LINE(315, "tools: hue", "Hue", "色相"),
    DTV_WINDOW_LINE(316, "tools: saturation", "Saturation", "彩度"),
    DTV_WINDOW_LINE(325, "hint: audio (voice prefix)", "Audio", "音声"),
    DTV_WINDOW_LINE(326, "voice: main", "Main", "主音声"),
    DTV_WINDOW_LINE(327, "voice: sub", "Sub", "副音声"),
    DTV_WINDOW_LINE(328, "voice: main and sub", "Main and sub", "主＋副音声"),
    DTV_WINDOW_LINE(333, "tools: folder refused", "Recordings cannot be written to this folder. Please choose another folder.", "このフォルダーには録画を保存できません。別のフォルダーを選択してください。"),
    DTV_WINDOW_LINE(337, "schedule: repeat type", "Repeat", "繰り返し"),
    DTV_WINDOW_LINE(342, "live control bar", "Live TV", "テレビ"),
    DTV_WINDOW_LINE(344, "hint: maximise", "Maximize", "最大化"),
    DTV_WINDOW_LINE(346, "play-file control bar", "Recording", "録画再生"),
    DTV_WINDOW_LINE(350, "button: reset (defaults)", "Reset", "リセット"),
    DTV_WINDOW_LINE(352, "hint: commercial skip", "Skip ahead", "CMスキップ"),
    DTV_WINDOW_LINE(354, "repeat: once", "Once", "一回"),
    DTV_WINDOW_LINE(355, "repeat: every day", "Every day", "毎日"),
    DTV_WINDOW_LINE(356, "repeat: Monday to Friday", "Monday to Friday", "月曜日から金曜日"),
    DTV_WINDOW_LINE(357, "repeat: Monday to Saturday", "Monday to Saturday", "月曜日から土曜日"),
    DTV_WINDOW_LINE(358, "repeat: Saturday and Sunday", "Saturday and Sunday", "土曜日と日曜日"),
    DTV_WINDOW_LINE(359, "schedule: duration", "Duration", "録画時間"),
    DTV_WINDOW_LINE(360, "message: schedule times not valid", "The start must be before the end, and the end in the future.", "開始時刻は終了時刻より前、終了時刻は未来にしてください。"),
    DTV_WINDOW_LINE(361, "message: schedule overlaps another", "This time overlaps another scheduled recording.", "他の予約録画と時間が重なっています。"),
    DTV_WINDOW_LINE(750, "hint: help", "About", "バージョン情報"),
    DTV_WINDOW_LINE(944, "schedule network group: terrestrial", "Terrestrial", "地上デジタル"),
    DTV_WINDOW_LINE(948, "schedule network group: BS", "BS", "BS"),
    DTV_WINDOW_LINE(949, "schedule network group: CS", "CS", "CS"),
    DTV_WINDOW_LINE(957, "tools: antenna power", "Antenna power", "アンテナ電源"),
    DTV_WINDOW_LINE(958, "tools: antenna power on", "On", "オン"),
    DTV_WINDOW_LINE(959, "tools: antenna power off", "Off", "オフ"),
    DTV_WINDOW_LINE(960, "schedule editor: network", "Network", "ネットワーク"),
    DTV_WINDOW_LINE(966, "hint: captions off, click shows them", "Show captions", "字幕を表示"),
    DTV_WINDOW_LINE(967, "hint: captions on, click hides them", "Hide captions", "字幕を消す"),
    DTV_WINDOW_LINE(1412, "hint: guide", "Channel list and guide", "チャンネル一覧と番組表"),
};

#undef DTV_WINDOW_LINE

}  // namespace viewer
