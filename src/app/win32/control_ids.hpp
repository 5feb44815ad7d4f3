// The identifiers of the window's controls; the window tests find the controls by them.
#pragma once

namespace quillmere::app::win32 {

inline constexpr wchar_t WINDOW_CLASS[] = L"QuillmereMainWindow";

enum ControlId : int {
    ID_DRIVE_PICKER = 1001,
    ID_REFRESH = 1002,
    ID_SCAN = 1003,
    ID_CANCEL = 1004,
    ID_PROGRESS = 1005,
    ID_STATUS = 1006,
    ID_INFO_FRAME = 1007,
    ID_INFO_LABEL = 1008,
    ID_INFO_TEXT = 1009,
    ID_TABS = 1010,
    ID_FILTER_LABEL = 1101,
    ID_FILTER = 1102,
    ID_SHOW_LABEL = 1103,
    ID_SHOW_INTACT = 1104, // one per status word, in the order of STATUS_WORDS
    ID_SHOW_PARTLY = 1105,
    ID_SHOW_OVERWRITTEN = 1106,
    ID_SHOW_UNKNOWN = 1107,
    ID_COUNT = 1108,
    ID_SCAN_LIST = 1109,
    ID_RECOVER_SELECTED = 1110,
    ID_READ_ONLY_NOTE = 1111,
    ID_DEEP_SCAN = 1112,
    ID_SHOW_DEEP_FINDS = 1113,
    // The Recover tab.
    ID_RECOVER_LIST_LABEL = 1201,
    ID_RECOVER_LIST = 1202,
    ID_DESTINATION_LABEL = 1203,
    ID_DESTINATION = 1204,
    ID_BROWSE = 1205,
    ID_REFUSAL = 1206,
    ID_RECOVER_START = 1207,
    ID_RECOVER_CANCEL = 1208,
    ID_RECOVER_NOTE = 1209,
    ID_RECOVER_LOG = 1210,
    ID_KEEP_FOLDERS = 1211,
    ID_RECOVER_TOTAL = 1212,
    ID_OPEN_DESTINATION = 1213,
    ID_PREVIEW = 1214,
    // The Shred tab.
    ID_ADD_FILES = 1301,
    ID_ADD_FOLDER = 1302,
    ID_REMOVE = 1303,
    ID_CLEAR = 1304,
    ID_PASSES_LABEL = 1305,
    ID_ONE_PASS = 1306,
    ID_THREE_PASSES = 1307,
    ID_PLAN_LIST = 1308,
    ID_PLAN_LINE = 1309,
    ID_REFUSED_LINES = 1310,
    ID_SHRED_GUIDANCE = 1311,
    ID_WIPE_BOX = 1312,
    ID_SHRED = 1313,
    ID_SHRED_CANCEL = 1314,
    ID_SHRED_NOTE = 1315,
    ID_SHRED_LOG = 1316,
    ID_WIPE_ALONE = 1317,
    ID_SHRED_PAGE = ID_WIPE_ALONE, // the last control id on the pages
    // The shred confirmation dialog.
    ID_CONFIRM_TITLE = 1401,
    ID_CONFIRM_SUMMARY = 1402,
    ID_CONFIRM_GUIDANCE = 1403,
    ID_CONFIRM_WORD_LABEL = 1404,
    ID_CONFIRM_WORD = 1405,
    ID_CONFIRM_HINT = 1406,
    ID_CONFIRM_OK = 1407,
    ID_CONFIRM_CANCEL = 1408,
    ID_CONFIRM_UNDONE = 1409,
};

inline constexpr wchar_t CONFIRM_CLASS[] = L"QuillmereConfirmShred";

// The program's icon in its resources (quillmere.rc).
inline constexpr int APP_ICON_ID = 101;

// The timer that drains the job queue.
inline constexpr unsigned POLL_TIMER = 1;
// The one-shot timer of the leftover wipe check after start.
inline constexpr unsigned LEFTOVER_TIMER = 2;
// Fires once the filter field has been left alone for a moment: the typed text is applied then.
inline constexpr unsigned FILTER_TIMER = 3;
// Runs the window logic's deferred tasks.
inline constexpr unsigned WM_RUN_DEFERRED = 0x8000 + 1; // WM_APP + 1

} // namespace quillmere::app::win32
