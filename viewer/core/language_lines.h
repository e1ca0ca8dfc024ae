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

inline constexpr std::size_t kLanguageCount = 9;

// One row per "Language" registry value 1 to 9; any other value falls back to the English file
// with character set 238 (see LoadLanguageMenuFile).
struct LanguageRow {
  std::uint32_t value;
  const char16_t* fileName;
  // The UI face name as bytes in `faceCodePage` (the Traditional Chinese face is known by its
  // name in code page 950).
  const char* faceBytes;
  std::uint32_t faceCodePage;
  std::uint8_t charSet;
  std::uint32_t codePage;  // 0: the system code page
};

inline constexpr char kArial[] = "Arial";
inline constexpr char kJapaneseFace[] = "FZGothic_JIS&ARIB STD-B24";
// 細明體 in code page 950.
inline constexpr char kMingLiuFace[] = "\xB2\xD3\xA9\xFA\xC5\xE9";

inline constexpr std::array<LanguageRow, kLanguageCount> kLanguages = {{
    {1, u"Menu_ENG.txt", kArial, 65001, 0, 0},
    {2, u"Menu_G.txt", kArial, 65001, 238, 65001},
    {3, u"Menu_F.txt", kArial, 65001, 238, 65001},
    {4, u"Menu_J.txt", kJapaneseFace, 65001, 128, 932},
    {5, u"Menu_TC.txt", kMingLiuFace, 950, 136, 950},
    {6, u"Menu_SC.txt", kArial, 65001, 134, 936},
    {7, u"Menu_P.txt", kArial, 65001, 238, 1252},
    {8, u"Menu_S.txt", kArial, 65001, 238, 1252},
    {9, u"Menu_I.txt", kArial, 65001, 238, 1252},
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
    1438, 1439, 1440, 1441, 1442, 1450, 1451, 1452, 1453, 1454, 1455, 1456, 1457, 1458, 1459, 1460, 1461, 1462, 1463,
};

constexpr bool IsReadLine(int number) {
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
  consteval TextLine(int number) : number_(number) {  // NOLINT: numbers are written as numbers
    if (number != 0 && !IsReadLine(number)) LanguageLineNotInReadLines();
  }
  constexpr int number() const { return number_; }
  constexpr operator int() const { return number_; }  // NOLINT: used where a line number is

 private:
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
inline constexpr TextLine kLineOneSegmentSuffix = 753;  // between "(1" and ")" after a one-segment name
// Sunday to Saturday, by the day of the week 0 to 6.
inline constexpr std::array<TextLine, 7> kWeekdayLines = TextLineRun<1, 7>();

struct LanguageLine {
  int line;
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
     "recording refused: %1 the record folder (its Linux path), %2 the reason (lines 1454 to 1460)",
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
};

}  // namespace viewer
