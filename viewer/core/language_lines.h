// The viewer's languages and the one table of their window texts. Each language's file
// ("Menu_*.txt" in the install folder) is generated at build time from this table, one text per
// line in the language's code page; a line number the table does not hold stays empty in every
// file. The windows and the core address texts only through a TextLine (below).
//
// Texts here are written in UTF-8; the generator converts each into its file's code page and
// refuses the build when one does not convert cleanly. English is read with the system code
// page (0), which differs from one computer to another, so its texts stay ASCII.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace viewer {

// Sizes both kLanguages and the `texts` array of each LanguageLine, so a new language needs this
// count, a row and one more text in every line. The compiler rejects too many entries but not too
// few: with the count at 10, a line that still has nine texts compiles and leaves texts[9] null. A
// missing row would be filled with zeros, and its null file name would then be matched by language
// value 0.
inline constexpr std::size_t kLanguageCount = 9;

// One row per "Language" registry value 1 to 9; any other value falls back to the English file
// with character set 238 (see LoadLanguageMenuFile).
struct LanguageRow {
  // The key LoadLanguageFile compares with the requested language. That search runs through all
  // rows without stopping, so with a duplicate value the later row would win. The values also run
  // one ahead of the row's index: value 5 is row 4, and its texts are texts[4] in each
  // LanguageLine.
  std::uint32_t value;
  // Appended to the folder as it is, with nothing put between them, so the folder has to bring its
  // own trailing separator. Language 3 thus reads the folder's text followed directly by
  // "Menu_F.txt". UTF-16, because the path goes to CreateFileW.
  const char16_t* fileName;
  // The UI face name as bytes in `faceCodePage` (the Traditional Chinese face is known by its
  // name in code page 950).
  const char* faceBytes;
  // Applies to `faceBytes` alone and says nothing about the language file. The Simplified Chinese
  // row shows the difference: its face name is read with 65001, its file with 936. A face name
  // written in another page than the one given here decodes to different characters, and the font
  // would then be asked for under a name that does not exist.
  std::uint32_t faceCodePage;
  // Copied to LanguageCharset next to the face name. It does not follow from `codePage`: the
  // German and Portuguese rows share 238, although their files are in 65001 and 1252. Set both
  // when adding a row. The English row's 0 counts only for value 1, since the fallback for unknown
  // values sets 238 itself.
  std::uint8_t charSet;
  // Used in both directions: fillList decodes the file's lines with it and LanguageLineBytes
  // encodes a text back into it. It must match the bytes of the file. In UTF-8 "ü" is the two
  // bytes C3 BC; read with 1252 they would show as two characters, "Ã¼". The page must also never
  // use the byte of CR or LF inside a character, because the file is split into lines before it is
  // decoded, so a UTF-16 file would not work here.
  std::uint32_t codePage;  // 0: the system code page
  // The language's name to Qt ("zh_TW"), whose own dialogs then speak it.
  const char* locale;
};

// Plain ASCII, so its bytes mean the same in page 65001 as in the other pages used here. It is
// shared by the rows below, by the fallback for an unknown language and by the Latin and default
// broadcast rows in language.cpp; a change here reaches the UI font and the broadcast font
// together.
inline constexpr char kArial[] = "Arial";
// Serves three places that should agree: the Japanese UI row below, location 1 and broadcast page
// 932. The text has to match the name the installed font reports, not its file name, because it is
// handed on as a face name. All its characters are ASCII, which is why page 65001 can decode it
// although the texts shown with it are in 932.
inline constexpr char kJapaneseFace[] = "FZGothic_JIS&ARIB STD-B24";
// 細明體 in code page 950.
inline constexpr char kMingLiuFace[] = "\xB2\xD3\xA9\xFA\xC5\xE9";

// The order matters in two ways. Row 0 must stay English, because LoadLanguageFile takes the file
// name and locale from it for an unknown value, and the row order is the order of the texts in
// every LanguageLine. Moving a row without moving that column would put one language's texts under
// another's name. Two traces: value 5 gives the face name decoded with 950, character set 136 and
// the file "Menu_TC.txt" decoded with 950; value 12 matches nothing and gives "Menu_ENG.txt" in
// page 0 with Arial and 238.
inline constexpr std::array<LanguageRow, kLanguageCount> kLanguages = {{
    {1, u"Menu_ENG.txt", kArial, 65001, 0, 0, "en"},
    {2, u"Menu_G.txt", kArial, 65001, 238, 65001, "de"},
    {3, u"Menu_F.txt", kArial, 65001, 238, 65001, "fr"},
    {4, u"Menu_J.txt", kJapaneseFace, 65001, 128, 932, "ja"},
    {5, u"Menu_TC.txt", kMingLiuFace, 950, 136, 950, "zh_TW"},
    {6, u"Menu_SC.txt", kArial, 65001, 134, 936, "zh_CN"},
    {7, u"Menu_P.txt", kArial, 65001, 238, 1252, "pt"},
    {8, u"Menu_S.txt", kArial, 65001, 238, 1252, "es"},
    {9, u"Menu_I.txt", kArial, 65001, 238, 1252, "it"},
}};

// Every line of the files that the viewer reads, in ascending order. The windows and the core
// address a text only through a TextLine, and the compiler makes a TextLine only from a number of
// this list: a read of any other line does not build, and a line here without its text in every
// file fails the language tests.
inline constexpr int kReadLines[] = {
    1,   2,   3,   4,   5,   6,   7,   11,  16,  17,  21,  22,  23,  25,  26,  27,  33,  36,  37,  39,  41,
    46,  47,  83,  84,  85,  86,  87,  88,  89,  90,  92,  100, 108, 110, 113, 114, 115, 116, 118, 119, 127,
    128, 129, 131, 135, 136, 138, 141, 152, 157, 175, 183, 199, 200, 215, 218, 227, 229, 237, 240, 269, 270,
    272, 287, 294, 303, 311, 312, 314, 315, 316, 321, 323, 325, 326, 327, 328, 333, 337, 342, 344, 346, 347,
    348, 349, 350, 351, 352, 354, 355, 356, 357, 358, 359, 360, 361, 362, 363, 364, 366, 367, 368, 369, 370,
    371, 372, 373, 374, 375, 376, 377, 378, 379, 380, 381, 382, 383, 384, 385, 386, 387, 388, 389, 390, 391,
    392, 393, 394, 395, 396, 397, 398, 399, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412,
    750, 753, 754, 924, 942, 944, 945, 946, 947, 948, 949, 950, 951, 952, 957, 958, 959, 960, 965, 966, 967,
    976, 1412, 1420, 1422, 1423, 1424, 1425, 1426, 1427, 1428, 1430, 1431, 1432, 1433, 1434, 1435, 1436, 1437,
    1438, 1439, 1440, 1441, 1442, 1450, 1451, 1452, 1453, 1454, 1455, 1456, 1457, 1458, 1459, 1460, 1461, 1462, 1463, 1464, 1465, 1466, 1467, 1468, 1469, 1470, 1471, 1472, 1473,
    1474, 1475, 1476, 1477, 1478, 1479, 1480, 1486, 1490, 1500, 1501, 1530, 1560, 1561, 1590, 1591, 1592, 1593, 1594, 1595,
    1700,
    1710, 1711, 1712, 1713, 1714, 1715, 1716, 1717, 1718, 1719, 1720, 1721, 1722, 1723,
};

// Tells whether a number is in kReadLines. It is constexpr so that the TextLine constructor can
// call it while compiling, which is where an unknown number has to be caught. 0 is not in the list
// and gives false, so the constructor has to let it through by itself. Numbers inside a gap are
// refused as well: 7 and 11 are listed, 8 is not.
constexpr bool IsReadLine(int number) {
  // A plain search from the front that relies on equality only. The ascending order of the list
  // helps the reader and is not needed for a right answer; a number out of order would still be
  // found. The cost falls on the build, because a TextLine is checked during compilation and
  // carries just its number afterwards.
  for (int line : kReadLines)
    if (line == number) return true;
  return false;
}

// Not constexpr: reached only for a number missing from kReadLines, which stops the build there.
void LanguageLineNotInReadLines();

// The number of a line the viewer reads; 0 (a line no window reads) stands for "no line" in the
// tables that have an optional text and reads as the empty text. Tables that hold TextLines are
// constexpr: a compiler may leave the check out of a merely const table's initializer.
class TextLine {
 public:
  constexpr TextLine() = default;
  // consteval forces each conversion from a number to happen during compilation, so the check
  // costs nothing at run time and cannot be skipped. It also means that only a constant can become
  // a TextLine: LanguageText(1437) builds, while passing an int variable does not. The constructor
  // is left implicit so that callers and tables can write the bare number. Code that picks a line
  // at run time has to choose between finished TextLine values, for example from an array such as
  // kWeekdayLines.
  consteval TextLine(int number) : number_(number) {  // NOLINT: numbers are written as numbers
    // Calling a function that is not constexpr is not allowed in a constant evaluation, so
    // reaching this call is itself the build error, and the function's name appears in the
    // message. TextLine(7) passes the test, TextLine(8) stops the build, and TextLine(0) skips the
    // search because of the first condition. To use a new line, add its number to kReadLines and
    // give it a text in the files.
    if (number != 0 && !IsReadLine(number)) LanguageLineNotInReadLines();
  }
  // The value is the index into LanguageMenuHolder, counted from 0, and also the key that
  // MessageText compares with LanguageLine::line.
  constexpr int number() const { return number_; }
  // The way back to a plain number is open at run time, unlike the way in. It lets the first rows
  // of kLanguageLines use kLineNoProgramName and kLineOneSegmentSuffix for their int key. Once
  // converted, the number has lost its check: arithmetic on it gives an ordinary int, which cannot
  // be turned into a TextLine again unless it is a constant.
  constexpr operator int() const { return number_; }  // NOLINT: used where a line number is

 private:
  // Either 0 or a number of kReadLines. The two constructors are the only code that sets it from
  // outside, and copying passes on a value already checked, so a lookup need not ask again whether
  // the number is one the viewer reads. It still has to ask whether the loaded list is long
  // enough.
  int number_ = 0;
};

// A run of consecutive lines (the weekdays, the areas) as an array, each checked as above.
template <int First, std::size_t Count>
consteval std::array<TextLine, Count> TextLineRun() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<TextLine, Count>{TextLine(First + static_cast<int>(I))...};
  }(std::make_index_sequence<Count>{});
}

// Line numbers with a meaning in several places.
inline constexpr TextLine kLineNoProgramName = 314;     // shown for missing information
// The text holds only the middle part, without digit or brackets: with the English "Seg" the mark
// reads "(1Seg)", with the Japanese text "(1セグ)". The caller adds the rest, so a translation must
// not bring its own "(1" or ")". The same constant is the key of the line's row in kLanguageLines,
// which keeps the reader and the table on one number.
inline constexpr TextLine kLineOneSegmentSuffix = 753;  // between "(1" and ")" after a one-segment name
// Sunday to Saturday, by the day of the week 0 to 6.
inline constexpr std::array<TextLine, 7> kWeekdayLines = TextLineRun<1, 7>();

struct LanguageLine {
  // The index of the text in the loaded list, which counts from 0: the text of 1454 is therefore
  // the 1455th line of the file. It must be unique, since MessageText joins the English texts of
  // all rows with the same number. Being a plain int, it is not checked against kReadLines when
  // written as a bare number; a row that should be shown needs its number there as well.
  int line;
  // A note for whoever translates or edits the row, and the place where the order of the values is
  // written down. The code in language.cpp does not read it, so nothing there notices when the
  // note and a call to MessageText disagree: change both together. Where a value is itself a text
  // of this table, the note names the lines it can come from, as 1464 does with 1465 to 1470. Such
  // a part has to fit into the sentence around it, which is why those texts begin in lower case in
  // English and carry no full stop.
  const char* meaning;
  // UTF-8, in the order of kLanguages: English, German, French, Japanese, Traditional Chinese,
  // Simplified Chinese, Portuguese, Spanish, Italian.
  std::array<const char*, kLanguageCount> texts;
};

// In ascending line order.
inline constexpr LanguageLine kLanguageLines[] = {
    {kLineNoProgramName,
     "shown for missing information: a program without a name, an event or recording without text",
     {"No information", "Keine Angaben", "Aucune information", "情報なし", "無資訊", "无信息", "Sem informação",
      "Sin información", "Nessuna informazione"}},
    {kLineOneSegmentSuffix,
     "one-segment mark, shown as (1...) after the name",
     {"Seg", "Seg", "Seg", "セグ", "Seg", "Seg", "Seg", "Seg", "Seg"}},
    {1450,
     "box caption: a recording refused or ended by the disk",
     {"Recording", "Aufnahme", "Enregistrement", "録画", "錄影", "录像", "Gravação", "Grabación", "Registrazione"}},
    {1451,
     "recording refused: %1 the record folder (its Linux path), %2 the reason (lines 1454 to 1460 and 1700)",
     {"Cannot record: the record folder %1 cannot be written (%2). Choose another record folder on the settings "
      "page.",
      "Aufnahme nicht möglich: In den Aufnahmeordner %1 kann nicht geschrieben werden (%2). Wählen Sie auf der "
      "Seite Einstellungen einen anderen Aufnahmeordner.",
      "Enregistrement impossible : le dossier d'enregistrement %1 n'est pas accessible en écriture (%2). Choisissez "
      "un autre dossier d'enregistrement dans la page Paramètres.",
      "録画できません: 録画フォルダー %1 に書き込めません (%2)。設定ページで別の録画フォルダーを選んでください。",
      "無法錄影：無法寫入錄影資料夾 %1 (%2)。請在設定頁面選擇其他錄影資料夾。",
      "无法录像：无法写入录像文件夹 %1 (%2)。请在设置页面选择其他录像文件夹。",
      "Não é possível gravar: não é possível escrever na pasta de gravação %1 (%2). Escolha outra pasta de gravação "
      "na página Configurações.",
      "No se puede grabar: no se puede escribir en la carpeta de grabación %1 (%2). Elija otra carpeta de grabación "
      "en la página Configuración.",
      "Impossibile registrare: non è possibile scrivere nella cartella di registrazione %1 (%2). Scegliete un'altra "
      "cartella di registrazione nella pagina Impostazioni."}},
    {1452,
     "recording ended by a failure: %1 the reason, %2 the size kept, %3 the recording's file (its Linux path)",
     {"The recording stopped: %1. What was recorded until then is kept: %2 in %3.",
      "Die Aufnahme wurde beendet: %1. Was bis dahin aufgenommen wurde, bleibt erhalten: %2 in %3.",
      "L'enregistrement s'est arrêté : %1. Ce qui a été enregistré jusque-là est conservé : %2 dans %3.",
      "録画を停止しました: %1。それまでに録画した分は保存されています: %3 (%2)。",
      "錄影已停止：%1。之前錄下的內容已保留：%3 (%2)。",
      "录像已停止：%1。之前录下的内容已保留：%3 (%2)。",
      "A gravação parou: %1. O que foi gravado até então foi mantido: %2 em %3.",
      "La grabación se detuvo: %1. Lo grabado hasta entonces se conserva: %2 en %3.",
      "La registrazione si è fermata: %1. Quanto registrato fino ad allora è conservato: %2 in %3."}},
    {1453,
     "advice after a recording ended by its disk",
     {"Free some space on the disk or choose another record folder on the settings page.",
      "Schaffen Sie Platz auf dem Datenträger oder wählen Sie auf der Seite Einstellungen einen anderen "
      "Aufnahmeordner.",
      "Libérez de la place sur le disque ou choisissez un autre dossier d'enregistrement dans la page Paramètres.",
      "ディスクの空き容量を増やすか、設定ページで別の録画フォルダーを選んでください。",
      "請釋放磁碟空間，或在設定頁面選擇其他錄影資料夾。", "请释放磁盘空间，或在设置页面选择其他录像文件夹。",
      "Libere espaço no disco ou escolha outra pasta de gravação na página Configurações.",
      "Libere espacio en el disco o elija otra carpeta de grabación en la página Configuración.",
      "Liberate spazio sul disco o scegliete un'altra cartella di registrazione nella pagina Impostazioni."}},
    {1454,
     "reason of a file error: the disk is full",
     {"the disk is full", "der Datenträger ist voll", "le disque est plein", "ディスクがいっぱいです", "磁碟已滿",
      "磁盘已满", "o disco está cheio", "el disco está lleno", "il disco è pieno"}},
    {1455,
     "reason of a file error: no permission, or a read-only disk",
     {"writing there is not allowed: no permission, or the disk is read-only",
      "dort darf nicht geschrieben werden: keine Berechtigung, oder der Datenträger ist schreibgeschützt",
      "l'écriture n'y est pas permise : pas d'autorisation, ou le disque est en lecture seule",
      "書き込みが許可されていません (権限がないか、ディスクが読み取り専用です)",
      "不允許寫入 (沒有權限，或磁碟為唯讀)", "不允许写入 (没有权限，或磁盘为只读)",
      "não é permitido escrever ali: sem permissão, ou o disco é somente leitura",
      "no se permite escribir allí: sin permiso, o el disco es de solo lectura",
      "non è consentito scrivere lì: nessun permesso, oppure il disco è di sola lettura"}},
    {1456,
     "reason of a file error: the folder does not exist",
     {"the folder does not exist", "der Ordner existiert nicht", "le dossier n'existe pas", "フォルダーがありません",
      "資料夾不存在", "文件夹不存在", "a pasta não existe", "la carpeta no existe", "la cartella non esiste"}},
    {1457,
     "reason of a file error: a file stands where the folder should be",
     {"a file stands where the folder should be", "an der Stelle des Ordners steht eine Datei",
      "un fichier se trouve à la place du dossier", "フォルダーの場所に同じ名前のファイルがあります",
      "資料夾的位置上有一個同名檔案", "文件夹的位置上有一个同名文件", "há um arquivo no lugar da pasta",
      "hay un archivo en lugar de la carpeta", "al posto della cartella c'è un file"}},
    {1458,
     "reason of a file error: another program holds the file",
     {"another program holds the file", "ein anderes Programm hält die Datei offen",
      "un autre programme tient le fichier ouvert", "別のプログラムがファイルを使用中です",
      "另一個程式正在使用該檔案", "另一个程序正在使用该文件", "outro programa está usando o arquivo",
      "otro programa tiene el archivo abierto", "un altro programma tiene aperto il file"}},
    {1459,
     "reason of a file error: the file does not exist",
     {"the file does not exist", "die Datei existiert nicht", "le fichier n'existe pas", "ファイルがありません",
      "檔案不存在", "文件不存在", "o arquivo não existe", "el archivo no existe", "il file non esiste"}},
    {1460,
     "reason of a file error: any other",
     {"the system refused the file", "das System hat die Datei abgelehnt", "le système a refusé le fichier",
      "システムがファイルを拒否しました", "系統拒絕了該檔案", "系统拒绝了该文件", "o sistema recusou o arquivo",
      "el sistema rechazó el archivo", "il sistema ha rifiutato il file"}},
    {1461,
     "recording refused by the media library",
     {"Cannot record: the recording did not start. Try again in a moment.",
      "Aufnahme nicht möglich: Die Aufnahme ist nicht gestartet. Versuchen Sie es gleich noch einmal.",
      "Enregistrement impossible : l'enregistrement n'a pas démarré. Réessayez dans un instant.",
      "録画できません: 録画が開始されませんでした。しばらくしてからもう一度お試しください。",
      "無法錄影：錄影沒有開始。請稍後再試。", "无法录像：录像没有开始。请稍后再试。",
      "Não é possível gravar: a gravação não começou. Tente novamente em instantes.",
      "No se puede grabar: la grabación no comenzó. Inténtelo de nuevo en un momento.",
      "Impossibile registrare: la registrazione non è partita. Riprovate tra un momento."}},
    {1462,
     "scan stopped by a refused write, the list from before put back: %1 the reason, %2 the device data folder",
     {"The channel scan stopped: a channel file could not be written (%1). The channel list from before the scan is "
      "back as it was. Free some space on the disk that holds %2, then scan again.",
      "Der Sendersuchlauf wurde beendet: Eine Senderdatei konnte nicht geschrieben werden (%1). Die Senderliste von "
      "vor dem Suchlauf ist wiederhergestellt. Schaffen Sie Platz auf dem Datenträger mit %2 und starten Sie den "
      "Suchlauf erneut.",
      "La recherche des chaînes s'est arrêtée : un fichier de chaînes n'a pas pu être écrit (%1). La liste des "
      "chaînes d'avant la recherche est rétablie. Libérez de la place sur le disque qui contient %2, puis relancez "
      "la recherche.",
      "チャンネルスキャンを停止しました: チャンネルファイルに書き込めません (%1)。スキャン前のチャンネルリストに"
      "戻しました。%2 のあるディスクの空き容量を増やしてから、もう一度スキャンしてください。",
      "頻道掃描已停止：無法寫入頻道檔案 (%1)。已恢復掃描前的頻道清單。請釋放 %2 所在磁碟的空間，然後再次掃描。",
      "频道扫描已停止：无法写入频道文件 (%1)。已恢复扫描前的频道列表。请释放 %2 所在磁盘的空间，然后再次扫描。",
      "A busca de canais parou: um arquivo de canais não pôde ser escrito (%1). A lista de canais de antes da busca "
      "foi restaurada. Libere espaço no disco que contém %2 e faça a busca novamente.",
      "La búsqueda de canales se detuvo: no se pudo escribir un archivo de canales (%1). Se restauró la lista de "
      "canales de antes de la búsqueda. Libere espacio en el disco que contiene %2 y vuelva a buscar.",
      "La ricerca dei canali si è fermata: non è stato possibile scrivere un file dei canali (%1). L'elenco dei "
      "canali di prima della ricerca è stato ripristinato. Liberate spazio sul disco che contiene %2, poi ripetete "
      "la ricerca."}},
    {1463,
     "scan stopped by a refused write, no list before it: %1 the reason, %2 the device data folder",
     {"The channel scan stopped: a channel file could not be written (%1). The channels found until then may be "
      "incomplete. Free some space on the disk that holds %2, then scan again.",
      "Der Sendersuchlauf wurde beendet: Eine Senderdatei konnte nicht geschrieben werden (%1). Die bis dahin "
      "gefundenen Sender sind möglicherweise unvollständig. Schaffen Sie Platz auf dem Datenträger mit %2 und "
      "starten Sie den Suchlauf erneut.",
      "La recherche des chaînes s'est arrêtée : un fichier de chaînes n'a pas pu être écrit (%1). Les chaînes "
      "trouvées jusque-là sont peut-être incomplètes. Libérez de la place sur le disque qui contient %2, puis "
      "relancez la recherche.",
      "チャンネルスキャンを停止しました: チャンネルファイルに書き込めません (%1)。それまでに見つかったチャンネルは"
      "不完全な可能性があります。%2 のあるディスクの空き容量を増やしてから、もう一度スキャンしてください。",
      "頻道掃描已停止：無法寫入頻道檔案 (%1)。之前找到的頻道可能不完整。請釋放 %2 所在磁碟的空間，然後再次掃描。",
      "频道扫描已停止：无法写入频道文件 (%1)。之前找到的频道可能不完整。请释放 %2 所在磁盘的空间，然后再次扫描。",
      "A busca de canais parou: um arquivo de canais não pôde ser escrito (%1). Os canais encontrados até então "
      "podem estar incompletos. Libere espaço no disco que contém %2 e faça a busca novamente.",
      "La búsqueda de canales se detuvo: no se pudo escribir un archivo de canales (%1). Los canales encontrados "
      "hasta entonces pueden estar incompletos. Libere espacio en el disco que contiene %2 y vuelva a buscar.",
      "La ricerca dei canali si è fermata: non è stato possibile scrivere un file dei canali (%1). I canali trovati "
      "fino ad allora potrebbero essere incompleti. Liberate spazio sul disco che contiene %2, poi ripetete la "
      "ricerca."}},
    {1464,
     "scan refused: %1 the setting (lines 1465 to 1470), %2 its value, %3 and %4 the range it must lie in",
     {"The channel scan cannot start: %1 %2 is outside %3 to %4. Correct the setting on the scan page and "
      "start the scan again.",
      "Der Sendersuchlauf kann nicht starten: %1 %2 liegt außerhalb von %3 bis %4. Korrigieren Sie die "
      "Einstellung auf der Suchlaufseite und starten Sie den Suchlauf erneut.",
      "La recherche des chaînes ne peut pas démarrer : %1 %2 est hors de la plage %3 à %4. Corrigez le "
      "réglage dans la page de recherche et relancez la recherche.",
      "チャンネルスキャンを開始できません: %1 %2 は %3 から %4 の範囲外です。スキャンページで設定を直してから、もう一度スキャンしてください。",
      "無法開始頻道掃描：%1 %2 超出 %3 至 %4 的範圍。請在掃描頁面修正設定，然後再次掃描。",
      "无法开始频道扫描：%1 %2 超出 %3 至 %4 的范围。请在扫描页面修正设置，然后再次扫描。",
      "A busca de canais não pode começar: %1 %2 está fora do intervalo de %3 a %4. Corrija a configuração "
      "na página de busca e faça a busca novamente.",
      "La búsqueda de canales no puede comenzar: %1 %2 está fuera del intervalo de %3 a %4. Corrija el "
      "ajuste en la página de búsqueda y vuelva a buscar.",
      "La ricerca dei canali non può partire: %1 %2 è fuori dall'intervallo da %3 a %4. Correggete "
      "l'impostazione nella pagina di ricerca e ripetete la ricerca."}},
    {1465,
     "scan setting named in line 1464: the scan type",
     {"the scan type",
      "der Suchlauftyp",
      "le type de recherche",
      "スキャンの種類",
      "掃描類型",
      "扫描类型",
      "o tipo de busca",
      "el tipo de búsqueda",
      "il tipo di ricerca"}},
    {1466,
     "scan setting named in line 1464: the satellite transponder",
     {"the BS/CS transponder",
      "der BS/CS-Transponder",
      "le transpondeur BS/CS",
      "BS/CS トランスポンダー",
      "BS/CS 轉頻器",
      "BS/CS 转发器",
      "o transponder BS/CS",
      "el transpondedor BS/CS",
      "il transponder BS/CS"}},
    {1467,
     "scan setting named in line 1464: the cable channel",
     {"the cable channel",
      "der Kabelkanal",
      "le canal du câble",
      "ケーブルチャンネル",
      "有線頻道",
      "有线频道",
      "o canal a cabo",
      "el canal de cable",
      "il canale via cavo"}},
    {1468,
     "scan setting named in line 1464: the channel",
     {"the channel",
      "der Kanal",
      "le canal",
      "チャンネル",
      "頻道",
      "频道",
      "o canal",
      "el canal",
      "il canale"}},
    {1469,
     "scan setting named in line 1464: the prefecture",
     {"the prefecture",
      "die Präfektur",
      "la préfecture",
      "都道府県",
      "都道府縣",
      "都道府县",
      "a prefeitura",
      "la prefectura",
      "la prefettura"}},
    {1470,
     "scan setting named in line 1464: the bandwidth",
     {"the bandwidth (MHz)",
      "die Bandbreite (MHz)",
      "la largeur de bande (MHz)",
      "帯域幅 (MHz)",
      "頻寬 (MHz)",
      "带宽 (MHz)",
      "a largura de banda (MHz)",
      "el ancho de banda (MHz)",
      "la larghezza di banda (MHz)"}},
    {1471,
     "the channel list from before a scan not put back: %1 the files with their reasons, %2 the folder of the copies",
     {"The channel list from before the scan could not be put back whole: %1. Its copy stays in %2; the "
      "viewer tries again at its next start. Make sure the folder can be written and the disk has space, "
      "then start the viewer again.",
      "Die Senderliste von vor dem Suchlauf konnte nicht vollständig wiederhergestellt werden: %1. Ihre "
      "Kopie bleibt in %2; der Viewer versucht es beim nächsten Start erneut. Sorgen Sie dafür, dass in den "
      "Ordner geschrieben werden kann und der Datenträger Platz hat, und starten Sie den Viewer erneut.",
      "La liste des chaînes d'avant la recherche n'a pas pu être rétablie entièrement : %1. Sa copie reste "
      "dans %2 ; le lecteur réessaie à son prochain démarrage. Vérifiez que le dossier est accessible en "
      "écriture et que le disque a de la place, puis redémarrez le lecteur.",
      "スキャン前のチャンネルリストを完全には戻せませんでした: %1。コピーは %2 "
      "に残してあり、次回の起動時にもう一度戻します。フォルダーに書き込めることとディスクに空きがあることを確かめてから、ビューアーを起動し直してください。",
      "無法完整恢復掃描前的頻道清單：%1。其副本保留在 %2，下次啟動時會再試一次。請確認資料夾可寫入且磁碟有空間，然後重新啟動程式。",
      "无法完整恢复扫描前的频道列表：%1。其副本保留在 %2，下次启动时会再试一次。请确认文件夹可写入且磁盘有空间，然后重新启动程序。",
      "A lista de canais de antes da busca não pôde ser restaurada por inteiro: %1. A cópia fica em %2; o "
      "programa tenta de novo na próxima inicialização. Verifique se a pasta pode ser escrita e se o disco "
      "tem espaço, depois inicie o programa novamente.",
      "La lista de canales de antes de la búsqueda no se pudo restaurar entera: %1. Su copia queda en %2; "
      "el programa lo intenta de nuevo en el próximo inicio. Compruebe que se puede escribir en la carpeta "
      "y que el disco tiene espacio, y vuelva a iniciar el programa.",
      "L'elenco dei canali di prima della ricerca non è stato ripristinato per intero: %1. La copia resta "
      "in %2; il programma riprova al prossimo avvio. Verificate che nella cartella si possa scrivere e che "
      "il disco abbia spazio, poi riavviate il programma."}},
    {1472,
     "a scan refused while an earlier scan's copies wait to be put back: %1 their folder",
     {"The channel list kept from an earlier scan is still waiting to be put back (in %1), so the scan has "
      "not started. Close the viewer and start it again to put it back, then scan.",
      "Die bei einem früheren Suchlauf aufbewahrte Senderliste wartet noch auf ihre Wiederherstellung (in "
      "%1), daher wurde der Suchlauf nicht gestartet. Schließen Sie den Viewer und starten Sie ihn neu, um "
      "sie wiederherzustellen; suchen Sie dann erneut.",
      "La liste des chaînes conservée lors d'une recherche précédente attend encore d'être rétablie (dans "
      "%1) ; la recherche n'a donc pas démarré. Fermez le lecteur et relancez-le pour la rétablir, puis "
      "lancez la recherche.",
      "以前のスキャンで保管したチャンネルリストがまだ戻されていません (%1)。そのためスキャンを開始していません。ビューアーを閉じて起動し直すと戻ります。その後スキャンしてください。",
      "先前掃描時保留的頻道清單尚未恢復 (%1)，因此沒有開始掃描。請關閉程式再重新啟動以恢復清單，然後再掃描。",
      "先前扫描时保留的频道列表尚未恢复 (%1)，因此没有开始扫描。请关闭程序再重新启动以恢复列表，然后再扫描。",
      "A lista de canais guardada de uma busca anterior ainda espera ser restaurada (em %1), por isso a "
      "busca não começou. Feche o programa e inicie-o novamente para restaurá-la, depois faça a busca.",
      "La lista de canales guardada de una búsqueda anterior todavía espera ser restaurada (en %1), por eso "
      "la búsqueda no comenzó. Cierre el programa y vuelva a iniciarlo para restaurarla, y después busque.",
      "L'elenco dei canali conservato da una ricerca precedente attende ancora di essere ripristinato (in "
      "%1), quindi la ricerca non è partita. Chiudete il programma e riavviatelo per ripristinarlo, poi "
      "eseguite la ricerca."}},
    {1473,
     "the channel list not copied aside before a scan: %1 the file with its reason, %2 the device data folder",
     {"The channel list could not be copied aside before the scan: %1. The scan has not started and the "
      "channels are as they were. Free some space on the disk that holds %2 or make the folder writable, "
      "then start the scan again.",
      "Die Senderliste konnte vor dem Suchlauf nicht gesichert werden: %1. Der Suchlauf wurde nicht "
      "gestartet, die Sender sind unverändert. Schaffen Sie Platz auf dem Datenträger mit %2 oder machen "
      "Sie den Ordner beschreibbar und starten Sie den Suchlauf erneut.",
      "La liste des chaînes n'a pas pu être mise de côté avant la recherche : %1. La recherche n'a pas "
      "démarré et les chaînes sont inchangées. Libérez de la place sur le disque qui contient %2 ou rendez "
      "le dossier accessible en écriture, puis relancez la recherche.",
      "スキャンの前にチャンネルリストを保管できませんでした: %1。スキャンは開始しておらず、チャンネルは元のままです。%2 "
      "のあるディスクの空き容量を増やすか、フォルダーを書き込み可能にしてから、もう一度スキャンしてください。",
      "掃描前無法保留頻道清單：%1。沒有開始掃描，頻道維持原樣。請釋放 %2 所在磁碟的空間或讓資料夾可寫入，然後再次掃描。",
      "扫描前无法保留频道列表：%1。没有开始扫描，频道保持原样。请释放 %2 所在磁盘的空间或让文件夹可写入，然后再次扫描。",
      "A lista de canais não pôde ser guardada antes da busca: %1. A busca não começou e os canais estão "
      "como estavam. Libere espaço no disco que contém %2 ou permita escrever na pasta, depois faça a busca "
      "novamente.",
      "La lista de canales no se pudo guardar antes de la búsqueda: %1. La búsqueda no comenzó y los "
      "canales siguen como estaban. Libere espacio en el disco que contiene %2 o permita escribir en la "
      "carpeta, y vuelva a buscar.",
      "L'elenco dei canali non è stato messo da parte prima della ricerca: %1. La ricerca non è partita e i "
      "canali sono come prima. Liberate spazio sul disco che contiene %2 o rendete scrivibile la cartella, "
      "poi ripetete la ricerca."}},
    {1474,
     "reason of a file error: the path is too long",
     {"the path is too long",
      "der Pfad ist zu lang",
      "le chemin est trop long",
      "パスが長すぎます",
      "路徑太長",
      "路径太长",
      "o caminho é longo demais",
      "la ruta es demasiado larga",
      "il percorso è troppo lungo"}},
    {1475,
     "a schedule not saved: %1 the file (its Linux path), %2 the reason",
     {"The schedule was not saved: %1 could not be written (%2). Make sure the folder can be written and "
      "the disk has space, then add the schedule again.",
      "Die Aufnahmeplanung wurde nicht gespeichert: %1 konnte nicht geschrieben werden (%2). Sorgen Sie "
      "dafür, dass in den Ordner geschrieben werden kann und der Datenträger Platz hat, und fügen Sie die "
      "Planung erneut hinzu.",
      "La programmation n'a pas été enregistrée : %1 n'a pas pu être écrit (%2). Vérifiez que le dossier "
      "est accessible en écriture et que le disque a de la place, puis ajoutez de nouveau la programmation.",
      "予約を保存できませんでした: %1 に書き込めません (%2)。フォルダーに書き込めることとディスクに空きがあることを確かめてから、もう一度予約を追加してください。",
      "預約沒有儲存：無法寫入 %1 (%2)。請確認資料夾可寫入且磁碟有空間，然後再次新增預約。",
      "预约没有保存：无法写入 %1 (%2)。请确认文件夹可写入且磁盘有空间，然后再次添加预约。",
      "O agendamento não foi salvo: %1 não pôde ser escrito (%2). Verifique se a pasta pode ser escrita e "
      "se o disco tem espaço, depois adicione o agendamento novamente.",
      "La programación no se guardó: no se pudo escribir %1 (%2). Compruebe que se puede escribir en la "
      "carpeta y que el disco tiene espacio, y añada la programación de nuevo.",
      "La programmazione non è stata salvata: non è stato possibile scrivere %1 (%2). Verificate che nella "
      "cartella si possa scrivere e che il disco abbia spazio, poi aggiungete di nuovo la programmazione."}},
    {1476,
     "a schedule not saved: the list is full",
     {"The schedule was not saved: the list already holds the most schedules it can keep (65535). Delete "
      "some, then add the schedule again.",
      "Die Aufnahmeplanung wurde nicht gespeichert: Die Liste enthält bereits die größtmögliche Zahl von "
      "Planungen (65535). Löschen Sie einige und fügen Sie die Planung dann erneut hinzu.",
      "La programmation n'a pas été enregistrée : la liste contient déjà le nombre maximal de "
      "programmations (65535). Supprimez-en quelques-unes, puis ajoutez de nouveau la programmation.",
      "予約を保存できませんでした: 予約の数が上限 (65535) に達しています。いくつか削除してから、もう一度予約を追加してください。",
      "預約沒有儲存：清單中的預約已達上限 (65535)。請刪除一些，然後再次新增預約。",
      "预约没有保存：列表中的预约已达上限 (65535)。请删除一些，然后再次添加预约。",
      "O agendamento não foi salvo: a lista já contém o máximo de agendamentos (65535). Exclua alguns e "
      "adicione o agendamento novamente.",
      "La programación no se guardó: la lista ya contiene el máximo de programaciones (65535). Elimine "
      "algunas y añada la programación de nuevo.",
      "La programmazione non è stata salvata: l'elenco contiene già il numero massimo di programmazioni "
      "(65535). Eliminatene alcune, poi aggiungete di nuovo la programmazione."}},
    {1477,
     "a TV guide site not saved: %1 the file (its Linux path), %2 the reason",
     {"The TV guide site was not saved: %1 could not be written (%2). Make sure the folder can be written "
      "and the disk has space, then add the site again.",
      "Die Programmführer-Seite wurde nicht gespeichert: %1 konnte nicht geschrieben werden (%2). Sorgen "
      "Sie dafür, dass in den Ordner geschrieben werden kann und der Datenträger Platz hat, und fügen Sie "
      "die Seite erneut hinzu.",
      "Le site du guide des programmes n'a pas été enregistré : %1 n'a pas pu être écrit (%2). Vérifiez que "
      "le dossier est accessible en écriture et que le disque a de la place, puis ajoutez de nouveau le "
      "site.",
      "番組表サイトを保存できませんでした: %1 に書き込めません (%2)。フォルダーに書き込めることとディスクに空きがあることを確かめてから、もう一度サイトを追加してください。",
      "節目表網站沒有儲存：無法寫入 %1 (%2)。請確認資料夾可寫入且磁碟有空間，然後再次新增網站。",
      "节目表网站没有保存：无法写入 %1 (%2)。请确认文件夹可写入且磁盘有空间，然后再次添加网站。",
      "O site do guia de programação não foi salvo: %1 não pôde ser escrito (%2). Verifique se a pasta pode "
      "ser escrita e se o disco tem espaço, depois adicione o site novamente.",
      "El sitio de la guía de programación no se guardó: no se pudo escribir %1 (%2). Compruebe que se "
      "puede escribir en la carpeta y que el disco tiene espacio, y añada el sitio de nuevo.",
      "Il sito della guida ai programmi non è stato salvato: non è stato possibile scrivere %1 (%2). "
      "Verificate che nella cartella si possa scrivere e che il disco abbia spazio, poi aggiungete di nuovo "
      "il sito."}},
    {1478,
     "a TV guide site not saved: the list is full",
     {"The TV guide site was not saved: the list already holds the most sites it can keep (65535). Delete "
      "some, then add the site again.",
      "Die Programmführer-Seite wurde nicht gespeichert: Die Liste enthält bereits die größtmögliche Zahl "
      "von Seiten (65535). Löschen Sie einige und fügen Sie die Seite dann erneut hinzu.",
      "Le site du guide des programmes n'a pas été enregistré : la liste contient déjà le nombre maximal de "
      "sites (65535). Supprimez-en quelques-uns, puis ajoutez de nouveau le site.",
      "番組表サイトを保存できませんでした: サイトの数が上限 (65535) に達しています。いくつか削除してから、もう一度サイトを追加してください。",
      "節目表網站沒有儲存：清單中的網站已達上限 (65535)。請刪除一些，然後再次新增網站。",
      "节目表网站没有保存：列表中的网站已达上限 (65535)。请删除一些，然后再次添加网站。",
      "O site do guia de programação não foi salvo: a lista já contém o máximo de sites (65535). Exclua "
      "alguns e adicione o site novamente.",
      "El sitio de la guía de programación no se guardó: la lista ya contiene el máximo de sitios (65535). "
      "Elimine algunos y añada el sitio de nuevo.",
      "Il sito della guida ai programmi non è stato salvato: l'elenco contiene già il numero massimo di "
      "siti (65535). Eliminatene alcuni, poi aggiungete di nuovo il sito."}},
    {1479,
     "the media library not loaded at start-up: %1 its file (its Linux path), %2 the reason",
     {"The library %1 could not be loaded (%2). Reinstall the application.",
      "Die Bibliothek %1 konnte nicht geladen werden (%2). Installieren Sie die Anwendung neu.",
      "La bibliothèque %1 n'a pas pu être chargée (%2). Réinstallez l'application.",
      "ライブラリ %1 を読み込めません (%2)。アプリケーションを再インストールしてください。",
      "無法載入程式庫 %1 (%2)。請重新安裝應用程式。",
      "无法加载库 %1 (%2)。请重新安装应用程序。",
      "A biblioteca %1 não pôde ser carregada (%2). Reinstale o aplicativo.",
      "No se pudo cargar la biblioteca %1 (%2). Vuelva a instalar la aplicación.",
      "Non è stato possibile caricare la libreria %1 (%2). Reinstallate l'applicazione."}},
    {1480,
     "the media library lacks an export: %1 its ordinal, %2 its name, %3 the library",
     {"The ordinal %1 (%2) could not be located in the library %3. The library does not match this viewer: "
      "reinstall the application.",
      "Die Ordinalzahl %1 (%2) wurde in der Bibliothek %3 nicht gefunden. Die Bibliothek passt nicht zu "
      "diesem Viewer: Installieren Sie die Anwendung neu.",
      "L'ordinal %1 (%2) est introuvable dans la bibliothèque %3. La bibliothèque ne correspond pas à ce "
      "lecteur : réinstallez l'application.",
      "ライブラリ %3 に序数 %1 (%2) が見つかりません。ライブラリがこのビューアーと合っていません。アプリケーションを再インストールしてください。",
      "在程式庫 %3 中找不到序數 %1 (%2)。程式庫與此程式不相符，請重新安裝應用程式。",
      "在库 %3 中找不到序号 %1 (%2)。库与此程序不匹配，请重新安装应用程序。",
      "O ordinal %1 (%2) não foi encontrado na biblioteca %3. A biblioteca não corresponde a este programa: "
      "reinstale o aplicativo.",
      "No se encontró el ordinal %1 (%2) en la biblioteca %3. La biblioteca no corresponde a este programa: "
      "vuelva a instalar la aplicación.",
      "L'ordinale %1 (%2) non è stato trovato nella libreria %3. La libreria non corrisponde a questo "
      "programma: reinstallate l'applicazione."}},
    {1486,
     "reason a recording ended (line 1452): the computer went to sleep",
     {"the computer went to sleep", "der Computer wurde in den Ruhezustand versetzt",
      "l'ordinateur s'est mis en veille", "コンピューターがスリープしました", "電腦已進入睡眠狀態",
      "电脑已进入睡眠状态", "o computador entrou em suspensão", "el equipo entró en suspensión",
      "il computer è entrato in sospensione"}},
    {1490,
     "a recording cannot be played: its file cannot be reached; %1 the reason, %2 the file (its Linux path)",
     {"The recording cannot be played: %1 (%2). If it is on a disk that was removed, connect the disk again and "
      "choose the recording once more.",
      "Die Aufnahme kann nicht abgespielt werden: %1 (%2). Liegt sie auf einem entfernten Datenträger, schließen "
      "Sie ihn wieder an und wählen Sie die Aufnahme erneut.",
      "L'enregistrement ne peut pas être lu : %1 (%2). S'il se trouve sur un disque retiré, rebranchez le disque "
      "et choisissez à nouveau l'enregistrement.",
      "録画を再生できません: %1 (%2)。取り外したディスクにある場合は、ディスクを接続し直してから録画をもう一度選んでください。",
      "無法播放錄影：%1 (%2)。若錄影位於已移除的磁碟上，請重新連接磁碟後再選擇一次該錄影。",
      "无法播放录像：%1 (%2)。若录像位于已移除的磁盘上，请重新连接磁盘后再选择一次该录像。",
      "A gravação não pode ser reproduzida: %1 (%2). Se ela estiver em um disco removido, conecte o disco "
      "novamente e escolha a gravação outra vez.",
      "La grabación no se puede reproducir: %1 (%2). Si está en un disco que se quitó, vuelva a conectar el disco "
      "y elija la grabación otra vez.",
      "La registrazione non può essere riprodotta: %1 (%2). Se si trova su un disco rimosso, ricollegate il disco "
      "e scegliete di nuovo la registrazione."}},
    {1590,
     "over the scan's progress bar: %1 the percent done, %2 the time left (line 1592 or 1593)",
     {"%1% done, about %2 left", "%1% erledigt, noch etwa %2", "%1% effectué, encore environ %2",
      "%1% 完了 (残り約%2)", "已完成 %1%，約剩 %2", "已完成 %1%，约剩 %2", "%1% concluído, faltam cerca de %2",
      "%1% completado, quedan unos %2", "%1% completato, mancano circa %2"}},
    {1591,
     "over the scan's progress bar before the time left is known: %1 the percent done",
     {"%1% done", "%1% erledigt", "%1% effectué", "%1% 完了", "已完成 %1%", "已完成 %1%", "%1% concluído",
      "%1% completado", "%1% completato"}},
    {1592,
     "a scan's time left from a minute on: %1 the minutes",
     {"%1 min", "%1 Min.", "%1 min", "%1分", "%1 分鐘", "%1 分钟", "%1 min", "%1 min", "%1 min"}},
    {1593,
     "a scan's time left under a minute: %1 the seconds",
     {"%1 s", "%1 s", "%1 s", "%1秒", "%1 秒", "%1 秒", "%1 s", "%1 s", "%1 s"}},
    {1594,
     "a channel scan stopped because the TV device stopped answering; the list from before was put back",
     {"The channel scan stopped: the TV device stopped answering. The channel list from before the scan was put "
      "back.",
      "Der Sendersuchlauf wurde beendet: Das TV-Gerät antwortet nicht mehr. Die Senderliste von vor dem Suchlauf "
      "wurde wiederhergestellt.",
      "La recherche des chaînes s'est arrêtée : l'appareil TV ne répond plus. La liste des chaînes d'avant la "
      "recherche a été rétablie.",
      "チャンネルスキャンを中止しました: TV デバイスが応答しなくなりました。スキャン前のチャンネルリストに戻しました。",
      "頻道掃描已停止：電視裝置沒有回應。已恢復掃描前的頻道清單。",
      "频道扫描已停止：电视设备没有响应。已恢复扫描前的频道列表。",
      "A busca de canais parou: o dispositivo de TV deixou de responder. A lista de canais de antes da busca foi "
      "restaurada.",
      "La búsqueda de canales se detuvo: el dispositivo de TV dejó de responder. Se restauró la lista de canales "
      "de antes de la búsqueda.",
      "La ricerca dei canali si è fermata: il dispositivo TV ha smesso di rispondere. L'elenco dei canali di prima "
      "della ricerca è stato ripristinato."}},
    {1595,
     "a first channel scan stopped because the TV device stopped answering; what it found is kept",
     {"The channel scan stopped: the TV device stopped answering. The channels found until then are kept.",
      "Der Sendersuchlauf wurde beendet: Das TV-Gerät antwortet nicht mehr. Die bis dahin gefundenen Sender "
      "bleiben erhalten.",
      "La recherche des chaînes s'est arrêtée : l'appareil TV ne répond plus. Les chaînes trouvées jusque-là sont "
      "conservées.",
      "チャンネルスキャンを中止しました: TV デバイスが応答しなくなりました。それまでに見つかったチャンネルは保存されています。",
      "頻道掃描已停止：電視裝置沒有回應。已保留之前找到的頻道。",
      "频道扫描已停止：电视设备没有响应。已保留之前找到的频道。",
      "A busca de canais parou: o dispositivo de TV deixou de responder. Os canais encontrados até então foram "
      "mantidos.",
      "La búsqueda de canales se detuvo: el dispositivo de TV dejó de responder. Se conservan los canales "
      "encontrados hasta entonces.",
      "La ricerca dei canali si è fermata: il dispositivo TV ha smesso di rispondere. I canali trovati fino ad "
      "allora sono conservati."}},
    {1700,
     "reason of a file error: the disk failed a read or write",
     {"the disk failed to read or write: it may be failing or have been removed",
      "der Datenträger konnte nicht lesen oder schreiben: er ist vielleicht defekt oder wurde entfernt",
      "le disque n'a pas pu lire ou écrire : il est peut-être défaillant ou a été retiré",
      "ディスクの読み書きに失敗しました (故障しているか、取り外された可能性があります)",
      "磁碟讀寫失敗 (可能已損壞或已被移除)", "磁盘读写失败 (可能已损坏或已被移除)",
      "o disco não conseguiu ler ou gravar: pode estar com defeito ou ter sido removido",
      "el disco no pudo leer ni escribir: puede estar averiado o haberse retirado",
      "il disco non è riuscito a leggere o scrivere: potrebbe essere guasto o essere stato rimosso"}},
    {1710,
     "command line (--help): the usage line; %1 the program's name, the options stay as they are, the file's place is named in the language",
     {"Usage: %1 [--help] [--version] [FILE]", "Aufruf: %1 [--help] [--version] [DATEI]",
      "Utilisation : %1 [--help] [--version] [FICHIER]", "使い方: %1 [--help] [--version] [ファイル]",
      "用法：%1 [--help] [--version] [檔案]", "用法：%1 [--help] [--version] [文件]",
      "Uso: %1 [--help] [--version] [ARQUIVO]", "Uso: %1 [--help] [--version] [ARCHIVO]",
      "Uso: %1 [--help] [--version] [FILE]"}},
    {1711,
     "command line (--help): what the program does",
     {"Watch and record digital television (ISDB-T, DVB-T2, ATSC) with the USB tuners the drivers serve. Without "
      "an option the viewer opens its device window.",
      "Digitales Fernsehen (ISDB-T, DVB-T2, ATSC) mit den USB-Tunern ansehen und aufnehmen, die die Treiber "
      "bedienen. Ohne Option öffnet das Programm sein Fenster Geräte.",
      "Regarder et enregistrer la télévision numérique (ISDB-T, DVB-T2, ATSC) avec les tuners USB pris en charge "
      "par les pilotes. Sans option, le programme ouvre sa fenêtre Appareils.",
      "ドライバーが対応する USB チューナーでデジタルテレビ (ISDB-T、DVB-T2、ATSC) を視聴・録画します。"
      "オプションを指定しないと、デバイス画面を開きます。",
      "使用驅動程式支援的 USB 調諧器收看及錄製數位電視 (ISDB-T、DVB-T2、ATSC)。不加選項時，程式會開啟裝置視窗。",
      "使用驱动程序支持的 USB 调谐器收看和录制数字电视 (ISDB-T、DVB-T2、ATSC)。不带选项时，程序会打开设备窗口。",
      "Assista e grave televisão digital (ISDB-T, DVB-T2, ATSC) com os sintonizadores USB suportados pelos "
      "drivers. Sem opção, o programa abre a janela Dispositivos.",
      "Vea y grabe televisión digital (ISDB-T, DVB-T2, ATSC) con los sintonizadores USB que admiten los "
      "controladores. Sin opciones, el programa abre la ventana Dispositivos.",
      "Guardate e registrate la televisione digitale (ISDB-T, DVB-T2, ATSC) con i sintonizzatori USB supportati "
      "dai driver. Senza opzioni il programma apre la finestra Dispositivi."}},
    {1712,
     "command line (--help): what --help does, after the option",
     {"show this help and exit", "diese Hilfe anzeigen und beenden", "afficher cette aide et quitter",
      "このヘルプを表示して終了します", "顯示此說明並結束", "显示此帮助并退出", "mostrar esta ajuda e sair",
      "mostrar esta ayuda y salir", "mostra questo aiuto ed esce"}},
    {1713,
     "command line (--help): what --version does, after the option",
     {"show the version and exit", "die Version anzeigen und beenden", "afficher la version et quitter",
      "バージョンを表示して終了します", "顯示版本並結束", "显示版本并退出", "mostrar a versão e sair",
      "mostrar la versión y salir", "mostra la versione ed esce"}},
    {1714,
     "command line (--help): where the settings are; the paths stay as they are",
     {"Settings: $XDG_CONFIG_HOME/solvane-dtv (else ~/.config/solvane-dtv).",
      "Einstellungen: $XDG_CONFIG_HOME/solvane-dtv (sonst ~/.config/solvane-dtv).",
      "Paramètres : $XDG_CONFIG_HOME/solvane-dtv (sinon ~/.config/solvane-dtv).",
      "設定: $XDG_CONFIG_HOME/solvane-dtv (未設定なら ~/.config/solvane-dtv)。",
      "設定：$XDG_CONFIG_HOME/solvane-dtv (未設定時為 ~/.config/solvane-dtv)。",
      "设置：$XDG_CONFIG_HOME/solvane-dtv (未设置时为 ~/.config/solvane-dtv)。",
      "Configurações: $XDG_CONFIG_HOME/solvane-dtv (senão ~/.config/solvane-dtv).",
      "Configuración: $XDG_CONFIG_HOME/solvane-dtv (si no, ~/.config/solvane-dtv).",
      "Impostazioni: $XDG_CONFIG_HOME/solvane-dtv (altrimenti ~/.config/solvane-dtv)."}},
    {1715,
     "command line (--help): the language of a first start; the variables' names stay as they are",
     {"The language of a first start is the desktop's (LANGUAGE, LC_ALL, LC_MESSAGES, LANG); the settings page of "
      "the menu window changes it.",
      "Die Sprache des ersten Starts ist die des Desktops (LANGUAGE, LC_ALL, LC_MESSAGES, LANG); die Seite "
      "Einstellungen des Fensters Menü ändert sie.",
      "La langue du premier démarrage est celle du bureau (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) ; la page "
      "Paramètres de la fenêtre Menu la change.",
      "最初の起動ではデスクトップの言語 (LANGUAGE、LC_ALL、LC_MESSAGES、LANG) を使います。"
      "メニュー画面の設定ページで変更できます。",
      "首次啟動時使用桌面的語言 (LANGUAGE、LC_ALL、LC_MESSAGES、LANG)；可在選單視窗的設定頁面變更。",
      "首次启动时使用桌面的语言 (LANGUAGE、LC_ALL、LC_MESSAGES、LANG)；可在菜单窗口的设置页面更改。",
      "O idioma da primeira execução é o da área de trabalho (LANGUAGE, LC_ALL, LC_MESSAGES, LANG); a página "
      "Configurações da janela Menu o altera.",
      "El idioma del primer inicio es el del escritorio (LANGUAGE, LC_ALL, LC_MESSAGES, LANG); la página "
      "Configuración de la ventana Menú lo cambia.",
      "La lingua del primo avvio è quella del desktop (LANGUAGE, LC_ALL, LC_MESSAGES, LANG); la pagina "
      "Impostazioni della finestra Menu la cambia."}},
    {1716,
     "command line: an option the program does not know; %1 the option as typed",
     {"unknown option '%1'", "unbekannte Option '%1'", "option inconnue '%1'", "不明なオプション '%1'",
      "無法辨識的選項 '%1'", "未知选项 '%1'", "opção desconhecida '%1'", "opción desconocida '%1'",
      "opzione sconosciuta '%1'"}},
    {1717,
     "start refused: %1 a file of the install that is missing (its Linux path)",
     {"%1 is missing, so the viewer cannot start. Install the package again (from a build tree: scripts/run builds "
      "what is missing).",
      "%1 fehlt, daher kann das Programm nicht starten. Installieren Sie das Paket erneut (aus einem "
      "Build-Verzeichnis: scripts/run baut, was fehlt).",
      "%1 est introuvable : le programme ne peut pas démarrer. Réinstallez le paquet (depuis une arborescence de "
      "compilation : scripts/run construit ce qui manque).",
      "%1 が見つからないため、起動できません。パッケージを再インストールしてください"
      " (ビルドツリーからは scripts/run で不足分をビルドします)。",
      "找不到 %1，因此無法啟動。請重新安裝套件 (在建置目錄中：以 scripts/run 建置缺少的部分)。",
      "找不到 %1，因此无法启动。请重新安装软件包 (在构建目录中：用 scripts/run 构建缺少的部分)。",
      "%1 não foi encontrado, por isso o programa não pode iniciar. Instale o pacote novamente (em uma árvore de "
      "compilação: scripts/run compila o que falta).",
      "No se encuentra %1, por lo que el programa no puede iniciarse. Vuelva a instalar el paquete (desde un árbol "
      "de compilación: scripts/run compila lo que falta).",
      "%1 non è presente, quindi il programma non può avviarsi. Reinstallate il pacchetto (da un albero di "
      "compilazione: scripts/run compila ciò che manca)."}},
    {1718,
     "start refused: the settings cannot be written; the variable's name and the path stay as they are",
     {"cannot write the viewer's settings; check that the settings folder ($XDG_CONFIG_HOME, else ~/.config) is "
      "writable.",
      "die Einstellungen können nicht geschrieben werden; prüfen Sie, ob in den Einstellungsordner "
      "($XDG_CONFIG_HOME, sonst ~/.config) geschrieben werden darf.",
      "impossible d'écrire les paramètres : vérifiez que le dossier des paramètres ($XDG_CONFIG_HOME, sinon "
      "~/.config) est accessible en écriture.",
      "設定を書き込めません。設定フォルダー ($XDG_CONFIG_HOME、未設定なら ~/.config) に書き込めるか確認してください。",
      "無法寫入設定；請確認設定資料夾 ($XDG_CONFIG_HOME，未設定時為 ~/.config) 可以寫入。",
      "无法写入设置；请确认设置文件夹 ($XDG_CONFIG_HOME，未设置时为 ~/.config) 可写。",
      "não é possível gravar as configurações; verifique se a pasta de configurações ($XDG_CONFIG_HOME, senão "
      "~/.config) permite gravação.",
      "no se puede escribir la configuración; compruebe que se puede escribir en la carpeta de configuración "
      "($XDG_CONFIG_HOME, si no, ~/.config).",
      "impossibile scrivere le impostazioni; verificate che la cartella delle impostazioni ($XDG_CONFIG_HOME, "
      "altrimenti ~/.config) sia scrivibile."}},
    {1719,
     "start: a plug-in cannot be registered; %1 the plug-in (its Linux path)",
     {"cannot register the plug-in %1; install the package again (from a build tree: scripts/run builds what is "
      "missing).",
      "das Plug-in %1 kann nicht registriert werden; installieren Sie das Paket erneut (aus einem "
      "Build-Verzeichnis: scripts/run baut, was fehlt).",
      "impossible d'enregistrer le module %1 : réinstallez le paquet (depuis une arborescence de compilation : "
      "scripts/run construit ce qui manque).",
      "プラグイン %1 を登録できません。パッケージを再インストールしてください"
      " (ビルドツリーからは scripts/run で不足分をビルドします)。",
      "無法登錄外掛程式 %1；請重新安裝套件 (在建置目錄中：以 scripts/run 建置缺少的部分)。",
      "无法注册插件 %1；请重新安装软件包 (在构建目录中：用 scripts/run 构建缺少的部分)。",
      "não é possível registrar o plug-in %1; instale o pacote novamente (em uma árvore de compilação: "
      "scripts/run compila o que falta).",
      "no se puede registrar el complemento %1; vuelva a instalar el paquete (desde un árbol de compilación: "
      "scripts/run compila lo que falta).",
      "impossibile registrare il plug-in %1; reinstallate il pacchetto (da un albero di compilazione: scripts/run "
      "compila ciò che manca)."}},
    {1720,
     "command line (--help): what a file named after the options does; FILE as in the usage line",
     {"FILE (a recording, an MPEG, ASF, AVI or MIDI file) plays in the main window instead of the device window.",
      "DATEI (eine Aufnahme, eine MPEG-, ASF-, AVI- oder MIDI-Datei) wird statt im Geräte- im Hauptfenster "
      "abgespielt.",
      "FICHIER (un enregistrement, un fichier MPEG, ASF, AVI ou MIDI) est lu dans la fenêtre principale au lieu de "
      "la fenêtre des périphériques.",
      "ファイル (録画、MPEG、ASF、AVI、MIDI ファイル) をデバイス ウィンドウではなくメイン ウィンドウで再生します。",
      "檔案 (錄影，或 MPEG、ASF、AVI、MIDI 檔案) 會在主視窗中播放，而不開啟裝置視窗。",
      "文件 (录像，或 MPEG、ASF、AVI、MIDI 文件) 在主窗口中播放，而不打开设备窗口。",
      "ARQUIVO (uma gravação, um arquivo MPEG, ASF, AVI ou MIDI) é reproduzido na janela principal em vez da "
      "janela de dispositivos.",
      "ARCHIVO (una grabación, un archivo MPEG, ASF, AVI o MIDI) se reproduce en la ventana principal en lugar de "
      "la ventana de dispositivos.",
      "FILE (una registrazione, un file MPEG, ASF, AVI o MIDI) viene riprodotto nella finestra principale invece "
      "che nella finestra dei dispositivi."}},
    {1721,
     "start refused: the file to play cannot be read; %1 the file (its Linux path), %2 the reason (lines 1459, "
     "1460, 1722, 1723)",
     {"cannot play %1: %2.", "%1 kann nicht abgespielt werden: %2.", "impossible de lire %1 : %2.",
      "%1 を再生できません: %2。", "無法播放 %1：%2。", "无法播放 %1：%2。", "não é possível reproduzir %1: %2.",
      "no se puede reproducir %1: %2.", "impossibile riprodurre %1: %2."}},
    {1722,
     "reason of a file error: a folder was named where a file should be",
     {"it is a folder, not a file", "das ist ein Ordner, keine Datei", "c'est un dossier, pas un fichier",
      "ファイルではなくフォルダーです", "這是資料夾，不是檔案", "这是文件夹，不是文件", "é uma pasta, não um arquivo",
      "es una carpeta, no un archivo", "è una cartella, non un file"}},
    {1723,
     "reason of a file error: reading the file is not allowed",
     {"reading it is not allowed (check its permissions)", "das Lesen ist nicht erlaubt (prüfen Sie die Rechte)",
      "la lecture n'est pas autorisée (vérifiez les droits)", "読み取りが許可されていません (アクセス権を確認してください)",
      "不允許讀取 (請檢查權限)", "不允许读取 (请检查权限)", "a leitura não é permitida (verifique as permissões)",
      "no se permite leerlo (compruebe los permisos)", "la lettura non è consentita (controllate i permessi)"}},
};

}  // namespace viewer
